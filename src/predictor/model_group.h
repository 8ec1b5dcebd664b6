// ModelGroup: the groups of the model set (see model_set.h), the models a
// thread of a pipelined compressor runs together.
#pragma once

namespace kelvra {

// The groups in their fixed order. Order-n draws from the generator at
// every bit; the later groups draw only at byte boundaries, when their
// counters settle, so a thread of their own can run them apart from it.
enum class ModelGroup { kOrder, kRecord, kLater };
inline constexpr int MODEL_GROUPS = 3;

}  // namespace kelvra
