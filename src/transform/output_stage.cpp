#include "transform/output_stage.h"

#include "base/coding_state.h"
#include "transform/code_tables.h"
#include "transform/line_break_model.h"
#include "transform/side_coder.h"
#include "base/transform_flags.h"

namespace kelvra {

OutputStage outputStage;

void startOutputStage(OutputSink* sink, int length, int flags) {
  OutputStage& st = outputStage;
  st = OutputStage();
  st.sink = sink;
  st.flags = flags;
  st.target = length;
}

bool outputComplete() {
  const OutputStage& st = outputStage;
  bool heldCounts = st.held >= 0 && !((st.flags & MODE_INDENT) && st.last == 10);
  return st.count + (heldCounts ? 1 : 0) >= st.target;
}

int takeByte(CodedByteSource& in) {
  if (outputComplete()) return -1;
  int v = in.get();
  if (outputStage.flags & MODE_TEXT) v = tradeControl(v);
  return v;
}

void writeByte(int b) {
  OutputStage& st = outputStage;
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

void flushHeldSpace() {
  OutputStage& st = outputStage;
  if (st.held < 0) return;
  writeByte(32);
  st.count++;
  st.held = -1;
}

void discardHeldSpace() { outputStage.held = -1; }

void outputByte(int z) {
  OutputStage& st = outputStage;
  if (st.held >= 0) {
    int decision = -1;
    if (st.flags & MODE_LINEBREAKS) {
      if (st.modelNeedsReset) {
        resetLineBreakCounts();
        st.modelNeedsReset = false;
      }
      decision = lineBreakDecode(st.prev, z, st.count - st.lineStart);
    }
    if (decision == 10) {
      if (st.direction == 0) st.direction = sideBitDecode();
      if (st.direction == 1) {
        writeByte(13);
        st.count++;
        st.prev = 13;
      }
      st.lineStart = st.count;
      writeByte(10);
    } else {
      writeByte(32);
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
  if (z != -1) {
    writeByte(z);
    st.count++;
  }
}

}  // namespace kelvra
