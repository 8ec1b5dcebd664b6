// Member names made fit to extract: what is cut off the front, and which
// spellings name one file.
#include "cli/member_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra {
namespace {

TEST(MemberNames, LeadingSlashAndParentComponentsRemoved) {
  const struct {
    const char* path;
    const char* name;
    const char* removed;
  } cases[] = {
      {"a/b", "a/b", ""},
      {"./a", "./a", ""},
      {"/etc/x", "etc/x", "/"},
      {"//x", "x", "//"},
      {"../x", "x", "../"},
      {"../../x/y", "x/y", "../../"},
      {"a/../b", "b", "a/../"},
      {"/a/..//b/../c", "c", "/a/..//b/../"},
      {"..x/y", "..x/y", ""},
      {"x../y", "x../y", ""},
      // Nothing would be left: kept as it is (no file has such a name).
      {"..", "..", ""},
      {"a/..", "a/..", ""},
  };
  for (const auto& c : cases) {
    std::string removed;
    EXPECT_EQ(MemberNames::extractable(c.path, &removed), c.name) << c.path;
    EXPECT_EQ(removed, c.removed) << c.path;
  }
}

TEST(MemberNames, EachFileOnceEachWarningOnce) {
  std::vector<std::string> warnings;
  MemberNames names([&](const std::string& w) { warnings.push_back(w); });
  std::string name;
  EXPECT_TRUE(names.take("../a", &name));
  EXPECT_EQ(name, "a");
  EXPECT_FALSE(names.take("a", &name));
  EXPECT_TRUE(names.take("../b", &name));
  EXPECT_FALSE(names.take("./b", &name));
  EXPECT_TRUE(names.take("d//c", &name));
  EXPECT_EQ(name, "d//c");
  EXPECT_FALSE(names.take("d/./c", &name));
  EXPECT_EQ(warnings, (std::vector<std::string>{"Removing leading '../' from member names\n",
                                                "a is named more than once; packed once\n",
                                                "./b is named more than once; packed once\n",
                                                "d/./c is named more than once; packed once\n"}));
}

}  // namespace
}  // namespace kelvra
