// Coder: everything one archive writer or reader codes with.
//
// The shared state (with the table memory), the word transform's state and
// the Predictor, made in that order and destroyed in reverse, so the tables
// go back to the memory they came from. Two Coders share nothing but the
// read-only word list.
#pragma once

#include <memory>

#include "archive/format/format.h"
#include "base/coding_state.h"
#include "predictor/predictor.h"
#include "transform/dictionary.h"
#include "transform/transform_state.h"

namespace kelvra {

struct Coder {
  Coder(const HeaderLine& settings, const WordList& words) : transform(state, words) {
    state.memLevel = settings.memLevel;
    state.x86Mode = settings.x86Mode;
    state.wOption = settings.wOption;
    state.iOption = settings.iOption;
    state.jOption = settings.jOption;
  }

  // Takes every model table; throws std::bad_alloc when it cannot. With
  // threads >= 2 the Predictor compresses in two threads.
  void startPredictor(int threads = 1) { predictor = std::make_unique<Predictor>(state, threads); }

  CodingState state;
  TransformState transform;
  std::unique_ptr<Predictor> predictor;
};

}  // namespace kelvra
