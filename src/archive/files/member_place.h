// Where an extracted member goes: the extraction folder, the member's place
// below it (a file, a folder or a link, refused for a name that climbs out
// with ".." or runs through a link) and the permission bits it may keep.
// Every reader of files restores its members through these, so the rules
// are the same for plain archives and containers, for the programs and
// the C and Python interfaces.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

class FolderEntries;
class OutputFile;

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
