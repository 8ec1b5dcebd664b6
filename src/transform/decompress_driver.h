// Decompression driver: decodes one member of an archive.
//
// It decodes the member's transform mode byte, sets the member's transform
// flags from it, and then takes coded bytes until exactly the member's
// length has been written: the bytes themselves for a binary member, the
// word decoder's output for a text member.
#pragma once

#include "base/fault.h"
#include "predictor/predictor.h"
#include "transform/coded_bytes.h"

namespace kelvra {

// Writes `length` (> 0) bytes to out, decoded through the predictor;
// reports progress to t.progress when set. Returns the first fault met
// (the member is then incomplete) or Fault::kNone.
Fault decompressMember(TransformState& t, Predictor& predictor, OutputSink& out, int length);

// The same from any source of coded bytes.
Fault decompressMemberFrom(CodedByteSource& in, OutputSink& out, int length);

}  // namespace kelvra
