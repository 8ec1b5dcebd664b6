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
  // Each model group works on the state of the thread that runs it (all
  // on s in one thread).
  Impl(CodingState& s, CodingState& view, CodingState& records, CodingState& later, int level)
      : mixer(view, s.memory),
        orderN(s, level),
        match(later),
        sparse(records, level),
        gapped(later, level),
        quantised(later, level),
        word(later, level),
        record(records, level),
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
    modelThreads_ = threads >= 4 ? 3 : threads - 1;
  }
  for (int i = 1; i < modelThreads_; i++) {
    // Every model thread's models look back as far as the first's.
    states_[i] = std::make_unique<CodingState>();
    states_[i]->memLevel = s_.memLevel;
    states_[i]->allocateHistory();
  }
  impl_ = std::make_unique<Impl>(s_, view_ != nullptr ? *view_ : s_, groupState(kRecordGroup),
                                 groupState(kLaterGroup), s_.memLevel);
  s_.allocateHistory();  // zero-filled, history[0] = 1, bit position 0
  impl_->refinement.reset();
}

Predictor::~Predictor() {
  if (pipeline_ != nullptr) {
    BitPipeline& p = *pipeline_;
    p.stop.store(true, std::memory_order_release);
    // Wakes every wait; the threads see stop after it.
    p.queued.publish(UINT64_MAX);
    p.stepped.publish(UINT64_MAX);
    for (WaitCounter& c : p.passed) c.publish(UINT64_MAX);
    for (std::thread& thread : p.modelThreads) {
      if (thread.joinable()) thread.join();
    }
  }
  impl_.reset();
  s_.releaseHistory();
}

// The thread running a model group, and its state.
int Predictor::groupThread(int group) const {
  if (modelThreads_ == 3) return group;
  if (modelThreads_ == 2) return group == kLaterGroup ? 1 : 0;
  return 0;
}

CodingState& Predictor::threadState(int thread) { return thread == 0 ? s_ : *states_[thread]; }

CodingState& Predictor::groupState(int group) { return threadState(groupThread(group)); }

