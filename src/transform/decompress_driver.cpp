#include "transform/decompress_driver.h"

#include <cmath>
#include <cstdio>

#include "base/build_setting.h"
#include "base/coding_state.h"
#include "transform/code_tables.h"
#include "transform/driver_state.h"
#include "transform/output_stage.h"
#include "base/transform_flags.h"
#include "transform/word_decoder.h"

namespace kelvra {

void decompressMemberFrom(CodedByteSource& in, OutputSink& out, int length) {
  int mode = in.get();
  if (driverState.previousFlags & MODE_TEXT) mode = tradeControl(mode);
  const int flags = flagsForModeByte(mode);
  codingState.transformFlags = flags;
  buildCodeTables(flags);
  driverState.previousFlags = flags;
  if (kIsKelvraCC) in.memberStart();

  startOutputStage(&out, length, flags);
  const bool binary = !(flags & (MODE_TEXT | MODE_WORDS));
  resetCapitalStates();
  int x = takeByte(in);
  std::printf("      ");
  const int step = static_cast<int>(std::ceil(length / 1000.0));
  OutputStage& st = outputStage;
  while (x >= 0) {
    if (st.count % step == 0) std::printf("\b\b\b\b\b\b%5.0f%%", 100.0 * st.count / length);
    if (binary) {
      writeByte(x);
      st.count++;
    } else {
      decodeSymbol(in, x);
    }
    x = takeByte(in);
  }
  outputByte(-1);
  std::printf("\b\b\b\b\b\b      \b\b\b\b\b\b");
}

void decompressMember(Predictor& predictor, OutputSink& out, int length) {
  CodedByteSource in;
  in.predictor = &predictor;
  decompressMemberFrom(in, out, length);
}

}  // namespace kelvra
