// State the compression and decompression drivers carry from one member to
// the next: the previous member's transform flags, which decide whether the
// next transform mode byte is traded.
#pragma once

namespace kelvra {

struct DriverState {
  int previousFlags = 0x3AC;
};

extern DriverState driverState;

// Back to the start of a run: previous flags 0x3AC, the transform flags in
// codingState to the defaults, and every per-member field of both drivers
// cleared.
void resetDriverState();

// Builds a member's transform mode byte from its flags, and the flags from
// such a byte (defaults for the bits the byte does not carry).
int modeByteForFlags(int flags);
int flagsForModeByte(int mode);

}  // namespace kelvra
