// The model set: every context model of the coder, one row each.
//
// A row names the model's class, its group (the models a thread of a
// pipelined compressor runs together) and the mixer inputs it appends per
// bit in a general member and in a fax image member. The order of the rows
// is the order in which the models step, and so the order of the mixer's
// inputs after the bias pairs: it is part of the coded format. Everything
// else is derived from here: the inputs per bit (the mixer's weight rows and
// its kernels' fixed lengths), the groups the Predictor steps, prefetches,
// settles and resets, which models a fax image member skips or adds, and
// the table memory of a level, the sum of the models' own tableBytes().
//
// A model is a class with a constructor (CodingState&, int memLevel), a
// step() that learns the bit just coded and appends its inputs, and a
// static tableBytes(int memLevel) of what it allocates; optionally
// prefetchContexts() and settle() at byte boundaries (see Predictor) and
// reset() for a member reset. A row with 0 general inputs is a model that
// exists only while a fax image member is coded; a row with 0 fax inputs is
// skipped in such a member.
//
// Adding a model: its class, its row here (and its header among the
// includes), and the pins, which every new input changes
// (tests/cli/archive_pins.py, tests/unit/coded_stream_pin_test.cpp). A test
// holds every model to the inputs of its row, another the table memory to
// the sum of the tableBytes().
#pragma once

#include "models/constant_input.h"
#include "models/fax_image_model.h"
#include "models/gapped_byte_model.h"
#include "models/order_n_model.h"
#include "models/quantised_model.h"
#include "models/record_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"
#include "predictor/match_model.h"
#include "predictor/model_group.h"

namespace kelvra {

template <class M, ModelGroup G, int INPUTS_, int FAX_INPUTS_>
struct ModelRow {
  using Model = M;
  static constexpr ModelGroup GROUP = G;
  static constexpr int INPUTS = INPUTS_;
  static constexpr int FAX_INPUTS = FAX_INPUTS_;
  // Made for a fax image member only (and released with the Predictor).
  static constexpr bool FAX_ONLY = INPUTS_ == 0;
  // Not run in a fax image member.
  static constexpr bool GENERAL_ONLY = FAX_INPUTS_ == 0;
};

template <class... Rows>
struct ModelRows {
  // Inputs the models append per bit, after the bias pairs.
  static constexpr int INPUTS = (Rows::INPUTS + ...);
  static constexpr int FAX_INPUTS = (Rows::FAX_INPUTS + ...);

  // f.template operator()<Row>() for every row, in order (at compile time).
  template <class F>
  static constexpr void forEachRow(F&& f) {
    (f.template operator()<Rows>(), ...);
  }
};

using ModelSet = ModelRows<
    //       model            group                inputs  fax image
    ModelRow<OrderNModel, ModelGroup::kOrder, 7, 6>,
    ModelRow<RecordModel, ModelGroup::kRecord, 11, 4>,
    ModelRow<SparseModel, ModelGroup::kRecord, 11, 11>,
    ModelRow<FaxImageModel, ModelGroup::kRecord, 0, 27>,
    ModelRow<ConstantInput, ModelGroup::kLater, 1, 0>,
    ModelRow<GappedByteModel, ModelGroup::kLater, 3, 0>,
    ModelRow<QuantisedModel, ModelGroup::kLater, 9, 0>,
    ModelRow<MatchModel, ModelGroup::kLater, 1, 0>, ModelRow<WordModel, ModelGroup::kLater, 12, 0>>;

// The pairs the mixer places itself before any model runs.
inline constexpr int BIAS_INPUTS = 10;

// Mixer inputs per bit: the bias pairs and every model's share (65 and 58).
inline constexpr int INPUTS_PER_BIT = BIAS_INPUTS + ModelSet::INPUTS;
inline constexpr int FAX_INPUTS_PER_BIT = BIAS_INPUTS + ModelSet::FAX_INPUTS;
// The most inputs the models of one bit append, in either kind of member.
inline constexpr int MAX_MODEL_INPUTS =
    ModelSet::INPUTS > ModelSet::FAX_INPUTS ? ModelSet::INPUTS : ModelSet::FAX_INPUTS;

}  // namespace kelvra
