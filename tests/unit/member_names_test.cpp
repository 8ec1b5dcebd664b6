// Which member names extraction refuses because they climb out of the
// current folder, and what extraction makes of such names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/member_names.h"
#include "transform_fixture.h"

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

// Keeps what extraction reports about each member.
class Outcomes : public Listener {
 public:
  void memberBegin(const Member& m) override { names.push_back(m.name); }
  void leadingSlashesRemoved() override { slashNotices++; }
  void memberDone(Outcome o) override { outcomes.push_back(o); }
  std::vector<std::string> names;
  std::vector<Outcome> outcomes;
  int slashNotices = 0;
};

std::string contentsOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Run in a fresh folder below a fresh folder: nothing may appear outside
// the inner one, and names made absolute land inside it.
TEST(MemberNames, ExtractionWritesNothingOutsideTheFolder) {
  std::string outerTemplate = ::testing::TempDir() + "kelvra_names_XXXXXX";
  ASSERT_NE(mkdtemp(outerTemplate.data()), nullptr);
  const std::filesystem::path outer = outerTemplate;
  const std::filesystem::path inner = outer / "inner";
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  const std::filesystem::path before = std::filesystem::current_path();

  const std::vector<testing_support::NamedBytes> members = {
      {"../up", "climbs out\n"},          {"a/../../up2", "climbs out too\n"},
      {"//abs", "made relative\n"},       {"/plain", "also relative\n"},
      {"missing/dir/x", "no folder\n"},   {"kept", "stays\n"},
  };
  std::vector<uint8_t> archive = testing_support::archiveOf(members);
  ArchiveReader reader(testing_support::shippedDictionary());
  std::unique_ptr<Source> source = memorySource(archive.data(), archive.size());
  Outcomes seen;
  ASSERT_TRUE(reader.open(*source, &seen).ok());
  std::filesystem::current_path(inner);
  Status s = reader.extractAll();
  std::filesystem::current_path(before);
  EXPECT_TRUE(s.ok()) << s.message();

  EXPECT_EQ(seen.slashNotices, 1);
  ASSERT_EQ(seen.names.size(), members.size());
  ASSERT_EQ(seen.outcomes.size(), members.size());
  for (size_t i = 0; i < seen.names.size(); i++) {
    const std::string& name = seen.names[i];
    Listener::Outcome expected = Listener::Outcome::kExtracted;
    if (name == "../up" || name == "a/../../up2") expected = Listener::Outcome::kParentComponent;
    if (name == "missing/dir/x") expected = Listener::Outcome::kCannotCreate;
    EXPECT_EQ(seen.outcomes[i], expected) << name;
    EXPECT_NE(name[0], '/') << "leading slashes are removed before use";
  }
  std::vector<std::string> outside, inside;
  for (const auto& e : std::filesystem::directory_iterator(outer)) outside.push_back(e.path().filename());
  for (const auto& e : std::filesystem::directory_iterator(inner)) inside.push_back(e.path().filename());
  EXPECT_EQ(outside, std::vector<std::string>{"inner"});
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"abs", "kept", "plain"}));
  EXPECT_EQ(contentsOf(inner / "abs"), "made relative\n");
  EXPECT_EQ(contentsOf(inner / "plain"), "also relative\n");
  EXPECT_EQ(contentsOf(inner / "kept"), "stays\n");
  std::filesystem::remove_all(outer);
}

}  // namespace
}  // namespace kelvra
