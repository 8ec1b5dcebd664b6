/*
 * Decides where an extracted member goes and makes that place. ExtractionFolder supplies the root
 * descriptor, and placeMember resolves a member's name below it, through FolderEntries for folders
 * and OutputFile for files and links. extractionModeMask computes which permission bits may be
 * kept.
 */
#include "archive/files/member_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/files/output_file.h"
#include "archive/files/stored_names.h"

namespace kelvra {

namespace {

// Opens folder, made with its missing parents when it does not exist; -1
// with errno set when it cannot be had.
int openFolderMade(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Makes each prefix in turn: for "a/b", "a" at 1 and "a/b" at 3. Starting at 1 keeps a leading
  // slash from giving an empty name.
  for (size_t at = 1; at <= folder.size(); at++) {
    if (at == folder.size() || folder[at] == '/') {
      if (mkdir(folder.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
  }
  // EEXIST above may also mean a plain file has the name; O_DIRECTORY makes this open fail then.
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

ExtractionFolder::~ExtractionFolder() {
  // AT_FDCWD is negative, so the default is never closed.
  if (fd_ >= 0) close(fd_);
}

Status ExtractionFolder::open(const std::string& folder) {
  if (folder.empty()) return Status::OK();
  fd_ = openFolderMade(folder);
  if (fd_ < 0) {
    return Status::notFound("Cannot create folder " + folder, std::strerror(errno));
  }
  return Status::OK();
}

MemberPlace placeMember(const Member& member, const std::string& name,
                        const ExtractSettings& settings, int root, FolderEntries& folders,
                        OutputFile& file, Listener* listener, int64_t* notRestored) {
  auto refused = [&](Listener::Outcome outcome, int error) {
    (*notRestored)++;
    listener->memberNotRestored(outcome, error);
    return MemberPlace::kNotRestored;
  };
  if (hasParentComponent(name.c_str())) return refused(Listener::Outcome::kParentComponent, 0);
  if (member.kind == MemberType::kFolder) {
    switch (folders.make(name, settings.makeFolders)) {
      case OutputFile::Result::kOk:
        if (settings.restoreAttributes && member.hasAttributes) {
          // The mode goes in unmasked, with the mask beside it, because remember() looks at the
          // stored sticky bit before masking.
          folders.remember(name, member.mode, settings.modeMask, member.modifiedTime,
                           member.modifiedNanoseconds);
        }
        return MemberPlace::kFolder;
      case OutputFile::Result::kThroughLink:
        return refused(Listener::Outcome::kThroughLink, 0);
      // Unlike a file's, a folder's kExists counts as not restored: something other than a folder
      // has the name.
      case OutputFile::Result::kExists:
      case OutputFile::Result::kMissingFolder:
      case OutputFile::Result::kCannotCreate:
        break;
    }
    return refused(Listener::Outcome::kCannotCreate, errno);
  }
  // Must come before create(), which announces the temporary name.
  file.announceTo(settings.temporaryFiles);
  switch (file.create(name, /*confined=*/true, settings.replace, root, settings.makeFolders)) {
    case OutputFile::Result::kOk:
      // create() clears the link flag and attributes, so both are set only after it succeeds.
      if (member.kind == MemberType::kLink) file.makeLink();
      if (settings.restoreAttributes && member.hasAttributes) {
        file.setAttributes(member.mode & settings.modeMask, member.modifiedTime,
                           member.modifiedNanoseconds);
      }
      return MemberPlace::kFile;
    case OutputFile::Result::kExists:
      // Neither counted nor told to the listener here; the caller has to act on it.
      return MemberPlace::kExists;
    case OutputFile::Result::kThroughLink:
      return refused(Listener::Outcome::kThroughLink, 0);
    case OutputFile::Result::kMissingFolder:
    case OutputFile::Result::kCannotCreate:
      break;
  }
  return refused(Listener::Outcome::kCannotCreate, errno);
}

namespace {

// The process's umask, read without changing it (other threads may be
// creating files); where /proc does not tell, by setting it back at once.
uint32_t currentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(f);
    if (found) return mask;
  }
  // umask can only be read by setting it, so the old value is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

inline namespace KELVRA_ABI_NAMESPACE {

uint32_t extractionModeMask(bool allPermissions) {
  if (allPermissions) return 07777;
  // Drops the setuid, setgid and sticky bits. Root keeps all of 0777; for others a umask of 022
  // leaves 0755.
  return geteuid() == 0 ? 0777 : (0777 & ~currentUmask());
}

}  // namespace KELVRA_ABI_NAMESPACE

}  // namespace kelvra
