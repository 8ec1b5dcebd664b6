// The ordered worker pool: jobs that end out of order are taken back in
// order, at any number of workers; stop() drops the jobs not begun and
// lets those under way see it.
#include "archive/engine/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kelvra {
namespace {

TEST(OrderedPool, TakesJobsBackInTheOrderGiven) {
  for (int workers : {1, 2, 5}) {
    SCOPED_TRACE(workers);
    OrderedPool pool(workers);
    constexpr int kJobs = 40;
    std::vector<int> results(kJobs, -1);
    std::vector<int> taken;
    int given = 0;
    while (taken.size() < static_cast<size_t>(kJobs)) {
      // At most three in hand, as the readers and writers keep a window.
      while (given < kJobs && pool.inHand() < 3) {
        const int i = given++;
        ASSERT_TRUE(pool.give([&results, i] {
          // The later jobs of each three end first.
          std::this_thread::sleep_for(std::chrono::milliseconds((2 - i % 3) * 3));
          results[static_cast<size_t>(i)] = i * i;
        }));
      }
      while (!pool.waitOldest(std::chrono::milliseconds(50))) {
      }
      pool.takeOldest();
      const int i = static_cast<int>(taken.size());
      EXPECT_EQ(results[static_cast<size_t>(i)], i * i);
      taken.push_back(i);
    }
    EXPECT_EQ(pool.inHand(), 0u);
  }
}

TEST(OrderedPool, StopDropsTheJobsNotBegunAndTellsThoseUnderWay) {
  OrderedPool pool(1);
  std::atomic<bool> begun{false};
  std::atomic<bool> sawStop{false};
  std::atomic<int> laterRuns{0};
  ASSERT_TRUE(pool.give([&] {
    begun = true;
    while (!pool.stopping().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = true;
  }));
  for (int i = 0; i < 5; i++) ASSERT_TRUE(pool.give([&] { laterRuns++; }));
  while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(pool.waitOldest(std::chrono::milliseconds(10)));
  pool.stop();
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(laterRuns, 0);
  EXPECT_FALSE(pool.give([] {}));
}

}  // namespace
}  // namespace kelvra
