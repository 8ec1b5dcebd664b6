// The pieces the reader of plain archives and the reader of block
// containers share: the failures both report in the same words, and the
// placing of a member below the extraction folder.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/engine/memory_limit.h"
#include "archive/format/format.h"
#include "base/byte_stream.h"
#include "kelvra/kelvra.h"

namespace kelvra {

// "File is corrupted! (RangeCoder)": the side stream cannot be read.
Status sideStreamDamaged();
Status notOurFormat(const std::string& archiveName);
// "Error: File NAME already exists", Exists.
Status fileExists(const std::string& name);
// "Archive NAME is damaged: WHAT" where a check caught it (kCorruption);
// where no check covers the bytes that break a rule, "Archive NAME is
// malformed: WHAT" (kMalformed): "damaged" is said only of what ends a
// program with status 2.
Status archiveDamaged(const std::string& archiveName, const std::string& what,
                      Status::Code code = Status::Code::kCorruption);
Status memberWriteFailed(const std::string& path, int error);
// The cost of a block beside what `held` keeps in memory (a split member
// held until its whole CRC agrees): a reader takes a block in only where
// the two fit its memory limit, and moves the held bytes to their file
// where they do not fit with no other block in hand (BlockBudget admits a
// block alone, whatever it holds beside).
inline BlockCost besides(BlockCost cost, const HeldBytes& held) {
  cost.held += held.memoryBytes();
  return cost;
}
// The folder an extraction writes below, open for the run and closed when
// the run ends, however it ends: the current folder, or the one named, made
// with its missing parents when it does not exist.
class ExtractionFolder {
 public:
  ExtractionFolder() = default;
  ~ExtractionFolder();
  ExtractionFolder(const ExtractionFolder&) = delete;
  ExtractionFolder& operator=(const ExtractionFolder&) = delete;

  // "" keeps the current folder; NotFound when the folder cannot be had.
  Status open(const std::string& folder);
  // The descriptor member names are resolved below (AT_FDCWD by default).
  int fd() const { return fd_; }

 private:
  int fd_ = AT_FDCWD;
};

class FolderEntries;
class OutputFile;

// What became of a member's place below the extraction folder.
enum class MemberPlace {
  kFile,         // its output file is created (link and attributes set)
  kFolder,       // its folder is made (attributes remembered)
  kNotRestored,  // told to the listener and counted: nothing is made for it
  kExists,       // a file has its name and replacing was not asked for
};

// Makes the place of `member`, named `name` (its leading slashes stripped):
// refused for a name with a ".." component, a folder made in folders, or
// `file` created below root. A place that cannot be had is told to the
// listener (memberNotRestored) and counted in *notRestored.
MemberPlace placeMember(const Member& member, const std::string& name,
                        const ExtractSettings& settings, int root, FolderEntries& folders,
                        OutputFile& file, Listener* listener, int64_t* notRestored);

}  // namespace kelvra
