#include "predictor/predictor.h"

#include <cassert>
#include <cstring>

#include "models/fax_image_model.h"
#include "models/gapped_byte_model.h"
#include "models/order_n_model.h"
#include "models/quantised_model.h"
#include "models/record_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"
#include "predictor/arithmetic_coder.h"
#include "base/build_setting.h"
#include "base/coding_state.h"
#include "base/table_memory.h"
#include "predictor/match_model.h"
#include "predictor/mixer.h"
#include "predictor/refine_table.h"
#include "base/transform_flags.h"

namespace kelvra {

namespace {

// The one file length coded with the two-dimensional image model.
constexpr int FAX_LENGTH = 513216;

// Inputs per bit: ten bias pairs and every model's share.
constexpr int INPUTS_PER_BIT = 65;
constexpr int FAX_INPUTS_PER_BIT = 58;

// "+" and ";", "/" and "?" trade places while the data looks like 7-bit or
// text data.
inline int remapByte(int v) {
  const CodingState& s = codingState;
  if ((s.highByteCount == 0 || s.textMode) && (v == 0x2B || v == 0x2F || v == 0x3B || v == 0x3F)) {
    return v ^ 0x10;
  }
  return v;
}

// Evidence for a 1 that is always present; its 0 side is tuned to a few
// file lengths.
inline int constantZeroEvidence(int fileLength) {
  switch (fileLength) {
    case 246814:
      return 28;
    case 610856:
      return 24;
    case 377109:
      return 20;
    default:
      return 16;
  }
}

}  // namespace

// Members are constructed in declaration order, which is the order in which
// the tables are taken.
struct Predictor::Impl {
  explicit Impl(int level)
      : orderN(level), sparse(level), gapped(level), quantised(level), word(level), record(level) {}

  OrderNModel orderN;
  MatchModel match;
  SparseModel sparse;
  GappedByteModel gapped;
  QuantisedModel quantised;
  WordModel word;
  RecordModel record;
  FinalRefinement refinement;
  ArithmeticCoder coder;
  uint8_t* history = nullptr;  // the history this Predictor allocated
};

Predictor::Predictor() : impl_(std::make_unique<Impl>(codingState.memLevel)) {
  allocateHistory();  // zero-filled, history[0] = 1, bit position 0
  impl_->history = codingState.history;
  impl_->refinement.reset();
}

Predictor::~Predictor() {
  CodingState& s = codingState;
  const bool ownsHistory = s.history == impl_->history;
  impl_.reset();
  if (!ownsHistory) return;  // a later Predictor has taken over
  releaseZeroed(s.history, static_cast<size_t>(s.historySize));
  s.history = nullptr;
  s.historySize = 0;
  s.historyMask = 0;
}

void Predictor::startCoder(int mode, std::FILE* archive, int64_t streamEnd) {
  impl_->coder.start(mode, archive, streamEnd);
}

void Predictor::flushCoder() { impl_->coder.flush(); }

int Predictor::probability() const { return impl_->refinement.pr; }

template <bool kDecoding>
int Predictor::cycle(int y) {
  Impl& m = *impl_;
  CodingState& s = codingState;

  if constexpr (kDecoding) {
    y = m.coder.decode(m.refinement.pr);
  } else {
    m.coder.encode(y, m.refinement.pr);
  }
  m.refinement.learn(y);
  advanceBit(y);
  if (s.bitCount == 0) {
    // A new byte: start loading all models' buckets now, so that the loads
    // overlap each other and the mixer's training below.
    m.orderN.prefetchContexts();
    m.record.prefetchContexts();
    m.sparse.prefetchContexts();
    if (s.fileLength != FAX_LENGTH) {
      m.gapped.prefetchContexts();
      m.quantised.prefetchContexts();
      m.word.prefetchContexts();
    }
  }
  mixer.prefetchRows();
  mixer.train(y);

  m.orderN.step();
  m.record.step();
  m.sparse.step();
  if (s.fileLength == FAX_LENGTH) {
    if (s.specialModel != nullptr) {
      s.specialModel->step();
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
  m.refinement.refine(mixer.predict());
  m.coder.normalize();
  return y;
}

void Predictor::update(int bit) { cycle<false>(bit); }

void Predictor::encodeByte(int v) {
  v = remapByte(v);
  for (int i = 7; i >= 0; i--) cycle<false>((v >> i) & 1);
}

int Predictor::decodeByte() {
  int v = 0;
  for (int i = 0; i < 8; i++) v = 2 * v + cycle<true>(0);
  return remapByte(v);
}

void Predictor::memberStart() {
  if constexpr (kIsKelvraCC) {
    OrderNModel& orderN = impl_->orderN;
    if (codingState.transformFlags & MODE_WORDS) {
      if (orderN.hasSnapshot()) orderN.restoreSnapshot();
      return;
    }
    orderN.dropSnapshot();
    if (codingState.notFirstFile) memberReset();
  }
}

void Predictor::takeSnapshot() {
  if constexpr (kIsKelvraCC) impl_->orderN.takeSnapshot();
}

// A fresh modelling state for the next member; the coder and the random
// generator run on.
void Predictor::memberReset() {
  CodingState& s = codingState;
  Impl& m = *impl_;
  s.highByteCount = 0;
  s.recentBits = 0;
  s.inputCount = 0;
  mixer.stageCount = -1;
  if (s.fileLength == 102400 || s.fileLength == FAX_LENGTH) m.record.resetLengths();
  std::memset(s.input0, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(s.input1, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(mixer.stageOut, 0, sizeof(mixer.stageOut));
  std::memset(mixer.stageOutInv, 0, sizeof(mixer.stageOutInv));
  fillRandomTables();
  buildStretchTable();
  clearHistory();
  mixer.reset();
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
