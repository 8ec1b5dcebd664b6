#include "predictor/predictor.h"

#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/build_setting.h"
#include "base/format_constants.h"
#include "base/transform_flags.h"
#include "predictor/arithmetic_coder.h"
#include "predictor/bit_pipeline.h"
#include "predictor/mixer.h"
#include "predictor/model_set.h"
#include "predictor/refine_table.h"

namespace kelvra {

namespace {

// "+" and ";", "/" and "?" trade places while the data looks like 7-bit or
// text data.
inline int remapByte(const CodingState& s, int v) {
  if ((s.highByteCount == 0 || s.textMode) && (v == 0x2B || v == 0x2F || v == 0x3B || v == 0x3F)) {
    return v ^ 0x10;
  }
  return v;
}

// The refinement balance of a member without -w.
int defaultRefineBalance(int64_t length, int x86Mode) {
  for (const LengthTuning& t : DEFAULT_REFINE_BALANCE) {
    if (length == t.length) return t.value;
  }
  return x86Mode ? REFINE_BALANCE_X86 : REFINE_BALANCE_PLAIN;
}

int clampLevel(int memLevel) { return memLevel < 0 ? 0 : (memLevel > 9 ? 9 : memLevel); }

// Model threads of a pipelined Predictor (threads >= 2): one thread codes,
// the others take whole groups, one group each at most.
int modelThreadsFor(int threads) { return threads - 1 < MODEL_GROUPS ? threads - 1 : MODEL_GROUPS; }

// The model of one row of the model set, made with the Predictor on the
// state of its group's thread.
template <class R, bool = R::FAX_ONLY>
struct ModelHolder {
  using Row = R;
  using Model = typename R::Model;
  ModelHolder(CodingState& state, int memLevel) : model(state, memLevel) {}
  Model* get() { return &model; }
  Model model;
};

// A model that exists only for fax image members: made afresh for each
// (renew), the one of an earlier such member released.
template <class R>
struct ModelHolder<R, true> {
  using Row = R;
  using Model = typename R::Model;
  ModelHolder(CodingState& groupState, int level) : state(groupState), memLevel(level) {}
  Model* get() { return model.get(); }
  void renew() {
    model.reset();
    model = std::make_unique<Model>(state, memLevel);
  }
  CodingState& state;
  int memLevel;
  std::unique_ptr<Model> model;
};

// The model of a row if it runs in the member being coded (fax: a fax image
// member), else null.
template <class H>
typename H::Model* activeModel(H& holder, bool fax) {
  using Row = typename H::Row;
  if constexpr (Row::FAX_ONLY) {
    return fax ? holder.get() : nullptr;
  } else if constexpr (Row::GENERAL_ONLY) {
    return fax ? nullptr : holder.get();
  } else {
    return holder.get();
  }
}

template <class M, class... Rows>
struct RowFor;
template <class M>
struct RowFor<M> {
  using type = void;
};
template <class M, class R, class... Rest>
struct RowFor<M, R, Rest...> {
  using type = std::conditional_t<std::is_same_v<typename R::Model, M>, R,
                                  typename RowFor<M, Rest...>::type>;
};

// Every model of the set, made in the order of the rows (which is the
// order in which their tables are taken).
template <class Set>
struct ModelStore;
template <class... Rows>
struct ModelStore<ModelRows<Rows...>> : ModelHolder<Rows>... {
  // groupStates[g]: the state of the thread that runs group g.
  ModelStore(CodingState* const* groupStates, int level)
      : ModelHolder<Rows>(*groupStates[static_cast<int>(Rows::GROUP)], level)... {}

  // f(holder) for every row, in the order of the rows.
  template <class F>
  void forEach(F&& f) {
    (f(static_cast<ModelHolder<Rows>&>(*this)), ...);
  }
  // The same for the rows of group G.
  template <ModelGroup G, class F>
  void forEachIn(F&& f) {
    forEach([&](auto& holder) {
      if constexpr (std::remove_reference_t<decltype(holder)>::Row::GROUP == G) f(holder);
    });
  }

  template <class M>
  ModelHolder<typename RowFor<M, Rows...>::type>& holderOf() {
    return *this;
  }
  template <class M>
  M& model() {
    return holderOf<M>().model;
  }
};

using Models = ModelStore<ModelSet>;

// f(std::integral_constant<ModelGroup, G>) for every group, in order.
template <class F>
void forEachGroup(F&& f) {
  [&]<int... G>(std::integer_sequence<int, G...>) {
    (f(std::integral_constant<ModelGroup, static_cast<ModelGroup>(G)>{}), ...);
  }
  (std::make_integer_sequence<int, MODEL_GROUPS>{});
}

}  // namespace

// Members are constructed in declaration order, which is the order in which
// the tables are taken.
struct Predictor::Impl {
  Impl(CodingState& s, CodingState& view, CodingState* const* groupStates, int level)
      : mixer(view, s.memory), models(groupStates, level), refinement(view, s.memory) {}