void Predictor::startEncoder(SinkWriter* out) {
  impl_->coder.startEncoder(out);
  if (view_ != nullptr && pipeline_ == nullptr) {
    pipeline_ = std::make_unique<BitPipeline>();
    refreshView();
    for (int i = 0; i < modelThreads_; i++) {
      pipeline_->modelThreads[i] = std::thread([this, i] { runModelThread(i); });
    }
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

// The models come in three groups, in their fixed order: order-n, which
// draws from the generator at every bit; record, sparse and the fax image
// model; the constant input, gapped, quantised, match and word. The last two
// groups draw only at byte boundaries, when their slots settle. Threads take
// whole groups.

// At a byte boundary: starts loading a group's buckets, so that the loads
// overlap each other (and, in one thread, the mixer's training).
void Predictor::prefetchGroup(int group) {
  Impl& m = *impl_;
  if (group == kOrderGroup) {
    m.orderN.prefetchContexts();
  } else if (group == kRecordGroup) {
    m.record.prefetchContexts();
    m.sparse.prefetchContexts();
  } else if (groupState(kLaterGroup).fileLength != LENGTH_FAX_IMAGE) {
    m.gapped.prefetchContexts();
    m.quantised.prefetchContexts();
    m.word.prefetchContexts();
  }
}

// At a byte boundary, in a thread of its own: the group's counter updates,
// in the order its step would make them.
void Predictor::settleGroup(int group) {
  Impl& m = *impl_;
  if (group == kRecordGroup) {
    m.record.settle();
    m.sparse.settle();
    if (groupState(kRecordGroup).fileLength == LENGTH_FAX_IMAGE && m.fax != nullptr) m.fax->settle();
  } else if (group == kLaterGroup && groupState(kLaterGroup).fileLength != LENGTH_FAX_IMAGE) {
    m.gapped.settle();
    m.quantised.settle();
    m.word.settle();
  }
}

// Every model of the group learns the bit just coded and appends its
// evidence for the next one to s, the group's state.
void Predictor::stepGroup(int group, CodingState& s) {
  Impl& m = *impl_;
  if (group == kOrderGroup) {
    m.orderN.step();
  } else if (group == kRecordGroup) {
    m.record.step();
    m.sparse.step();
    if (s.fileLength == LENGTH_FAX_IMAGE && m.fax != nullptr) m.fax->step();
  } else if (s.fileLength != LENGTH_FAX_IMAGE) {
    s.input0[s.inputCount] = constantZeroEvidence(s.fileLength);
    s.input1[s.inputCount] = 12;
    s.inputCount++;
    m.gapped.step();
    m.quantised.step();
    m.match.step();
    m.word.step();
  }
}

void Predictor::prefetchModels() {
  for (int g = 0; g < GROUPS; g++) prefetchGroup(g);
}

// At a byte boundary the later groups settle their counters before any of
// them selects: the same draws in the same order (order-n first, with its
// own), and the selects, which draw nothing, then follow one another.
void Predictor::stepModels() {
  if (s_.bitCount == 0) {
    stepGroup(kOrderGroup, s_);
    settleGroup(kRecordGroup);
    settleGroup(kLaterGroup);
    stepGroup(kRecordGroup, s_);
    stepGroup(kLaterGroup, s_);
  } else {
    for (int g = 0; g < GROUPS; g++) stepGroup(g, s_);
  }
  assert(s_.fileLength == LENGTH_FAX_IMAGE
             ? (impl_->fax == nullptr || s_.inputCount == FAX_INPUTS_PER_BIT)
             : s_.inputCount == INPUTS_PER_BIT);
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

// Pipelined compression. The model threads run advanceBit and the models'
// steps on their states; the coding thread runs the coder, the mixer and
// the refinement tables on a view which it advances with the same bits.
// Each side does exactly what one thread does, in the same order, on its
// own data; what crosses over per bit is the BitEntry. The one shared
// generator is kept as copies that all go through every draw: per bit, the
// mixer's training draws DRAWS_PER_TRAINING words (when it learns), then
// the groups draw in their order. Every thread skips the draws of the
// others, so every draw has its place and value of the single-thread cycle,
// and every table is written by the one thread that owns it, in the same
// order.
//
// With several model threads: thread 0 runs order-n (and the groups it
// shares a thread with). Between byte boundaries only order-n draws, so the
// threads run apart there. At a boundary each later thread waits until the
// one before has passed it, skips to that thread's draw count, settles its
// counters at once (all its draws together) and passes the boundary on;
// thread 0, at the next bit, skips to the last thread's count. The word
// lengths the word model sets at a boundary reach order-n and sparse,
// which read them at the next boundary, through the pipeline too.
//
// Whenever the member lifecycle runs, the pipeline is first drained (every
// side at the same bit), and the views made equal to the state afterwards.

bool Predictor::modelByte(int thread, int v, BitEntry* entries) {
  CodingState& s = threadState(thread);
  BitPipeline& p = *pipeline_;
  const int last = modelThreads_ - 1;
  const bool wordsHere = groupThread(kLaterGroup) == thread;
  // Order-n and sparse read the word lengths at a boundary.
  const bool readsWords = !wordsHere && (thread == 0 || groupThread(kRecordGroup) == thread);
  uint64_t& boundaries = boundaries_[thread];
  v = remapByte(s, v);
  for (int i = 7; i >= 0; i--) {
    const int y = (v >> i) & 1;
    BitEntry& e = entries[7 - i];
    ModelOutput& out = e.part[thread];
    s.advanceBit(y);
    const bool boundary = s.bitCount == 0;
    uint64_t n = 0;
    if (boundary) {
      n = ++boundaries;
      if (readsWords && n - 1 > syncedBoundaries_) {
        p.stepped.waitFor(n - 1);
        if (p.stop.load(std::memory_order_relaxed)) return false;
        s.wordLength = p.words.wordLength[(n - 1) % BoundaryRing::SIZE];
        s.tokenLength = p.words.tokenLength[(n - 1) % BoundaryRing::SIZE];
      }
      for (int g = 0; g < GROUPS; g++) {
        if (groupThread(g) == thread) prefetchGroup(g);
      }
    }
    uint32_t drawnBefore;
    if (thread == 0) {
      if (lastOwes_) {
        // The later threads drew at the boundary just passed.
        const uint64_t b = boundaries;
        p.passed[last].waitFor(b);
        if (p.stop.load(std::memory_order_relaxed)) return false;
        s.rng.skip(p.passedRing[last].drawn[b % BoundaryRing::SIZE] - s.rng.drawn);
        lastOwes_ = false;
      }
      if (mixerTrains_) s.rng.skip(Mixer::DRAWS_PER_TRAINING);
      mixerTrains_ = true;  // predict() follows every step
      Mixer::placeBiasInputs(s);  // the input area stays as one thread leaves it
      drawnBefore = s.rng.drawn;
      if (last == 0) {
        stepModels();
      } else {
        stepGroup(kOrderGroup, s);
        if (groupThread(kRecordGroup) == 0) {
          if (boundary) settleGroup(kRecordGroup);
          stepGroup(kRecordGroup, s);
        }
      }
      e.bit = y;
      out.count = s.inputCount - Mixer::BIAS_INPUTS;
      out.draws = s.rng.drawn - drawnBefore;
      std::memcpy(out.input0, s.input0 + Mixer::BIAS_INPUTS, sizeof(int) * static_cast<size_t>(out.count));
      std::memcpy(out.input1, s.input1 + Mixer::BIAS_INPUTS, sizeof(int) * static_cast<size_t>(out.count));
      if (boundary && last > 0) {
        p.passedRing[0].drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
        p.passed[0].publish(n);
        lastOwes_ = true;
      }
    } else {
      out.draws = 0;
      if (boundary) {
        p.passed[thread - 1].waitFor(n);
        if (p.stop.load(std::memory_order_relaxed)) return false;
        s.rng.skip(p.passedRing[thread - 1].drawn[n % BoundaryRing::SIZE] - s.rng.drawn);
        drawnBefore = s.rng.drawn;
        for (int g = 0; g < GROUPS; g++) {
          if (groupThread(g) == thread) settleGroup(g);
        }
        out.draws = s.rng.drawn - drawnBefore;
        p.passedRing[thread].drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
        p.passed[thread].publish(n);
      }
      s.inputCount = 0;
      [[maybe_unused]] const uint32_t settled = s.rng.drawn;
      for (int g = 0; g < GROUPS; g++) {
        if (groupThread(g) == thread) stepGroup(g, s);
      }
      assert(s.rng.drawn == settled);
      out.count = s.inputCount;
      std::memcpy(out.input0, s.input0, sizeof(int) * static_cast<size_t>(out.count));
      std::memcpy(out.input1, s.input1, sizeof(int) * static_cast<size_t>(out.count));
    }
    if (wordsHere) {
      e.wordLength = s.wordLength;
      e.tokenLength = s.tokenLength;
      if (boundary && last > 0) {
        p.words.wordLength[n % BoundaryRing::SIZE] = s.wordLength;
        p.words.tokenLength[n % BoundaryRing::SIZE] = s.tokenLength;
        p.stepped.publish(n);
      }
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
  int n = Mixer::BIAS_INPUTS;
  uint32_t draws = 0;
  for (int i = 0; i < modelThreads_; i++) {
    const ModelOutput& out = e.part[i];
    std::memcpy(v.input0 + n, out.input0, sizeof(int) * static_cast<size_t>(out.count));
    std::memcpy(v.input1 + n, out.input1, sizeof(int) * static_cast<size_t>(out.count));
    n += out.count;
    draws += out.draws;
  }
  v.rng.skip(draws);
  v.inputCount = n;
  v.wordLength = e.wordLength;
  v.tokenLength = e.tokenLength;
  lastInputCount_ = n;
  m.refinement.refine(m.mixer.predict());
  m.coder.normalize();
}

void Predictor::runModelThread(int thread) {
  BitPipeline& p = *pipeline_;
  uint64_t done = 0;
  for (;;) {
    p.queued.waitFor(done + 1);
    if (p.stop.load(std::memory_order_acquire)) return;
    if (!modelByte(thread, p.queue[done % BitPipeline::QUEUE_BYTES], p.entriesOf(done))) return;
    done++;
    p.modelled[thread].publish(done);
  }
}

void Predictor::codeQueuedByte() {
  BitPipeline& p = *pipeline_;
  for (int i = 0; i < modelThreads_; i++) p.modelled[i].waitFor(p.coded + 1);
  const BitEntry* entries = p.entriesOf(p.coded);
  for (int i = 0; i < 8; i++) codeEntry(entries[i]);
  p.coded++;
}

// Codes every queued byte. The model threads are then idle, their states
// (and the view) at the same bit: the coder's state takes the generator's
// place from the coding thread (the only one that has gone through every
// draw) and the word lengths from the word model's thread.
void Predictor::drain() {
  if (pipeline_ == nullptr) return;
  while (pipeline_->coded < pipeline_->pushed) codeQueuedByte();
  s_.rng = view_->rng;
  takeWordLengths();
  lastOwes_ = false;
  syncedBoundaries_ = boundaries_[0];
}

void Predictor::takeWordLengths() {
  const CodingState& words = groupState(kLaterGroup);
  s_.wordLength = words.wordLength;
  s_.tokenLength = words.tokenLength;
}

void Predictor::refreshView() {
  if (pipeline_ == nullptr) return;
  takeWordLengths();  // the word model may have been reset
  for (int i = 1; i < modelThreads_; i++) s_.copyViewTo(*states_[i]);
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

uint64_t Predictor::threadStateBytes(int memLevel, int threads) {
  if (threads < 2) return 0;
  const int modelThreads = threads >= 4 ? 3 : threads - 1;
  return static_cast<uint64_t>(modelThreads - 1) * static_cast<uint64_t>(historyBytesForLevel(memLevel)) +
         static_cast<uint64_t>(historyBytesForLevel(0));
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
  impl_->fax = std::make_unique<FaxImageModel>(groupState(kRecordGroup), s_.memLevel);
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
  for (int i = 1; i < modelThreads_; i++) states_[i]->clearHistory();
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
