/*
 * Runs the caller's jobs on worker threads and hands them back in the order given. give puts the
 * job in queue_ and a false flag in done_; a worker takes the front job, numbers it, runs it
 * without the lock and sets its flag; the caller sees the front flag through waitOldest and pops
 * it with takeOldest. One mutex guards the queue, the flags and the counters; ready_ wakes workers
 * and changed_ the caller.
 */
#include "archive/engine/ordered_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kelvra {

OrderedPool::OrderedPool(int workers) : maxWorkers_(std::max(1, workers)) {}

OrderedPool::~OrderedPool() { stop(); }

bool OrderedPool::give(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    done_.push_back(false);
    // A thread for each job in hand, up to the number asked for.
    if (threads_.size() < static_cast<size_t>(maxWorkers_) && threads_.size() < done_.size()) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Fewer workers than asked; with none at all the job cannot run.
        maxWorkers_ = std::max<int>(1, static_cast<int>(threads_.size()));
        if (threads_.empty()) {
          queue_.pop_back();
          done_.pop_back();
          return false;
        }
      }
    }
  }
  ready_.notify_one();
  return true;
}

size_t OrderedPool::inHand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_.size();
}

bool OrderedPool::waitOldest(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only a wake() after this point ends the wait early; earlier ones are already in the count.
  const uint64_t wakes = wakes_;
  changed_.wait_for(lock, interval,
                    [&] { return done_.empty() || done_.front() || wakes_ != wakes || stopping_; });
  return !done_.empty() && done_.front();
}

bool OrderedPool::oldestDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !done_.empty() && done_.front();
}

void OrderedPool::takeOldest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty() || !done_.front()) return;
  done_.pop_front();
  taken_++;
}

void OrderedPool::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakes_++;
  }
  changed_.notify_all();
}

void OrderedPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // Taken out under the lock but joined without it, since a worker needs the mutex to finish its
    // job. A second stop() finds no threads to join.
    threads.swap(threads_);
  }
  ready_.notify_all();
  changed_.notify_all();
  for (std::thread& t : threads) t.join();
}

void OrderedPool::work() {
  for (;;) {
    std::function<void()> job;
    uint64_t number = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Jobs leave the queue in the order they were given, so this count is the job's own number.
      number = started_++;
    }
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // done_ starts at the oldest job not taken: with 5 taken, job 7 is at index 2.
      done_[static_cast<size_t>(number - taken_)] = true;
    }
    changed_.notify_all();
  }
}

}  // namespace kelvra
