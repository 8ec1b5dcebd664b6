// Per-member settings both runs give the coder before each member.
#pragma once

#include <cstdint>

namespace kelvra {

// Member lengths of a few well-known files carry their own refinement
// balance; any other length gets 28 with the x86 filter, else 16.
int defaultSseWeight(int64_t length);

// Sets codingState.fileLength and sseWeight (-w when given) for a member.
void setMemberFields(int64_t length);

// The members whose data is filtered before coding.
bool usesX86Filter(int64_t length);

}  // namespace kelvra
