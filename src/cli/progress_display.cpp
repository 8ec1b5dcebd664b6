#include "cli/progress_display.h"

#include <cstdio>

#include "cli/signal_cleanup.h"

namespace kelvra {

void ProgressDisplay::memberBegin(const Member& m) {
  if (extracting_) {
    std::printf("%10ld %s: ", static_cast<long>(m.length), m.name.c_str());
  } else {
    std::printf("%-23s %10ld -> ", m.name.c_str(), static_cast<long>(m.length));
  }
  std::fflush(stdout);
}

void ProgressDisplay::progressBegin() { std::printf("      "); }

void ProgressDisplay::progress(int64_t done, int64_t total) {
  std::printf("\b\b\b\b\b\b%5.0f%%", 100.0 * static_cast<double>(done) / static_cast<double>(total));
}

void ProgressDisplay::progressEnd() { std::printf("\b\b\b\b\b\b      \b\b\b\b\b\b"); }

void ProgressDisplay::memberCoded(int64_t mainBytes, int64_t sideBytes) {
  if (sideBytes >= 1) {
    std::printf("%ld+%d\n", static_cast<long>(mainBytes), static_cast<int>(sideBytes));
  } else {
    std::printf("%ld\n", static_cast<long>(mainBytes));
  }
}

void ProgressDisplay::archiveOpened(const Options& options) {
  extracting_ = true;
  std::printf("Extracting archive %s -%d%s %s ...\n", variantName(), options.level,
              options.x86 ? "e" : "", archiveName_.c_str());
}

void ProgressDisplay::leadingSlashesRemoved() {
  std::printf("Removing leading '/' from member names\n");
}

void ProgressDisplay::temporaryFile(int folderFd, const char* name) {
  setUnfinishedFile(folderFd, name);
}

void ProgressDisplay::temporaryFileDone() { clearUnfinishedFile(); }

void ProgressDisplay::memberDone(Outcome outcome) {
  switch (outcome) {
    case Outcome::kParentComponent:
      std::printf("name has a '..' component, skipping...\n");
      break;
    case Outcome::kThroughLink:
      std::printf("name passes through a symbolic link, skipping...\n");
      break;
    case Outcome::kCannotCreate:
      std::printf("cannot create, skipping...\n");
      break;
    case Outcome::kExtracted:
      std::printf("extracted\n");
      break;
  }
}

}  // namespace kelvra
