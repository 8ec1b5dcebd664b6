// Compression driver: codes one member of an archive.
//
// It codes the member's transform mode byte, then either the raw bytes
// (binary member) or the word transform of the text: words through the
// word encoder, escapes for special bytes, punctuation spacing codes, and
// line breaks inside running text as spaces with the decision sent to the
// side coder. Every produced byte is coded at once; nothing is buffered
// beyond one word. The decompression driver mirrors every decision.
#pragma once

#include "predictor/predictor.h"
#include "transform/byte_io.h"
#include "transform/coded_bytes.h"

namespace kelvra {

// Codes `length` (> 0) bytes of in with the probe's flags through the
// predictor; reports progress to t.progress when set.
void compressMember(TransformState& t, Predictor& predictor, InputSource& in, int length,
                    int flags);

// The same onto any sink of coded bytes.
void compressMemberTo(CodedByteSink& out, InputSource& in, int length, int flags);

}  // namespace kelvra
