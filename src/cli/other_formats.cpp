#include "cli/other_formats.h"

#include <cstring>

#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// A format told by the bytes at `offset`: who made the file and the
// command that reads it.
struct OtherFormat {
  const char* magic;
  size_t magicBytes;
  size_t offset;
  const char* maker;
  const char* reader;
};

const OtherFormat kFormats[] = {
    {"\xFD\x37\x7A\x58\x5A\x00", 6, 0, "xz", "xz -d"},
    {"\x28\xB5\x2F\xFD", 4, 0, "zstd", "zstd -d"},
    {"\x1F\x8B", 2, 0, "gzip", "gzip -d"},
    {"BZh", 3, 0, "bzip2", "bzip2 -d"},
    {"7z\xBC\xAF\x27\x1C", 6, 0, "7-Zip", "7z x"},
    // zpaq: the locator tag of a journaling archive, or a block of the
    // streaming format.
    {"7kSt\xA0\x31\x83\xD3\x8C\xB2\x28\xB0\xD3", 13, 0, "zpaq", "zpaq x"},
    {"zPQ", 3, 0, "zpaq", "zpaq x"},
};

// A POSIX tar archive: "ustar" in its first header.
constexpr size_t kTarMagicAt = 257;

}  // namespace

std::string otherFormatNote(const uint8_t* head, size_t n, const std::string& name) {
  for (const OtherFormat& f : kFormats) {
    if (n >= f.offset + f.magicBytes && std::memcmp(head + f.offset, f.magic, f.magicBytes) == 0) {
      return ": " + name + " was made by " + f.maker + "; use " + f.reader + " to read it";
    }
  }
  if (n >= kTarMagicAt + 5 && std::memcmp(head + kTarMagicAt, "ustar", 5) == 0) {
    // What tar -caf x.tar.kel writes: tar knows no .kel, so it packs nothing.
    return ": " + name +
           " is a tar archive, not compressed (tar -a does not know .kel: pack with tar -I " +
           variantName() + " -cf); use tar -xf to read it";
  }
  return "";
}

}  // namespace kelvra
