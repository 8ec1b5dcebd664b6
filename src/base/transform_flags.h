// The word transform's per-member switches (TransformState::memberFlags).
//
// The file-type probe chooses them for each member; the compression driver
// records them in the member's transform mode byte so that extraction sets
// the very same switches.
#pragma once

namespace kelvra {

// Words found in the dictionary become codewords; bytes 128..255 are escaped.
inline constexpr int MODE_WORDS = 0x200;
// The member takes the text path (words, capital flags, control codes).
inline constexpr int MODE_TEXT = 0x100;
// Line breaks inside running text are coded as spaces plus a side decision.
inline constexpr int MODE_LINEBREAKS = 0x80;
// The line-start space swap of the input reader is applied.
inline constexpr int MODE_INDENT = 0x40;
// Punctuation spacing codes; byte 8 is escaped.
inline constexpr int MODE_PUNCT = 0x20;
// A word not in the dictionary may be split at a dictionary prefix/suffix.
inline constexpr int MODE_SPLIT = 0x08;
// Capital flags are used; set exactly when MODE_TEXT is set.
inline constexpr int MODE_CAPITALS = 0x04;

inline constexpr int DEFAULT_TRANSFORM_FLAGS = 0x3AC;

}  // namespace kelvra
