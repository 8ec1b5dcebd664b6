/*
 * Counts and checksums a member's decoded bytes even without a writer, and gives a new state the
 * escape set for default flags.
 */
#include "transform/transform_state.h"

#include "base/byte_stream.h"
#include "transform/code_tables.h"

namespace kelvra {

void OutputSink::put(int c) {
  if (writer != nullptr) writer->put(c);
  crc.update(static_cast<uint8_t>(c));
  written++;
}

TransformState::TransformState(CodingState& codingState, const WordList& wordList)
    : coding(codingState), words(wordList) {
  buildCodeTables(escapeSet, DEFAULT_TRANSFORM_FLAGS);
}

}  // namespace kelvra
