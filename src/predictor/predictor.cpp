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
  Impl(CodingState& s, int level)
      : mixer(s),
        orderN(s, level),
        match(s),
        sparse(s, level),
        gapped(s, level),
        quantised(s, level),
        word(s, level),
        record(s, level),
        refinement(s) {}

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

Predictor::Predictor(CodingState& state) : s_(state) {
  impl_ = std::make_unique<Impl>(s_, s_.memLevel);
  s_.allocateHistory();  // zero-filled, history[0] = 1, bit position 0
  impl_->refinement.reset();
}

Predictor::~Predictor() {
  impl_.reset();
  s_.releaseHistory();
}

void Predictor::startEncoder(SinkWriter* out) { impl_->coder.startEncoder(out); }

void Predictor::startDecoder(SourceReader* in) { impl_->coder.startDecoder(in); }

Fault Predictor::fault() const { return impl_->coder.fault(); }

void Predictor::flushCoder() { impl_->coder.flush(); }

int Predictor::probability() const { return impl_->refinement.pr; }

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
  if (s.bitCount == 0) {
    // A new byte: start loading all models' buckets now, so that the loads
    // overlap each other and the mixer's training below.
    m.orderN.prefetchContexts();
    m.record.prefetchContexts();
    m.sparse.prefetchContexts();
    if (s.fileLength != LENGTH_FAX_IMAGE) {
      m.gapped.prefetchContexts();
      m.quantised.prefetchContexts();
      m.word.prefetchContexts();
    }
  }
  m.mixer.prefetchRows();
  m.mixer.train(y);

  m.orderN.step();
  m.record.step();
  m.sparse.step();
  if (s.fileLength == LENGTH_FAX_IMAGE) {
    if (m.fax != nullptr) {
      m.fax->step();
      assert(s.inputCount == FAX_INPUTS_PER_BIT);
    }
  } else {
    s.input0[s.inputCount] = constantZeroEvidence(s.fileLength);
    s.input1[s.inputCount] = 12;
    s.inputCount++;
    m.gapped.step();
    m.quantised.step();
    m.match.step();
    m.word.step();
    assert(s.inputCount == INPUTS_PER_BIT);
  }

  lastInputCount_ = s.inputCount;
  m.refinement.refine(m.mixer.predict());
  m.coder.normalize();
  return y;
}

void Predictor::update(int bit) { cycle<false>(bit); }

void Predictor::encodeByte(int v) {
  v = remapByte(s_, v);
  for (int i = 7; i >= 0; i--) cycle<false>((v >> i) & 1);
}

int Predictor::decodeByte() {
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
  memberLength_ = length;
  memberCount_ = memberCount;
  s_.fileLength = static_cast<int>(length);
  s_.sseWeight = s_.wOption >= 0 ? s_.wOption : defaultRefineBalance(length, s_.x86Mode);
}

void Predictor::beginMemberData() {
  if (memberLength_ != LENGTH_FAX_IMAGE) return;
  impl_->fax.reset();
  impl_->fax = std::make_unique<FaxImageModel>(s_, s_.memLevel);
}

void Predictor::memberStart() {
  if constexpr (kIsKelvraCC) {
    OrderNModel& orderN = impl_->orderN;
    if (s_.transformFlags & MODE_WORDS) {
      if (orderN.hasSnapshot()) orderN.restoreSnapshot();
      return;
    }
    orderN.dropSnapshot();
    if (s_.notFirstFile) memberReset();
  }
}

void Predictor::endMember() {
  s_.notFirstFile = 1;
  if constexpr (kIsKelvraCC) {
    if (memberCount_ >= 2 && memberLength_ == LENGTH_SNAPSHOT) impl_->orderN.takeSnapshot();
  }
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
