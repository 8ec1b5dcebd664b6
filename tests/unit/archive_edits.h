// Archives edited by hand, as tests need them: with the check record made
// anew after an edit of the header line or member list, or brought to the
// plain format (no option of this build, no check record).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/format.h"

namespace kelvra {
namespace testing_support {

// The archive with its check record made anew for its header line and
// member list as they now are (a test that edits them by hand as a writer
// would have written them); the streams stay as they are.
inline std::vector<uint8_t> resealed(const std::vector<uint8_t>& archive) {
  std::string a(archive.begin(), archive.end());
  const size_t recordAt = a.size() - 4 - CHECK_RECORD_BYTES;
  CheckRecord old;
  EXPECT_TRUE(
      old.decodeFrom(reinterpret_cast<const uint8_t*>(a.data()) + recordAt, CHECK_RECORD_BYTES)
          .ok());
  const size_t lineBytes = a.find("\r\n") + 2;
  const size_t headerBytes = a.find('\x1a') + 1;
  std::string record;
  CheckRecord::of(a.substr(0, headerBytes), lineBytes, old.mainBytes).encodeTo(&record);
  a.replace(recordAt, CHECK_RECORD_BYTES, record);
  return std::vector<uint8_t>(a.begin(), a.end());
}

// The archive as the plain format has it: without the options this build
// adds after the coder's (" -c" to the end of the line) and without the
// check record.
inline std::vector<uint8_t> plainFormatOf(const std::vector<uint8_t>& archive) {
  std::string a(archive.begin(), archive.end());
  const size_t n = archive.size();
  const uint32_t stored =
      (static_cast<uint32_t>(archive[n - 4]) | static_cast<uint32_t>(archive[n - 3]) << 8 |
       static_cast<uint32_t>(archive[n - 2]) << 16 | static_cast<uint32_t>(archive[n - 1]) << 24) -
      static_cast<uint32_t>(CHECK_RECORD_BYTES);
  a.erase(a.size() - 4 - CHECK_RECORD_BYTES);
  for (int i = 0; i < 4; i++) a.push_back(static_cast<char>(stored >> (8 * i)));
  const size_t end = a.find("\r\n");
  const size_t c = a.find(" -c");
  if (c < end) a.erase(c, end - c);
  return std::vector<uint8_t>(a.begin(), a.end());
}

}  // namespace testing_support
}  // namespace kelvra
