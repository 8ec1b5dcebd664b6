// The lines the programs print while loading the word list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/console.h"
#include "cli/dictionary_locator.h"

namespace kelvra {
namespace {

std::string writeList(const std::string& text) {
  std::string path = ::testing::TempDir() + "kelvra_lines_" + std::to_string(getpid()) + ".dic";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

TEST(DictionaryLines, LoadCollisionsAndFailure) {
  struct Case {
    const char* what;
    std::string list;  // empty: no file at all
    bool ok;
    std::string tail;    // what follows the "- loading" line
    std::string errors;  // on standard error
  };
  // A word repeated takes its three hash slots with its first three copies;
  // every further copy finds them taken and is a collision.
  const Case cases[] = {
      {"plain list", "alpha\nbeta\n", true, "- loaded dictionary 3/559168 words\n", ""},
      {"one collision is not reported", "same\nsame\nsame\nsame\nother\n", true,
       "- loaded dictionary 5/559168 words\n", ""},
      {"two collisions are", "same\nsame\nsame\nsame\nsame\n", true,
       "- loaded dictionary 4/559168 words\n",
       std::string(variantName()) + ": warning: hash collisions=2\n"},
      {"missing file", "", false, "",
       std::string(variantName()) +
           ": Can't open dictionary /nonexistent/kelvra.dic: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        c.list.empty() ? std::string("/nonexistent/kelvra.dic") : writeList(c.list);
    std::shared_ptr<const Dictionary> d;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Console console;
    const bool ok = loadDictionaryFrom(console, path, &d);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (!c.list.empty()) std::remove(path.c_str());
    EXPECT_EQ(ok, c.ok);
    const std::string head = "- loading dictionary " + path + "\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(head.size()), c.tail);
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
}  // namespace kelvra
