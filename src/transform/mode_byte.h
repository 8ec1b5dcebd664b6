// The transform mode byte: the first coded byte of every member, which
// carries the member's transform flags so that extraction sets the very same
// switches.
#pragma once

namespace kelvra {

// Builds a member's transform mode byte from its flags, and the flags from
// such a byte (defaults for the bits the byte does not carry).
int modeByteForFlags(int flags);
int flagsForModeByte(int mode);

}  // namespace kelvra
