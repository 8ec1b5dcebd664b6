// The hand-over between the two threads of a pipelined compressor.
//
// Compressing, every byte is known before it is coded, so the context
// models can run ahead of the mixer: a model thread takes the bytes to be
// coded and, bit by bit, leaves what the models produced for that bit in a
// BitEntry; the coding thread (the caller's) turns each entry into a
// prediction and codes the bit. BitPipeline holds the queue of bytes, the
// ring of entries and the two counters the threads wait on. It knows
// nothing of models or mixers; Predictor runs both sides.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "predictor/model_set.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {

// What one model thread left for one coded bit: the inputs its models
// appended to the mixer's input area and how many random words their
// counter updates drew (the coding thread's generator skips them, so that
// every thread sees every draw at its place).
struct alignas(64) ModelOutput {
  static constexpr int MAX_INPUTS = MAX_MODEL_INPUTS;  // all models in one thread
  int count;
  uint32_t draws;
  int input0[MAX_INPUTS];
  int input1[MAX_INPUTS];
};

// Everything the coding thread needs for one bit: the bit, the output of
// each model thread (each in cache lines of its own), and the word lengths
// the word model keeps in the coding state.
struct BitEntry {
  static constexpr int MODEL_THREADS = MODEL_GROUPS;  // threads take whole groups
  ModelOutput part[MODEL_THREADS];
  int bit;
  int wordLength;
  int tokenLength;
};

// A counter one thread raises and the other waits on: first spinning (a
// byte takes the models some microseconds), then asleep in the kernel.
class WaitCounter {
 public:
  uint64_t load() const { return value_.load(std::memory_order_acquire); }

  // Raises the counter to v; everything written before is visible to the
  // thread that sees v.
  void publish(uint64_t v) {
    value_.store(v, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) value_.notify_all();
  }

  // Returns the counter once it is at least target: spinning a little (a
  // byte takes the models some microseconds), then giving the processor to
  // other threads (the one waited for may need it on a busy machine), then
  // asleep in the kernel.
  uint64_t waitFor(uint64_t target) {
    uint64_t v = load();
    for (int spin = 0; v < target && spin < SPINS; spin++) {
#if defined(__SSE2__)
      _mm_pause();
#endif
      v = load();
    }
    for (int turn = 0; v < target && turn < YIELDS; turn++) {
      std::this_thread::yield();
      v = load();
    }
    while (v < target) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      v = value_.load(std::memory_order_seq_cst);
      if (v < target) value_.wait(v, std::memory_order_seq_cst);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      v = load();
    }
    return v;
  }

 private:
  // A few microseconds of pausing, then up to some hundred yields.
  static constexpr int SPINS = 256;
  static constexpr int YIELDS = 200;
  alignas(64) std::atomic<uint64_t> value_{0};
  alignas(64) std::atomic<uint32_t> sleepers_{0};
};

// What one model thread hands the others at a byte boundary, by number.
struct BoundaryRing {
  static constexpr uint64_t SIZE = 8;  // the threads are never two boundaries apart
  uint32_t drawn[SIZE];                // the generator's draw count afterwards
  int wordLength[SIZE];
  int tokenLength[SIZE];
};

struct BitPipeline {
  // Bytes the coding thread may queue beyond the one it codes: the models
  // run at most this far ahead.
  static constexpr uint64_t LEAD_BYTES = 16;
  // Both rings hold more than LEAD_BYTES + 1 bytes, so neither side ever
  // waits for room: a slot is reused only after its byte was coded.
  static constexpr uint64_t QUEUE_BYTES = 64;
  static constexpr uint64_t RING_BYTES = 32;
  static_assert(QUEUE_BYTES > LEAD_BYTES + 1 && RING_BYTES > LEAD_BYTES + 1);

  uint8_t queue[QUEUE_BYTES];
  BitEntry ring[RING_BYTES * 8];

  // Bytes queued by the coding thread (raised past the end to stop).
  WaitCounter queued;
  // Per model thread: bytes whose entries it has filled; byte boundaries it
  // has passed (its draw count there in passedRing). Boundaries the word
  // model has stepped through (its word lengths in words).
  WaitCounter modelled[BitEntry::MODEL_THREADS];
  WaitCounter passed[BitEntry::MODEL_THREADS];
  BoundaryRing passedRing[BitEntry::MODEL_THREADS];
  WaitCounter stepped;
  BoundaryRing words;
  // Bytes coded; touched by the coding thread only.
  uint64_t coded = 0;
  uint64_t pushed = 0;
  std::atomic<bool> stop{false};
  std::thread modelThreads[BitEntry::MODEL_THREADS];

  BitEntry* entriesOf(uint64_t byte) { return &ring[(byte % RING_BYTES) * 8]; }
};

}  // namespace kelvra
