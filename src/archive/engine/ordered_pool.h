// OrderedPool: jobs run on worker threads and are taken back in the order
// they were given; packing codes its blocks through one, extraction decodes
// them through another.
//
// A job is a function the caller gives with a place of its own for the
// result (a block to code or decode), in order; each gets a number, from 0.
// The caller then waits for the oldest job not yet taken, takes it, and
// gives more, keeping as many in hand as memory allows. Threads are started
// as jobs come, up to the number asked for; fewer when the system refuses
// more (none at all only fails the first give). stop() ends the run: the
// jobs not begun are dropped, those under way see stopping() and are
// expected to end soon, and the workers are joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvra {

class OrderedPool {
 public:
  explicit OrderedPool(int workers);
  // Stops and joins the workers.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // The most threads the pool starts.
  int workers() const { return maxWorkers_; }
  // Queues a job after the others. False when not even one thread could be
  // started: the job will never run.
  bool give(std::function<void()> job);
  // Jobs given and not yet taken.
  size_t inHand() const;
  // Waits until the oldest job not taken has run, until wake() is called,
  // or for at most `interval`; true when that job has run. Call only with
  // a job in hand.
  bool waitOldest(std::chrono::milliseconds interval);
  // True when the oldest job not taken has run; never waits.
  bool oldestDone() const;
  // After waitOldest returned true: the oldest job is taken (its result is
  // the caller's to read).
  void takeOldest();
  // Ends a waitOldest early: something the caller shows has changed.
  void wake();
  // Drops the jobs not begun, tells those under way to stop, joins.
  void stop();
  // True once stop() was called; jobs poll it.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  void work();

  int maxWorkers_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;            // a job to run, or stopping
  std::condition_variable changed_;          // a job ran, or wake()
  std::deque<std::function<void()>> queue_;  // jobs not begun, in order
  std::deque<bool> done_;                    // per job in hand, from the oldest
  uint64_t taken_ = 0;                       // jobs taken back
  uint64_t started_ = 0;                     // jobs a worker began
  uint64_t wakes_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace kelvra
