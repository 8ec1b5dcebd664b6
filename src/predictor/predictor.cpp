#include "predictor/predictor.h"

#include <cassert>
#include <cstring>

#include "base/build_setting.h"
#include "base/format_constants.h"
#include "base/transform_flags.h"
#include "models/counter_table.h"
#include "models/fax_image_model.h"
#include "models/gapped_byte_model.h"
#include "models/order_n_model.h"
#include "models/quantised_model.h"
#include "models/record_model.h"
#include "models/run_table.h"
#include "models/sparse_model.h"
#include "models/word_model.h"
#include "predictor/arithmetic_coder.h"
#include "predictor/bit_pipeline.h"
#include "predictor/match_model.h"
#include "predictor/mixer.h"
#include "predictor/refine_table.h"

namespace kelvra {

namespace {

// Inputs per bit: ten bias pairs and every model's share.
constexpr int INPUTS_PER_BIT = 65;
constexpr int FAX_INPUTS_PER_BIT = 58;

// "+" and ";", "/" and "?" trade places while the data looks like 7-bit or
// text data.
inline int remapByte(const CodingState& s, int v) {
  if ((s.highByteCount == 0 || s.textMode) && (v == 0x2B || v == 0x2F || v == 0x3B || v == 0x3F)) {
    return v ^ 0x10;
  }
  return v;
}

// Evidence for a 1 that is always present; its 0 side is tuned to a few
// file lengths.
inline int constantZeroEvidence(int fileLength) {
  for (const LengthTuning& t : CONSTANT_ZERO_EVIDENCE) {
    if (fileLength == t.length) return t.value;
  }
  return DEFAULT_ZERO_EVIDENCE;
}

// The refinement balance of a member without -w.
int defaultRefineBalance(int64_t length, int x86Mode) {
  for (const LengthTuning& t : DEFAULT_REFINE_BALANCE) {
    if (length == t.length) return t.value;
  }
  return x86Mode ? REFINE_BALANCE_X86 : REFINE_BALANCE_PLAIN;
}

}  // namespace

// Members are constructed in declaration order, which is the order in which
// the tables are taken.
struct Predictor::Impl {
  // The models after the constant input work on second (the same state
  // unless they have a thread of their own).
  Impl(CodingState& s, CodingState& view, CodingState& second, int level)
      : mixer(view, s.memory),
        orderN(s, level),
        match(second),
        sparse(s, level),
        gapped(second, level),
        quantised(second, level),
        word(second, level),
        record(s, level),
        refinement(view, s.memory) {}

