// Process start-up: builds the process-wide tables every coding reads.
#pragma once

namespace kelvra {

// Reads the process clock into codingState.startTimeMs, resets the coding
// state (generator seeded, random tables and stretch table built), takes the
// mixer's memory the first time and puts the mixer and its second layer in
// their start-up state. Calling it again gives a fresh process state, so
// several codings can run in one process.
void startUp();

}  // namespace kelvra
