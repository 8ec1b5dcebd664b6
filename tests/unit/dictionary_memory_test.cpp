// A word store that cannot be had is a failure, not a success: the program
// must end with status 1 and say why.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "transform/dictionary.h"

namespace kelvra {
namespace {

void loadWithAddressSpaceLimit(const std::string& path) {
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
  setrlimit(RLIMIT_AS, &limit);
  loadDictionary(path.c_str());
}

TEST(DictionaryMemoryDeathTest, StoreThatCannotBeAllocatedEndsWithStatus1) {
  // Forked, not re-run: the child must not make a sparse file of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string path = testing::TempDir() + "huge_" + std::to_string(getpid()) + ".dic";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // A sparse file of 1 GiB of zero bytes: every byte ends a token, so the
  // store needs 4 GiB, more than the limit set below allows.
  ASSERT_EQ(ftruncate(fileno(f), off_t{1} << 30), 0);
  std::fclose(f);
  EXPECT_EXIT(loadWithAddressSpaceLimit(path), testing::ExitedWithCode(1),
              "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kelvra
