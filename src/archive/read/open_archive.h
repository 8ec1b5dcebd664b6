// OpenArchive: an archive open for reading, whichever its layout.
//
// ArchiveReader opens a plain archive as a PlainReader and a block
// container as a ContainerReader; each answers every call of the public
// reader in its own way, and ArchiveReader only passes the calls on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvra/kelvra.h"

namespace kelvra {

class OpenArchive {
 public:
  virtual ~OpenArchive() = default;

  virtual bool isContainer() const = 0;
  virtual const Options& options() const = 0;
  virtual const std::vector<Member>& members() const = 0;
  virtual int workers() const = 0;
  virtual bool workersLowered() const = 0;
  virtual const std::vector<std::string>& damage() const = 0;
  virtual Status damageStatus() const = 0;

  virtual Status extractNext(Sink* sink) = 0;
  // Members that cannot be restored are counted in *notRestored.
  virtual Status extractAll(const ExtractSettings& settings, int64_t* notRestored) = 0;
  virtual Status test() = 0;

  virtual int64_t archiveBytes() const = 0;
  virtual int64_t outputBytes() const = 0;
};

}  // namespace kelvra
