// Which member names extraction refuses because they climb out of the
// current folder.
#include <gtest/gtest.h>

#include "archive/member_names.h"

namespace kelvra {
namespace {

TEST(MemberNames, ParentComponentsAreFoundAnywhere) {
  struct Case {
    const char* name;
    bool parent;
  };
  const Case cases[] = {
      {"..", true},        {"../x", true},     {"a/../b", true},   {"a/..", true},
      {"a//../b", true},   {"..foo", false},   {"foo..", false},   {"a/..b/c", false},
      {".../x", false},    {"./x", false},     {"plain", false},   {"", false},
      {"a/b/c/..", true},  {"x/.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasParentComponent(c.name), c.parent) << c.name;
}

}  // namespace
}  // namespace kelvra