  Mixer mixer;
  OrderNModel orderN;
  MatchModel match;
  SparseModel sparse;
  GappedByteModel gapped;
  QuantisedModel quantised;
  WordModel word;
  RecordModel record;
  FinalRefinement refinement;
  ArithmeticCoder coder;
  std::unique_ptr<FaxImageModel> fax;  // while a fax image member is coded
};

Predictor::Predictor(CodingState& state, int threads) : s_(state) {
  if (threads >= 2) {
    view_ = std::make_unique<CodingState>();
    view_->memLevel = 0;  // the view's history only needs the last bytes
    view_->allocateHistory();
  }
  if (threads >= 3) {
    // The second model group looks back as far as the first.
    second_ = std::make_unique<CodingState>();
    second_->memLevel = s_.memLevel;
    second_->allocateHistory();
  }
  impl_ = std::make_unique<Impl>(s_, view_ != nullptr ? *view_ : s_, second_ != nullptr ? *second_ : s_,
                                 s_.memLevel);
  s_.allocateHistory();  // zero-filled, history[0] = 1, bit position 0
  impl_->refinement.reset();
}

Predictor::~Predictor() {
  if (pipeline_ != nullptr) {
    BitPipeline& p = *pipeline_;
    p.stop.store(true, std::memory_order_release);
    // Wakes every wait; the threads see stop after it.
    for (WaitCounter* c : {&p.queued, &p.firstPassed, &p.secondSettled, &p.secondStepped}) {
      c->publish(UINT64_MAX);
    }
    p.modelThread.join();
    if (p.secondThread.joinable()) p.secondThread.join();
  }
  impl_.reset();
  s_.releaseHistory();
}

void Predictor::startEncoder(SinkWriter* out) {
  impl_->coder.startEncoder(out);
  if (view_ != nullptr && pipeline_ == nullptr) {
    refreshView();
    pipeline_ = std::make_unique<BitPipeline>();
    pipeline_->modelThread = std::thread([this] { runModelThread(false); });
    if (second_ != nullptr) pipeline_->secondThread = std::thread([this] { runModelThread(true); });
  }
}

void Predictor::startDecoder(SourceReader* in) {
  assert(view_ == nullptr);
  impl_->coder.startDecoder(in);
}

Fault Predictor::fault() const { return impl_->coder.fault(); }

void Predictor::flushCoder() {
  drain();
  impl_->coder.flush();
}

int Predictor::probability() const { return impl_->refinement.pr; }

// The models come in two groups, in their fixed order: the first (order-n,
// record, sparse and the fax image model) and the second (the constant
// input, gapped, quantised, match, word), which a third thread may run.

// At a byte boundary: starts loading the models' buckets, so that the loads
// overlap each other (and, in one thread, the mixer's training).
void Predictor::prefetchFirstModels() {
  Impl& m = *impl_;
  m.orderN.prefetchContexts();
  m.record.prefetchContexts();
  m.sparse.prefetchContexts();
}

void Predictor::prefetchSecondModels() {
  Impl& m = *impl_;
  m.gapped.prefetchContexts();
  m.quantised.prefetchContexts();
  m.word.prefetchContexts();
}

// Every model learns the bit just coded and appends its evidence for the
// next one.
void Predictor::stepFirstModels() {
  Impl& m = *impl_;
  m.orderN.step();
  m.record.step();
  m.sparse.step();
  if (s_.fileLength == LENGTH_FAX_IMAGE && m.fax != nullptr) {
    m.fax->step();
    assert(s_.inputCount == FAX_INPUTS_PER_BIT);
  }
}

// The second group; s is the state it works on. Not for a fax image.
void Predictor::stepSecondModels(CodingState& s) {
  Impl& m = *impl_;
  s.input0[s.inputCount] = constantZeroEvidence(s.fileLength);
  s.input1[s.inputCount] = 12;
  s.inputCount++;
  m.gapped.step();
  m.quantised.step();
  m.match.step();
  m.word.step();
}

void Predictor::prefetchModels() {
  prefetchFirstModels();
  if (s_.fileLength != LENGTH_FAX_IMAGE) prefetchSecondModels();
}

void Predictor::stepModels() {
  stepFirstModels();
  if (s_.fileLength != LENGTH_FAX_IMAGE) {
    stepSecondModels(s_);
    assert(s_.inputCount == INPUTS_PER_BIT);
  }
}

template <bool kDecoding>
int Predictor::cycle(int y) {
  Impl& m = *impl_;
  CodingState& s = s_;

  if constexpr (kDecoding) {
    y = m.coder.decode(m.refinement.pr);
  } else {
    m.coder.encode(y, m.refinement.pr);
  }
  m.refinement.learn(y);
  s.advanceBit(y);
  if (s.bitCount == 0) prefetchModels();
  m.mixer.prefetchRows();
  m.mixer.train(y);
  stepModels();
  lastInputCount_ = s.inputCount;
  m.refinement.refine(m.mixer.predict());
  m.coder.normalize();
  return y;
}

// Pipelined compression. The model thread runs advanceBit and the models'
// steps on the coder's state; the coding thread runs the coder, the mixer
// and the refinement tables on a view of that state which it advances with
// the same bits. Each side does exactly what one thread does, in the same
// order, on its own data; what crosses over per bit is the BitEntry. The
// one shared generator is kept as copies that all go through every draw:
// per bit, the mixer's training draws DRAWS_PER_TRAINING words (when it
// learns) before the models draw theirs, so the model thread skips the
// mixer's words and the coding thread skips the models' (the entry's
// draws). Every draw thus has its place and value of the single-thread
// cycle, and every table is written by the one thread that owns it, in the
// same order.
//
// With a second model thread, the second group of models runs there on a
// state of its own (advanced with the same bits). Within a bit the first
// group draws before the second, so the second thread waits, at each byte
// boundary, until the first has passed it (and skips to the first's draw
// count); it then settles its counters at once, all its draws together,
// and the first thread, at the next bit, skips to the second's count. The
// second group draws nothing between boundaries (its counters are updated
// when a slot selects, at a boundary, only), so the threads run apart
// there. The word lengths the word model sets at a boundary reach the first
// thread before its next boundary, where order-n and sparse read them.
//
// Whenever the member lifecycle runs, the pipeline is first drained (every
// side at the same bit), and the views made equal to the state afterwards.

bool Predictor::modelByte(int v, BitEntry* entries) {
  CodingState& s = s_;
  BitPipeline& p = *pipeline_;
  const bool split = second_ != nullptr;
  v = remapByte(s, v);
  for (int i = 7; i >= 0; i--) {
    const int y = (v >> i) & 1;
    BitEntry& e = entries[7 - i];
    s.advanceBit(y);
    const bool boundary = s.bitCount == 0;
    if (split) {
      if (secondOwes_) {
        // The second group drew at the boundary just passed.
        const uint64_t n = firstBoundaries_;
        p.secondSettled.waitFor(n);
        if (p.stop.load(std::memory_order_relaxed)) return false;
        s.rng.skip(p.secondRing.drawn[n % BoundaryRing::SIZE] - s.rng.drawn);
        secondOwes_ = false;
      }
      if (boundary && firstBoundaries_ > syncedBoundaries_) {
        // The word lengths of the boundary before.
        const uint64_t n = firstBoundaries_;
        p.secondStepped.waitFor(n);
        if (p.stop.load(std::memory_order_relaxed)) return false;
        s.wordLength = p.secondRing.wordLength[n % BoundaryRing::SIZE];
        s.tokenLength = p.secondRing.tokenLength[n % BoundaryRing::SIZE];
      }
      if (boundary) prefetchFirstModels();
    } else if (boundary) {
      prefetchModels();
    }
    if (mixerTrains_) s.rng.skip(Mixer::DRAWS_PER_TRAINING);
    Mixer::placeBiasInputs(s);  // the input area stays as one thread leaves it
    const uint32_t drawnBefore = s.rng.drawn;
    if (split) {
      stepFirstModels();
    } else {
      stepModels();
      e.second.count = 0;
      e.second.draws = 0;
      e.wordLength = s.wordLength;
      e.tokenLength = s.tokenLength;
    }
    mixerTrains_ = true;  // predict() follows every step
    e.bit = y;
    e.first.draws = s.rng.drawn - drawnBefore;
    e.first.count = s.inputCount - Mixer::BIAS_INPUTS;
    const size_t bytes = sizeof(int) * static_cast<size_t>(e.first.count);
    std::memcpy(e.first.input0, s.input0 + Mixer::BIAS_INPUTS, bytes);
    std::memcpy(e.first.input1, s.input1 + Mixer::BIAS_INPUTS, bytes);
    if (split && boundary) {
      const uint64_t n = ++firstBoundaries_;
      p.firstRing.drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
      p.firstPassed.publish(n);
      secondOwes_ = true;
    }
  }
  return true;
}

bool Predictor::secondByte(int v, BitEntry* entries) {
  CodingState& s = *second_;
  BitPipeline& p = *pipeline_;
  v = remapByte(s, v);
  for (int i = 7; i >= 0; i--) {
    const int y = (v >> i) & 1;
    BitEntry& e = entries[7 - i];
    s.advanceBit(y);
    const bool models = s.fileLength != LENGTH_FAX_IMAGE;
    e.second.draws = 0;
    uint64_t n = 0;
    if (s.bitCount == 0) {
      if (models) prefetchSecondModels();
      n = ++secondBoundaries_;
      p.firstPassed.waitFor(n);
      if (p.stop.load(std::memory_order_relaxed)) return false;
      s.rng.skip(p.firstRing.drawn[n % BoundaryRing::SIZE] - s.rng.drawn);
      const uint32_t drawnBefore = s.rng.drawn;
      if (models) {
        impl_->gapped.settle();
        impl_->quantised.settle();
        impl_->word.settle();
      }
      e.second.draws = s.rng.drawn - drawnBefore;
      p.secondRing.drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
      p.secondSettled.publish(n);
    }
    s.inputCount = 0;
    if (models) {
      [[maybe_unused]] const uint32_t settled = s.rng.drawn;
      stepSecondModels(s);
      assert(s.rng.drawn == settled);
    }
    e.second.count = s.inputCount;
    e.wordLength = s.wordLength;
    e.tokenLength = s.tokenLength;
    const size_t bytes = sizeof(int) * static_cast<size_t>(s.inputCount);
    std::memcpy(e.second.input0, s.input0, bytes);
    std::memcpy(e.second.input1, s.input1, bytes);
    if (n != 0) {
      p.secondRing.wordLength[n % BoundaryRing::SIZE] = s.wordLength;
      p.secondRing.tokenLength[n % BoundaryRing::SIZE] = s.tokenLength;
      p.secondStepped.publish(n);
    }
  }
  return true;
}

void Predictor::codeEntry(const BitEntry& e) {
  Impl& m = *impl_;
  CodingState& v = *view_;
  const int y = e.bit;
  m.coder.encode(y, m.refinement.pr);
  m.refinement.learn(y);
  v.advanceBit(y);
  m.mixer.prefetchRows();
  m.mixer.train(y);
  v.rng.skip(e.first.draws + e.second.draws);
  int* in0 = v.input0 + Mixer::BIAS_INPUTS;
  int* in1 = v.input1 + Mixer::BIAS_INPUTS;
  std::memcpy(in0, e.first.input0, sizeof(int) * static_cast<size_t>(e.first.count));
  std::memcpy(in1, e.first.input1, sizeof(int) * static_cast<size_t>(e.first.count));
  in0 += e.first.count;
  in1 += e.first.count;
  std::memcpy(in0, e.second.input0, sizeof(int) * static_cast<size_t>(e.second.count));
  std::memcpy(in1, e.second.input1, sizeof(int) * static_cast<size_t>(e.second.count));
  v.inputCount = Mixer::BIAS_INPUTS + e.first.count + e.second.count;
  v.wordLength = e.wordLength;
  v.tokenLength = e.tokenLength;
  lastInputCount_ = v.inputCount;
  m.refinement.refine(m.mixer.predict());
  m.coder.normalize();
}

void Predictor::runModelThread(bool second) {
  BitPipeline& p = *pipeline_;
  WaitCounter& modelled = second ? p.modelledSecond : p.modelled;
  uint64_t done = 0;
  for (;;) {
    p.queued.waitFor(done + 1);
    if (p.stop.load(std::memory_order_acquire)) return;
    const int v = p.queue[done % BitPipeline::QUEUE_BYTES];
    if (!(second ? secondByte(v, p.entriesOf(done)) : modelByte(v, p.entriesOf(done)))) return;
    done++;
    modelled.publish(done);
  }
}

void Predictor::codeQueuedByte() {
  BitPipeline& p = *pipeline_;
  p.modelled.waitFor(p.coded + 1);
  if (second_ != nullptr) p.modelledSecond.waitFor(p.coded + 1);
  const BitEntry* entries = p.entriesOf(p.coded);
  for (int i = 0; i < 8; i++) codeEntry(entries[i]);
  p.coded++;
}

// Codes every queued byte. The model threads are then idle, their state
// (and the coder's) at the same bit: the coder's state takes the
// generator's place from the coding thread (the only one that has gone
// through every draw) and the word lengths from the second model thread.
void Predictor::drain() {
  if (pipeline_ == nullptr) return;
  while (pipeline_->coded < pipeline_->pushed) codeQueuedByte();
  s_.rng = view_->rng;
  if (second_ != nullptr) {
    s_.wordLength = second_->wordLength;
    s_.tokenLength = second_->tokenLength;
  }
  secondOwes_ = false;
  syncedBoundaries_ = firstBoundaries_;
}

void Predictor::refreshView() {
  if (pipeline_ == nullptr) return;
  if (second_ != nullptr) {
    // The word model (of the second group) may have been reset.
    s_.wordLength = second_->wordLength;
    s_.tokenLength = second_->tokenLength;
    s_.copyViewTo(*second_);
  }
  s_.copyViewTo(*view_);
  mixerTrains_ = impl_->mixer.stageCount > 0;
}

void Predictor::update(int bit) {
  assert(pipeline_ == nullptr);
  cycle<false>(bit);
}

void Predictor::encodeByte(int v) {
  if (pipeline_ != nullptr) {
    BitPipeline& p = *pipeline_;
    p.queue[p.pushed % BitPipeline::QUEUE_BYTES] = static_cast<uint8_t>(v);
    p.pushed++;
    p.queued.publish(p.pushed);
    if (p.pushed - p.coded > BitPipeline::LEAD_BYTES) codeQueuedByte();
    return;
  }
  v = remapByte(s_, v);
  for (int i = 7; i >= 0; i--) cycle<false>((v >> i) & 1);
}

int Predictor::decodeByte() {
  assert(pipeline_ == nullptr);
  int v = 0;
  for (int i = 0; i < 8; i++) v = 2 * v + cycle<true>(0);
  return remapByte(s_, v);
}

uint64_t Predictor::tableBytes(int memLevel) {
  // Measured from the tables themselves; a test checks them at every level.
  static constexpr uint64_t kKelvraCC[10] = {
      20817856,  25118656,  33720256,  50923456,  85329856,
      154142656, 247656384, 487780288, 959639488, 1903357888};
  static constexpr uint64_t kKelvra[10] = {
      20197312,  24473536,  33025984,  50130880,  84340672,
      152760256, 289599424, 571666368, 1127411648, 2238902208};
  const int level = memLevel < 0 ? 0 : (memLevel > 9 ? 9 : memLevel);
  return kIsKelvraCC ? kKelvraCC[level] : kKelvra[level];
}

uint64_t Predictor::faxModelBytes(int memLevel) {
  // 33 counter tables of 2^(level + 11) sets, ten of them with run tables
  // of as many records.
  const int level = memLevel < 0 ? 0 : (memLevel > 9 ? 9 : memLevel);
  return 33 * CounterTable::bytesFor(level + 11) + 10 * RunTable::bytesFor(level + 11);
}

void Predictor::beginMember(int64_t length, size_t memberCount) {
  drain();
  memberLength_ = length;
  memberCount_ = memberCount;
  s_.fileLength = static_cast<int>(length);
  s_.sseWeight = s_.wOption >= 0 ? s_.wOption : defaultRefineBalance(length, s_.x86Mode);
  refreshView();
}

void Predictor::beginMemberData() {
  if (memberLength_ != LENGTH_FAX_IMAGE) return;
  drain();
  impl_->fax.reset();
  impl_->fax = std::make_unique<FaxImageModel>(s_, s_.memLevel);
}

void Predictor::memberStart() {
  if constexpr (kIsKelvraCC) {
    drain();
    OrderNModel& orderN = impl_->orderN;
    if (s_.transformFlags & MODE_WORDS) {
      if (orderN.hasSnapshot()) orderN.restoreSnapshot();
    } else {
      orderN.dropSnapshot();
      if (s_.notFirstFile) memberReset();
    }
    refreshView();
  }
}

void Predictor::endMember() {
  drain();
  s_.notFirstFile = 1;
  if constexpr (kIsKelvraCC) {
    if (memberCount_ >= 2 && memberLength_ == LENGTH_SNAPSHOT) impl_->orderN.takeSnapshot();
  }
  refreshView();
}

// A fresh modelling state for the next member; the coder and the random
// generator run on.
void Predictor::memberReset() {
  CodingState& s = s_;
  Impl& m = *impl_;
  s.highByteCount = 0;
  s.recentBits = 0;
  s.inputCount = 0;
  m.mixer.stageCount = -1;
  if (s.fileLength == LENGTH_GEO || s.fileLength == LENGTH_FAX_IMAGE) m.record.resetLengths();
  std::memset(s.input0, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(s.input1, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(m.mixer.stageOut, 0, sizeof(m.mixer.stageOut));
  std::memset(m.mixer.stageOutInv, 0, sizeof(m.mixer.stageOutInv));
  s.fillRandomTables();
  s.buildStretchTable();
  s.clearHistory();
  if (second_ != nullptr) second_->clearHistory();
  m.mixer.reset();
  m.orderN.reset();
  m.word.reset();
  m.record.reset();
  m.sparse.reset();
  m.gapped.reset();
  m.quantised.reset();
  m.match.reset();
  m.refinement.reset();
}

}  // namespace kelvra