  Mixer mixer;
  Models models;
  FinalRefinement refinement;
  ArithmeticCoder coder;
};

Predictor::Predictor(CodingState& state, int threads) : s_(state) {
  if (threads >= 2) {
    view_ = std::make_unique<CodingState>();
    view_->allocateHistory(0);  // the view's history only needs the last bytes
    modelThreads_ = modelThreadsFor(threads);
  }
  for (int i = 1; i < modelThreads_; i++) {
    // Every model thread's models look back as far as the first's.
    states_[i] = std::make_unique<CodingState>();
    states_[i]->allocateHistory(s_.memLevel);
  }
  CodingState* groupStates[MODEL_GROUPS];
  for (int g = 0; g < MODEL_GROUPS; g++) groupStates[g] = &groupState(static_cast<ModelGroup>(g));
  impl_ = std::make_unique<Impl>(s_, view_ != nullptr ? *view_ : s_, groupStates, s_.memLevel);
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

// The thread running a model group, and its state: with three model
// threads one group each; with two, the later group in the second.
int Predictor::groupThread(ModelGroup group) const {
  if (modelThreads_ == 3) return static_cast<int>(group);
  if (modelThreads_ == 2) return group == ModelGroup::kLater ? 1 : 0;
  return 0;
}

CodingState& Predictor::threadState(int thread) { return thread == 0 ? s_ : *states_[thread]; }

CodingState& Predictor::groupState(ModelGroup group) { return threadState(groupThread(group)); }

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

void Predictor::useMixerKernel(MixerKernel kind) { impl_->mixer.useKernel(kind); }

MixerKernel Predictor::mixerKernel() const { return impl_->mixer.kernel(); }

// The models come in the groups of the model set, in its order. Threads
// take whole groups; s is always the state of the thread running the group.

// At a byte boundary: starts loading a group's buckets, so that the loads
// overlap each other (and, in one thread, the mixer's training).
template <ModelGroup G>
void Predictor::prefetchGroup(CodingState& s) {
  const bool fax = s.faxImage();
  impl_->models.forEachIn<G>([&](auto& holder) {
    if constexpr (requires { holder.get()->prefetchContexts(); }) {
      if (auto* m = activeModel(holder, fax)) m->prefetchContexts();
    }
  });
}

// At a byte boundary, in a thread of its own: the group's counter updates,
// in the order its step would make them.
template <ModelGroup G>
void Predictor::settleGroup(CodingState& s) {
  const bool fax = s.faxImage();
  impl_->models.forEachIn<G>([&](auto& holder) {
    if constexpr (requires { holder.get()->settle(); }) {
      if (auto* m = activeModel(holder, fax)) m->settle();
    }
  });
}

// Every model of the group learns the bit just coded and appends its
// evidence for the next one to s.
template <ModelGroup G>
void Predictor::stepGroup(CodingState& s) {
  const bool fax = s.faxImage();
  impl_->models.forEachIn<G>([&](auto& holder) {
    if (auto* m = activeModel(holder, fax)) m->step();
  });
}

// The groups of a thread, by the thread's number.
template <class F>
void Predictor::forEachGroupOf(int thread, F&& f) {
  forEachGroup([&](auto group) {
    if (groupThread(group.value) == thread) f(group);
  });
}

void Predictor::prefetchModels() {
  forEachGroup([&](auto group) { prefetchGroup<decltype(group)::value>(s_); });
}

// All groups in one thread, on s_. Only the first group draws between byte
// boundaries. At a boundary it steps first (with its own draws); then the
// later groups settle their counters before any of them selects: the same
// draws in the same order, and the selects, which draw nothing, then follow
// one another.
void Predictor::stepModels() {
  constexpr ModelGroup first = ModelGroup::kOrder;
  if (s_.bitCount == 0) {
    stepGroup<first>(s_);
    forEachGroup([&](auto group) {
      if constexpr (decltype(group)::value != first) settleGroup<decltype(group)::value>(s_);
    });
    forEachGroup([&](auto group) {
      if constexpr (decltype(group)::value != first) stepGroup<decltype(group)::value>(s_);
    });
  } else {
    forEachGroup([&](auto group) { stepGroup<decltype(group)::value>(s_); });
  }
  assert(s_.faxImage() ? (impl_->models.holderOf<FaxImageModel>().get() == nullptr ||
                          s_.inputCount == FAX_INPUTS_PER_BIT)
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
  const bool wordsHere = groupThread(ModelGroup::kLater) == thread;
  v = remapByte(s, v);
  for (int i = 7; i >= 0; i--) {
    const int y = (v >> i) & 1;
    BitEntry& e = entries[7 - i];
    s.advanceBit(y);
    const bool boundary = s.bitCount == 0;
    uint64_t n = 0;  // the boundary's number
    if (boundary) {
      n = ++boundaries_[thread];
      if (!enterBoundary(thread, s, n)) return false;
    }
    const bool going = thread == 0 ? firstThreadBit(s, y, boundary, n, e)
                                   : laterThreadBit(thread, s, boundary, n, e.part[thread]);
    if (!going) return false;
    if (wordsHere) handOnWordLengths(s, boundary, n, e);
  }
  return true;
}

// At boundary n: a thread whose models read the word lengths (order-n and
// sparse, when the word model runs elsewhere) takes those of the boundary
// before, then its groups start loading their buckets.
bool Predictor::enterBoundary(int thread, CodingState& s, uint64_t n) {
  BitPipeline& p = *pipeline_;
  const bool readsWords = groupThread(ModelGroup::kLater) != thread &&
                          (thread == 0 || groupThread(ModelGroup::kRecord) == thread);
  if (readsWords && n - 1 > syncedBoundaries_) {
    p.stepped.waitFor(n - 1);
    if (p.stop.load(std::memory_order_relaxed)) return false;
    s.wordLength = p.words.wordLength[(n - 1) % BoundaryRing::SIZE];
    s.tokenLength = p.words.tokenLength[(n - 1) % BoundaryRing::SIZE];
  }
  forEachGroupOf(thread, [&](auto group) { prefetchGroup<decltype(group)::value>(s); });
  return true;
}

// Thread 0's bit: it catches up with the draws of the mixer and of the
// later threads, places the bias pairs, steps order-n (and the groups it
// shares the thread with) and leaves their inputs and draws in e.
bool Predictor::firstThreadBit(CodingState& s, int y, bool boundary, uint64_t n, BitEntry& e) {
  BitPipeline& p = *pipeline_;
  const int last = modelThreads_ - 1;
  ModelOutput& out = e.part[0];
  if (lastOwes_) {
    // The later threads drew at the boundary just passed.
    const uint64_t b = boundaries_[0];
    p.passed[last].waitFor(b);
    if (p.stop.load(std::memory_order_relaxed)) return false;
    s.rng.skip(p.passedRing[last].drawn[b % BoundaryRing::SIZE] - s.rng.drawn);
    lastOwes_ = false;
  }
  if (mixerTrains_) s.rng.skip(Mixer::DRAWS_PER_TRAINING);
  mixerTrains_ = true;        // predict() follows every step
  Mixer::placeBiasInputs(s);  // the input area stays as one thread leaves it
  const uint32_t drawnBefore = s.rng.drawn;
  if (last == 0) {
    stepModels();
  } else {
    stepGroup<ModelGroup::kOrder>(s);
    if (groupThread(ModelGroup::kRecord) == 0) {
      if (boundary) settleGroup<ModelGroup::kRecord>(s);
      stepGroup<ModelGroup::kRecord>(s);
    }
  }
  e.bit = y;
  out.count = s.inputCount - Mixer::BIAS_INPUTS;
  out.draws = s.rng.drawn - drawnBefore;
  std::memcpy(out.input0, s.input0 + Mixer::BIAS_INPUTS,
              sizeof(int) * static_cast<size_t>(out.count));
  std::memcpy(out.input1, s.input1 + Mixer::BIAS_INPUTS,
              sizeof(int) * static_cast<size_t>(out.count));
  if (boundary && last > 0) {
    p.passedRing[0].drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
    p.passed[0].publish(n);
    lastOwes_ = true;
  }
  return true;
}

// A later thread's bit: at a boundary it waits for the thread before,
// skips to its draw count, settles its groups' counters (its only draws)
// and passes the boundary on; then its groups step without drawing.
bool Predictor::laterThreadBit(int thread, CodingState& s, bool boundary, uint64_t n,
                               ModelOutput& out) {
  BitPipeline& p = *pipeline_;
  out.draws = 0;
  if (boundary) {
    p.passed[thread - 1].waitFor(n);
    if (p.stop.load(std::memory_order_relaxed)) return false;
    s.rng.skip(p.passedRing[thread - 1].drawn[n % BoundaryRing::SIZE] - s.rng.drawn);
    const uint32_t drawnBefore = s.rng.drawn;
    forEachGroupOf(thread, [&](auto group) { settleGroup<decltype(group)::value>(s); });
    out.draws = s.rng.drawn - drawnBefore;
    p.passedRing[thread].drawn[n % BoundaryRing::SIZE] = s.rng.drawn;
    p.passed[thread].publish(n);
  }
  s.inputCount = 0;
  [[maybe_unused]] const uint32_t settled = s.rng.drawn;
  forEachGroupOf(thread, [&](auto group) { stepGroup<decltype(group)::value>(s); });
  assert(s.rng.drawn == settled);
  out.count = s.inputCount;
  std::memcpy(out.input0, s.input0, sizeof(int) * static_cast<size_t>(out.count));
  std::memcpy(out.input1, s.input1, sizeof(int) * static_cast<size_t>(out.count));
  return true;
}

// The word model's thread hands on the word lengths: to the coding thread
// with every bit, to the threads that read them at every boundary.
void Predictor::handOnWordLengths(const CodingState& s, bool boundary, uint64_t n, BitEntry& e) {
  BitPipeline& p = *pipeline_;
  e.wordLength = s.wordLength;
  e.tokenLength = s.tokenLength;
  if (boundary && modelThreads_ > 1) {
    p.words.wordLength[n % BoundaryRing::SIZE] = s.wordLength;
    p.words.tokenLength[n % BoundaryRing::SIZE] = s.tokenLength;
    p.stepped.publish(n);
  }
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
  const CodingState& words = groupState(ModelGroup::kLater);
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

// The sums of the tables' own sizes; a test checks them against what is
// taken, at every level.
uint64_t Predictor::tableBytes(int memLevel) {
  const int level = clampLevel(memLevel);
  uint64_t bytes = static_cast<uint64_t>(historyBytesForLevel(level)) + Mixer::tableBytes() +
                   FinalRefinement::tableBytes();
  ModelSet::forEachRow([&]<class Row>() {
    if constexpr (!Row::FAX_ONLY) bytes += Row::Model::tableBytes(level);
  });
  return bytes;
}

uint64_t Predictor::faxModelBytes(int memLevel) {
  const int level = clampLevel(memLevel);
  uint64_t bytes = 0;
  ModelSet::forEachRow([&]<class Row>() {
    if constexpr (Row::FAX_ONLY) bytes += Row::Model::tableBytes(level);
  });
  return bytes;
}

uint64_t Predictor::threadStateBytes(int memLevel, int threads) {
  if (threads < 2) return 0;
  const int modelThreads = modelThreadsFor(threads);
  return static_cast<uint64_t>(modelThreads - 1) *
             static_cast<uint64_t>(historyBytesForLevel(memLevel)) +
         static_cast<uint64_t>(historyBytesForLevel(0));
}

void Predictor::beginMember(int64_t length, size_t memberCount) {
  drain();
  memberLength_ = length;
  memberCount_ = memberCount;
  s_.setMemberLength(static_cast<int>(length));
  s_.sseWeight = s_.wOption >= 0 ? s_.wOption : defaultRefineBalance(length, s_.x86Mode);
  refreshView();
}

void Predictor::beginMemberData() {
  if (!s_.faxImage()) return;
  drain();
  impl_->models.forEach([](auto& holder) {
    if constexpr (std::remove_reference_t<decltype(holder)>::Row::FAX_ONLY) holder.renew();
  });
}

void Predictor::memberStart(int transformFlags) {
  if constexpr (kIsKelvraCC) {
    drain();
    OrderNModel& orderN = impl_->models.model<OrderNModel>();
    if (transformFlags & MODE_WORDS) {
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
    if (memberCount_ >= 2 && memberLength_ == LENGTH_SNAPSHOT) {
      impl_->models.model<OrderNModel>().takeSnapshot();
    }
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
  if (s.fileLength() == LENGTH_GEO || s.faxImage()) m.models.model<RecordModel>().resetLengths();
  std::memset(s.input0, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(s.input1, 0, sizeof(int) * INPUTS_PER_BIT);
  std::memset(m.mixer.stageOut, 0, sizeof(m.mixer.stageOut));
  std::memset(m.mixer.stageOutInv, 0, sizeof(m.mixer.stageOutInv));
  s.fillRandomTables();
  s.buildStretchTable();
  s.clearHistory();
  for (int i = 1; i < modelThreads_; i++) states_[i]->clearHistory();
  m.mixer.reset();
  // Every model with a reset of its own clears its tables (none draws).
  m.models.forEach([](auto& holder) {
    if constexpr (requires { holder.get()->reset(); }) {
      if (auto* model = holder.get()) model->reset();
    }
  });
  m.refinement.reset();
}

}  // namespace kelvra
