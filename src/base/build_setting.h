// The one build setting that separates the two programs built from this tree.
// CMake compiles every source twice: with KELVRA_CC=1 for KelvraCC and with
// KELVRA_CC=0 for Kelvra. Code that differs between them tests kIsKelvraCC,
// a compile-time constant, so each binary carries only its own behaviour.
#pragma once

#ifndef KELVRA_CC
#error "KELVRA_CC must be defined to 1 (KelvraCC) or 0 (Kelvra)"
#endif

#include <string>

namespace kelvra {

inline constexpr bool kIsKelvraCC = KELVRA_CC != 0;

// Program name as printed in banners and messages.
inline constexpr const char* kProgramName = kIsKelvraCC ? "KelvraCC" : "Kelvra";

// Archive magic: the first bytes of every archive this build writes.
inline constexpr const char* kArchiveMagic = kIsKelvraCC ? "KelvraCC44" : "Kelvra44";
inline constexpr int kArchiveMagicLength =
    static_cast<int>(std::char_traits<char>::length(kArchiveMagic));

}  // namespace kelvra
