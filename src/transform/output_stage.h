// Output stage of the decompression driver: every decoded plain byte of a
// member passes through here on its way to the member's sink.
//
// It holds back each space until the next byte is known, so that the
// line-break model can say whether the space stood for a line break, and
// its writer undoes the line-start space swap. It also decides when the
// member's output is complete. Its fields are TransformState::output.
#pragma once

#include "transform/coded_bytes.h"
#include "transform/transform_state.h"

namespace kelvra {

// Starts the stage for a member of `length` bytes written to sink.
void startOutputStage(TransformState& t, OutputSink* sink, int length, int flags);

// True when the member's output is complete. A held space right after a
// line feed under MODE_INDENT is not counted: the writer will drop it.
bool outputComplete(const TransformState& t);

// The next coded byte, untraded under MODE_TEXT, or -1 when the output is
// complete (or the decoder has met a fault) and nothing more may be taken.
int takeByte(CodedByteSource& in);

// Gives a plain byte (or -1 at the member's end) to the stage.
void outputByte(TransformState& t, int z);

// Writes a held space as a space, with no line-break decision.
void flushHeldSpace(TransformState& t);

// Drops a held space, if any.
void discardHeldSpace(TransformState& t);

// The writer: passes a byte to the sink, undoing the line-start swap.
void writeByte(TransformState& t, int b);

}  // namespace kelvra
