/*
 * Decodes one member: the mode byte gives the flags, the flags give the escape table, and the
 * output stage is set up before the first data byte is taken. The loop then runs until takeByte
 * gives a negative value, writing bytes directly for a binary member and passing them to the word
 * decoder otherwise.
 */
#include "transform/decompress_driver.h"

#include <cmath>

#include "base/build_setting.h"
#include "base/transform_flags.h"
#include "transform/code_tables.h"
#include "transform/mode_byte.h"
#include "transform/output_stage.h"
#include "transform/word_decoder.h"

namespace kelvra {

Fault decompressMemberFrom(CodedByteSource& in, OutputSink& out, int length) {
  TransformState& t = *in.t;
  int mode = in.get();
  // Needs the flags of the member before, so it must run before previousFlags is overwritten
  // below.
  if (t.previousFlags & MODE_TEXT) mode = tradeControl(mode);
  const int flags = flagsForModeByte(mode);
  t.memberFlags = flags;
  buildCodeTables(t.escapeSet, flags);
  t.previousFlags = flags;
  if (kIsKelvraCC) in.memberStart(flags);

  startOutputStage(t, &out, length, flags);
  const bool binary = !(flags & (MODE_TEXT | MODE_WORDS));
  resetCapitalStates(t);
  int x = takeByte(in);
  Progress* progress = t.progress;
  if (progress != nullptr) progress->progressBegin();
  // Rounded up, so the modulus below is at least 1 for a length above 0: 2500 bytes give 3.
  const int step = static_cast<int>(std::ceil(length / 1000.0));
  OutputStage& st = t.output;
  while (x >= 0) {
    if (st.count % step == 0) {
      if (progress != nullptr) {
        progress->progress(st.count, length);
        if (progress->stopped()) return Fault::kStopped;
      }
    }
    if (binary) {
      writeByte(t, x);
      st.count++;
    } else {
      decodeSymbol(in, x);
    }
    x = takeByte(in);
  }
  // Leaving the loop does not prove success, so the source's fault is returned before the closing
  // -1 goes out.
  const Fault fault = in.fault();
  if (fault != Fault::kNone) return fault;
  outputByte(t, -1);
  if (t.fault != Fault::kNone) return t.fault;
  if (progress != nullptr) progress->progressEnd();
  return Fault::kNone;
}

Fault decompressMember(TransformState& t, Predictor& predictor, OutputSink& out, int length) {
  CodedByteSource in;
  in.t = &t;
  in.predictor = &predictor;
  return decompressMemberFrom(in, out, length);
}

}  // namespace kelvra
