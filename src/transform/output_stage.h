// Output stage of the decompression driver: every decoded plain byte of a
// member passes through here on its way to the member's file.
//
// It holds back each space until the next byte is known, so that the
// line-break model can say whether the space stood for a line break, and
// its writer undoes the line-start space swap. It also decides when the
// member's output is complete.
#pragma once

#include "transform/byte_io.h"
#include "transform/coded_bytes.h"

namespace kelvra {

struct OutputStage {
  OutputSink* sink = nullptr;
  int flags = 0;        // the member's transform flags
  int held = -1;        // -1 nothing held, else 32
  int prev = 0;         // the line-break model's byte before a gap
  int last = -1;        // last byte given to the writer; -1 none
  int count = 0;        // bytes processed by the writer
  int target = 0;       // member length, adjusted for swapped spaces
  int lineStart = -1;   // count just before the last line feed
  int direction = 0;    // 0 undecided, 1 CR LF, 2 LF
  bool modelNeedsReset = true;
};

extern OutputStage outputStage;

// Starts the stage for a member of `length` bytes written to sink.
void startOutputStage(OutputSink* sink, int length, int flags);

// True when the member's output is complete. A held space right after a
// line feed under MODE_INDENT is not counted: the writer will drop it.
bool outputComplete();

// The next coded byte, untraded under MODE_TEXT, or -1 when the output is
// complete and nothing more may be taken.
int takeByte(CodedByteSource& in);

// Gives a plain byte (or -1 at the member's end) to the stage.
void outputByte(int z);

// Writes a held space as a space, with no line-break decision.
void flushHeldSpace();

// Drops a held space, if any.
void discardHeldSpace();

// The writer: passes a byte to the sink, undoing the line-start swap.
void writeByte(int b);

}  // namespace kelvra
