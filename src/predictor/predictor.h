// Predictor: the object of one coder that turns bytes into coded bits and
// back.
//
// It owns the mixer, the refinement tables, the context models, the match
// model and the arithmetic coder, all built on the coder's CodingState, and
// runs the per-bit update cycle in its fixed order: code the bit, learn,
// advance the shared state, train the mixer, let every model learn and
// append evidence, mix, refine, normalise. The decoder runs the very same
// cycle on the decoded bits.
//
// It also offers the member lifecycle: what encoder and decoder must do in
// lockstep around every member (beginMember, beginMemberData, memberStart,
// endMember). The archive layer's member codec (archive/member_codec.h)
// drives it, with the x86 filter and the transform, for the writer, the
// reader and the tests alike.
#pragma once

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "base/fault.h"
#include "predictor/mixer_kernels.h"
#include "predictor/model_group.h"

namespace kelvra {

struct BitEntry;
struct BitPipeline;
struct ModelOutput;

class Predictor {
 public:
  // Sizes every table from state.memLevel (levels 0..9), all memory taken
  // once from state.memory and zero-filled; throws std::bad_alloc when it
  // cannot be had. Destruction gives the memory back.
  //
  // With threads >= 2 a compressing Predictor runs its models in a thread
  // of its own, up to BitPipeline::LEAD_BYTES bytes ahead of the coder, with
  // 3 in two threads and with 4 or more in three (see predictor.cpp for why
  // the coded bits are the same); such a Predictor only compresses, through
  // encodeByte.
  // With 1, everything runs in the caller's thread.
  explicit Predictor(CodingState& state, int threads = 1);
  ~Predictor();
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // Starts the arithmetic coder compressing onto out, or decompressing from
  // in (whose end() is the end of the coded data: from there on the coder
  // reads zero bits).
  void startEncoder(SinkWriter* out);
  void startDecoder(SourceReader* in);

  // Codes byte v (0..255), with the "+"/";" and "/"/"?" remapping.
  void encodeByte(int v);
  // Decodes one byte, undoing the same remapping.
  int decodeByte();
  // One step of the cycle when compressing (one thread only).
  void update(int bit);
  // Writes the coder's last bits (compression only).
  void flushCoder();

  // The first fault the coder met (Fault::kNone while all is well).
  Fault fault() const;

  // Member lifecycle, in this order for every member of an archive:
  //  - beginMember: the member's length and the refinement balance that
  //    goes with it (-w when given), before anything of it is coded;
  //  - the x86 filter's leading bytes, when the member is filtered;
  //  - beginMemberData: a member of the fax image length gets a fresh image
  //    model (the one of an earlier such member is released);
  //  - the transform mode byte, then memberStart with the member's transform
  //    flags (KelvraCC: a member that does not use word replacement gets a
  //    fresh model state unless it is the first, one that does starts from
  //    the snapshot when there is one);
  //  - the member's bytes, then endMember: marks that a member has been
  //    coded and, in KelvraCC, takes the snapshot after a member of the
  //    snapshot length in an archive of several members.
  // An empty member gets beginMember only.
  void beginMember(int64_t length, size_t memberCount);
  void beginMemberData();
  void memberStart(int transformFlags);
  void endMember();

  // Table memory a Predictor of this level takes (history, mixer,
  // refinement tables, models), and the fax image model a member of that
  // length adds; known before anything is allocated.
  static uint64_t tableBytes(int memLevel);
  static uint64_t faxModelBytes(int memLevel);
  // What the model threads of a Predictor built for `threads` add: each
  // thread after the first its own copy of the history, and the coder's
  // short view of it.
  static uint64_t threadStateBytes(int memLevel, int threads);

  // Number of mixer inputs present at the last predict (65 for a normal bit,
  // 58 for a bit of a fax image member).
  int inputsAtLastPredict() const { return lastInputCount_; }

  // The probability the next bit will be coded with (0..4095).
  int probability() const;

  // The mixer's kernel (by default the widest available; see
  // mixer_kernels.h): the coded bits are the same with every kind. kind
  // must be available.
  void useMixerKernel(MixerKernel kind);
  MixerKernel mixerKernel() const;

 private:
  struct Impl;
  // One cycle for bit y; when decoding, y is ignored and the decoded bit
  // is returned.
  template <bool kDecoding>
  int cycle(int y);
  // The groups of the model set (see predictor.cpp); s is the state of
  // the thread running the group.
  int groupThread(ModelGroup group) const;
  CodingState& threadState(int thread);
  CodingState& groupState(ModelGroup group);
  template <ModelGroup G>
  void prefetchGroup(CodingState& s);
  template <ModelGroup G>
  void settleGroup(CodingState& s);
  template <ModelGroup G>
  void stepGroup(CodingState& s);
  template <class F>
  void forEachGroupOf(int thread, F&& f);
  void prefetchModels();
  void stepModels();
  void memberReset();

  // The pipeline's sides and its synchronisation; modelByte and its steps
  // return false when the pipeline is being stopped.
  bool modelByte(int thread, int v, BitEntry* entries);
  bool enterBoundary(int thread, CodingState& s, uint64_t n);
  bool firstThreadBit(CodingState& s, int y, bool boundary, uint64_t n, BitEntry& e);
  bool laterThreadBit(int thread, CodingState& s, bool boundary, uint64_t n, ModelOutput& out);
  void handOnWordLengths(const CodingState& s, bool boundary, uint64_t n, BitEntry& e);
  void codeEntry(const BitEntry& e);
  void runModelThread(int thread);
  void codeQueuedByte();
  void drain();
  void takeWordLengths();
  void refreshView();

  CodingState& s_;
  // The coding thread's view of s_ (pipelined only); declared before impl_,
  // whose mixer and refinement read it.
  std::unique_ptr<CodingState> view_;
  // Model threads (pipelined: 1 to 3) and the states of all but the first,
  // which works on s_.
  int modelThreads_ = 1;
  std::unique_ptr<CodingState> states_[3];
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<BitPipeline> pipeline_;
  // Model thread 0: the mixer learns at the next bit; the later threads
  // drew at the boundary just passed.
  bool mixerTrains_ = false;
  bool lastOwes_ = false;
  // Boundaries each model thread has passed, and all of them had when the
  // pipeline was last drained (the word lengths of an earlier boundary are
  // already in every state).
  uint64_t boundaries_[3] = {};
  uint64_t syncedBoundaries_ = 0;
  int lastInputCount_ = 0;
  int64_t memberLength_ = 0;
  size_t memberCount_ = 0;
};

}  // namespace kelvra
