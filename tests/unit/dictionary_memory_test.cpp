// A word store that cannot be had is a failure, not a success: the load
// must say why and give the status the program ends with (1).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/status_report.h"
#include "kelvra/kelvra.h"

namespace kelvra {
namespace {

// Loads path under an address-space limit, prints the message to standard
// error and ends with the load's exit status (100 for any other failure
// than lack of memory, 0 for success).
void loadWithAddressSpaceLimit(const std::string& path) {
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
  setrlimit(RLIMIT_AS, &limit);
  std::shared_ptr<const Dictionary> dictionary;
  Status s = Dictionary::load(path, &dictionary);
  std::fprintf(stderr, "%s\n", s.message().c_str());
  bool outOfMemory = s.code() == Status::Code::kOutOfMemory && dictionary == nullptr;
  std::exit(s.ok() || outOfMemory ? exitStatusOf(s.code()) : 100);
}

TEST(DictionaryMemoryDeathTest, StoreThatCannotBeAllocatedIsAFailureWithStatus1) {
  // Forked, not re-run: the child must not make a sparse file of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string path = testing::TempDir() + "huge_" + std::to_string(getpid()) + ".dic";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // A sparse file of 1 GiB of zero bytes: every byte ends a token, so the
  // store needs 4 GiB, more than the limit set below allows.
  ASSERT_EQ(ftruncate(fileno(f), off_t{1} << 30), 0);
  std::fclose(f);
  EXPECT_EXIT(loadWithAddressSpaceLimit(path), testing::ExitedWithCode(1), "^Out of memory\n$");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kelvra
