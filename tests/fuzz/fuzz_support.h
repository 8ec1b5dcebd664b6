// What the fuzz targets on the public API share: the shipped word list,
// loaded once per process.
#pragma once

#include <kelvra/kelvra.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef KELVRA_SOURCE_DIR
#error "KELVRA_SOURCE_DIR must name the source folder"
#endif

namespace kelvra_fuzz {

inline std::shared_ptr<const kelvra::Dictionary> shippedDictionary() {
  static const std::shared_ptr<const kelvra::Dictionary> dictionary = [] {
    std::shared_ptr<const kelvra::Dictionary> d;
    kelvra::Status s = kelvra::Dictionary::load(KELVRA_SOURCE_DIR "/data/kelvra.dic", &d);
    if (!s.ok()) {
      std::fprintf(stderr, "fuzz: %s\n", s.message().c_str());
      std::abort();
    }
    return d;
  }();
  return dictionary;
}

// Ends the run loudly: libFuzzer keeps the input that got here.
[[noreturn]] inline void fault(const char* what, const kelvra::Status& status = kelvra::Status()) {
  std::fprintf(stderr, "fuzz fault: %s%s%s\n", what, status.ok() ? "" : ": ",
               status.message().c_str());
  std::abort();
}

}  // namespace kelvra_fuzz
