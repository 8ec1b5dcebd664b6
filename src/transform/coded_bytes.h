// Where the word transform's coded bytes go to and come from.
//
// Normally that is the Predictor (encodeByte / decodeByte). A recording
// sink and a replaying source let the transform be checked byte for byte
// on its own, without the coder. Both carry the coder's TransformState.
#pragma once

#include <cstdint>
#include <vector>

#include "predictor/predictor.h"
#include "transform/transform_state.h"

namespace kelvra {

// Receives every byte the compression driver codes.
struct CodedByteSink {
  TransformState* t = nullptr;
  Predictor* predictor = nullptr;
  std::vector<uint8_t>* record = nullptr;  // when set, bytes are kept here instead

  void put(int v) {
    if (record != nullptr) {
      record->push_back(static_cast<uint8_t>(v));
    } else {
      predictor->encodeByte(v);
    }
  }
  void memberStart(int flags) {
    if (record == nullptr) predictor->memberStart(flags);
  }
};

// Supplies every byte the decompression driver decodes.
struct CodedByteSource {
  TransformState* t = nullptr;
  Predictor* predictor = nullptr;
  const std::vector<uint8_t>* replay = nullptr;  // when set, bytes come from here
  size_t next = 0;

  int get() {
    if (replay != nullptr) return next < replay->size() ? (*replay)[next++] : 0;
    return predictor->decodeByte();
  }
  void memberStart(int flags) {
    if (replay == nullptr) predictor->memberStart(flags);
  }
  // The first fault of the coder or of the transform, if any.
  Fault fault() const {
    if (predictor != nullptr && replay == nullptr && predictor->fault() != Fault::kNone) {
      return predictor->fault();
    }
    return t->fault;
  }
};

}  // namespace kelvra
