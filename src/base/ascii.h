// ASCII letter tests and case mapping, shared by the probe, the transform
// and the models. Only A-Z and a-z are letters, whatever the locale: the
// coded bytes depend on these answers, so <cctype> (which follows the C
// locale) is not used for them.
#pragma once

namespace kelvra {

constexpr bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(int c) { return isUpper(c) || isLower(c); }
// The lower-case form of an upper-case letter; any other value unchanged.
constexpr int toLower(int c) { return isUpper(c) ? c + ('a' - 'A') : c; }

}  // namespace kelvra
