// TransformState: everything the word transform of one coder carries.
//
// The compression and decompression drivers, the word encoder and decoder,
// the output stage, the line-break model and the side coder all work on one
// TransformState, which a coder owns next to its CodingState and Predictor:
// the previous member's flags, the escape set of the member being coded,
// the output stage and capital states of the decoder, the line-break counts,
// the side coder, and the word list (shared, read-only).
#pragma once

#include <cstdint>
#include <string>

#include "base/coding_state.h"
#include "base/crc32.h"
#include "base/fault.h"
#include "base/transform_flags.h"
#include "transform/dictionary.h"
#include "transform/line_break_model.h"
#include "transform/side_coder.h"

namespace kelvra {

class SinkWriter;

// Where a member's plain bytes go when decoding: a writer, or nowhere (a
// member that cannot be created is decoded all the same, to stay in step).
struct OutputSink {
  SinkWriter* writer = nullptr;
  int64_t written = 0;
  Crc32 crc;  // of every byte put

  void put(int c);
};

// Output stage of the decompression driver: every decoded plain byte of a
// member passes through here on its way to the member's sink.
struct OutputStage {
  OutputSink* sink = nullptr;
  int flags = 0;       // the member's transform flags
  int held = -1;       // -1 nothing held, else 32
  int prev = 0;        // the line-break model's byte before a gap
  int last = -1;       // last byte given to the writer; -1 none
  int count = 0;       // bytes processed by the writer
  int target = 0;      // member length, adjusted for swapped spaces
  int lineStart = -1;  // count just before the last line feed
  LineBreakDirection direction = LineBreakDirection::kUndecided;
  bool modelNeedsReset = true;
};

// What a coder tells of its work as it goes, and how it is asked to stop:
// the one way between the coders and whoever watches a run (the public
// Listener of a run in the caller's thread, a worker's count of its block).
// Called in the thread that codes, at each member's start and end and at a
// fixed step of its bytes, never per byte.
class Progress {
 public:
  virtual ~Progress() = default;
  // A member of `length` listed bytes is about to be coded or decoded.
  virtual void memberBegin(const std::string& name, int64_t length) { (void)name, (void)length; }
  // Its bytes: begin, done of the total the driver reads, end.
  virtual void progressBegin() {}
  virtual void progress(int64_t done, int64_t total) { (void)done, (void)total; }
  virtual void progressEnd() {}
  // A member was coded into this many bytes of the main and side streams.
  virtual void memberCoded(int64_t mainBytes, int64_t sideBytes) {
    (void)mainBytes, (void)sideBytes;
  }
  // Asked after every progress step: true stops the run there, the member
  // unfinished (Fault::kStopped: the decoder returns it, the encoder ends
  // its input and notes it in the TransformState).
  virtual bool stopped() { return false; }
};

struct TransformState {
  TransformState(CodingState& coding, const WordList& words);

  CodingState& coding;
  const WordList& words;
  Progress* progress = nullptr;

  // Word-transform switches of the member being coded.
  int memberFlags = DEFAULT_TRANSFORM_FLAGS;

  // The previous member's transform flags, which decide whether the next
  // transform mode byte is traded.
  int previousFlags = DEFAULT_TRANSFORM_FLAGS;

  // True for the input bytes that need the escape code under the flags of
  // the member being coded (see buildCodeTables).
  bool escapeSet[256];

  // Decoder side.
  OutputStage output;
  int firstCapitalPending = 0;
  int allCapitals = 0;

  LineBreakModel lineBreaks;

  SideEncoder sideEncoder;
  SideDecoder sideDecoder;

  // The first fault of the decoder side (a codeword naming no word, a
  // damaged side stream), or a stop either driver was asked for.
  Fault fault = Fault::kNone;
};

}  // namespace kelvra
