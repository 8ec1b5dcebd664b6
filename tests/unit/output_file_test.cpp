// OutputFile's contract with a signal handler: the temporary name is
// announced before the file exists, and withdrawn before the name is given
// up or the folder descriptor closed, whichever way the file ends; and
// names that cannot be a file's are refused before any folder is made.
#include "archive/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvra {
namespace {

namespace fs = std::filesystem;

// Checks, at each call, what a handler would find.
class Watcher : public TemporaryFileWatcher {
 public:
  void temporaryFile(int folderFd, const char* file) override {
    struct stat st;
    // Not there yet: announced first.
    if (fstatat(folderFd, file, &st, AT_SYMLINK_NOFOLLOW) == 0)
      problems.push_back("existed when announced");
    folder = folderFd;
    name = file;
    announced++;
  }
  void temporaryFileDone() override {
    // The descriptor is still the folder's.
    struct stat st;
    if (fcntl(folder, F_GETFD) == -1 || fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
      problems.push_back("folder descriptor closed before the withdrawal");
    }
    withdrawn++;
  }
  int folder = -1;
  std::string name;
  int announced = 0;
  int withdrawn = 0;
  std::vector<std::string> problems;
};

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kelvra_output_file_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
  }
  void TearDown() override {
    close(rootFd);
    fs::remove_all(root);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      names.push_back(fs::relative(e.path(), root));
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root;
  int rootFd = -1;
};

TEST_F(OutputFileTest, AnnouncedBeforeMadeAndWithdrawnWhenCommitted) {
  Watcher w;
  OutputFile file;
  file.announceTo(&w);
  ASSERT_EQ(file.create("sub/f", true, false, rootFd, true), OutputFile::Result::kOk);
  ASSERT_EQ(w.announced, 1);
  EXPECT_EQ(w.name, file.temporaryName());
  EXPECT_TRUE(fs::exists(root / "sub" / w.name));  // made after the announcement
  const uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(file.write(data, sizeof data));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(w.withdrawn, 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"sub", "sub/f"}));
  EXPECT_TRUE(w.problems.empty()) << w.problems.front();
}

TEST_F(OutputFileTest, WithdrawnWhenAbandonedOrFailing) {
  Watcher w;
  {
    OutputFile file;
    file.announceTo(&w);
    ASSERT_EQ(file.create("f", true, false, rootFd), OutputFile::Result::kOk);
  }  // the destructor abandons it
  EXPECT_EQ(w.announced, 1);
  EXPECT_EQ(w.withdrawn, 1);
  EXPECT_TRUE(entries().empty());

  // The move fails when the name is taken in the meantime: withdrawn, gone.
  OutputFile file;
  file.announceTo(&w);
  ASSERT_EQ(file.create("g", true, false, rootFd), OutputFile::Result::kOk);
  close(openat(rootFd, "g", O_WRONLY | O_CREAT, 0644));
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(w.announced, 2);
  EXPECT_EQ(w.withdrawn, 2);
  EXPECT_EQ(entries(), (std::vector<std::string>{"g"}));
  EXPECT_TRUE(w.problems.empty()) << w.problems.front();
}

TEST_F(OutputFileTest, NamesThatCannotBeAFileAreRefusedBeforeAnyFolderIsMade) {
  const std::string longPart(NAME_MAX + 1, 'n');
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {"a/b/", EISDIR},
      {"a/.", EISDIR},
      {"a/..", EISDIR},
      {"a/" + longPart, ENAMETOOLONG},
      {longPart + "/f", ENAMETOOLONG},
      {"a/b/" + longPart + "/c", ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    Watcher w;
    OutputFile file;
    file.announceTo(&w);
    EXPECT_EQ(file.create(c.name, true, false, rootFd, true), OutputFile::Result::kCannotCreate)
        << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(w.announced, 0) << c.name;
    EXPECT_TRUE(entries().empty()) << c.name << ": a folder was made";
  }
  // The longest component a file system takes is fine.
  OutputFile file;
  EXPECT_EQ(file.create("a/" + std::string(NAME_MAX, 'n'), true, false, rootFd, true),
            OutputFile::Result::kOk);
}

}  // namespace
}  // namespace kelvra
