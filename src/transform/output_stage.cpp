/*
 * Passes a member's decoded bytes to its sink, with each space kept back until outputByte sees
 * what follows. startOutputStage must run first, since it clears the state left by the previous
 * member. Bytes go out through writeByte, whose callers then raise count; outputComplete compares
 * that count with target, and takeByte uses the answer to stop reading.
 */
#include "transform/output_stage.h"

#include "base/transform_flags.h"
#include "transform/code_tables.h"
#include "transform/line_break_model.h"

namespace kelvra {

void startOutputStage(TransformState& t, OutputSink* sink, int length, int flags) {
  OutputStage& st = t.output;
  st = OutputStage();
  st.sink = sink;
  st.flags = flags;
  st.target = length;
}

bool outputComplete(const TransformState& t) {
  const OutputStage& st = t.output;
  // A held space already counts as output: with target 5, count 4 and a space held, 4 + 1 reaches
  // 5 and no further byte is taken.
  bool heldCounts = st.held >= 0 && !((st.flags & MODE_INDENT) && st.last == 10);
  return st.count + (heldCounts ? 1 : 0) >= st.target;
}

int takeByte(CodedByteSource& in) {
  if (outputComplete(*in.t) || in.fault() != Fault::kNone) return -1;
  int v = in.get();
  if (in.t->output.flags & MODE_TEXT) v = tradeControl(v);
  return v;
}

void writeByte(TransformState& t, int b) {
  OutputStage& st = t.output;
  // Callers add one to count per call, but after a line feed the sink may get no byte or two, so
  // target shifts by one to match.
  if (!(st.flags & MODE_INDENT) || st.last != 10) {
    st.sink->put(b);
  } else if (b == 32) {
    st.target++;  // the reader had inserted this space
  } else {
    st.sink->put(32);  // the reader had dropped a space here
    st.sink->put(b);
    st.target--;
  }
  st.last = b;
}

void flushHeldSpace(TransformState& t) {
  OutputStage& st = t.output;
  if (st.held < 0) return;
  writeByte(t, 32);
  st.count++;
  st.held = -1;
}

void discardHeldSpace(TransformState& t) { t.output.held = -1; }

void outputByte(TransformState& t, int z) {
  OutputStage& st = t.output;
  if (st.held >= 0) {
    int decision = -1;
    if (st.flags & MODE_LINEBREAKS) {
      if (st.modelNeedsReset) {
        t.lineBreaks.reset();
        st.modelNeedsReset = false;
      }
      decision = t.lineBreaks.decode(t.sideDecoder, t.coding.fileLength(), st.prev, z,
                                     st.count - st.lineStart);
      if (t.sideDecoder.damaged()) noteFault(&t.fault, Fault::kDamagedSideStream);
    }
    if (decision == 10) {
      if (st.direction == LineBreakDirection::kUndecided) {
        st.direction = t.sideDecoder.decodeDirection();
      }
      if (t.sideDecoder.damaged()) noteFault(&t.fault, Fault::kDamagedSideStream);
      if (st.direction == LineBreakDirection::kCrLf) {
        writeByte(t, 13);
        st.count++;
        st.prev = 13;
      }
      st.lineStart = st.count;
      writeByte(t, 10);
    } else {
      writeByte(t, 32);
    }
    st.count++;
    if (z == 32) {
      st.prev = st.last;
      return;  // the new space is held in its place
    }
    st.held = -1;
  } else if (z == 32) {
    st.held = 32;
    return;
  }
  if (z == 10) st.lineStart = st.count;
  st.prev = z;
  // The end mark -1 settles a held space but is not itself written.
  if (z != -1) {
    writeByte(t, z);
    st.count++;
  }
}

}  // namespace kelvra
