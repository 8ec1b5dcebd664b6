// ProgressDisplay: turns a run's events into the programs' console lines —
// the member lines, the percentage shown while a member is coded, and the
// extraction header and outcomes.
#pragma once

#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

class ProgressDisplay : public Listener {
 public:
  // archiveName appears in the extraction header line.
  explicit ProgressDisplay(std::string archiveName) : archiveName_(std::move(archiveName)) {}

  void memberBegin(const Member& m) override;
  void progressBegin() override;
  void progress(int64_t done, int64_t total) override;
  void progressEnd() override;
  void memberCoded(int64_t mainBytes, int64_t sideBytes) override;
  void archiveOpened(const Options& options) override;
  void leadingSlashesRemoved() override;
  void memberDone(Outcome outcome) override;
  void temporaryFile(int folderFd, const char* name) override;
  void temporaryFileDone() override;

 private:
  std::string archiveName_;
  bool extracting_ = false;
};

}  // namespace kelvra
