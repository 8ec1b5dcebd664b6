/*
 * Feeds fixed byte strings to context models one bit at a time and checks the input pairs they
 * append, or the hashes and lengths they hold afterwards. A test starts a CodingState, builds the
 * model on that same state and passes both to codeText, which advances the state before each model
 * step. Some checks hold for a whole family of models, while others pin the history of WordModel
 * and RecordModel to worked values. The distance bucket check needs no state, since it calls a
 * static function.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "model_driver.h"
#include "models/constant_input.h"
#include "models/fax_image_model.h"
#include "models/gapped_byte_model.h"
#include "models/order_n_model.h"
#include "models/quantised_model.h"
#include "models/record_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"
#include "predictor/match_model.h"
#include "predictor/model_set.h"

namespace kelvra {
namespace {

using namespace testing_support;

// Passed to setMemberLength as the member's length, this value selects the fax image case.
constexpr int IMAGE_FILE = 513216;

// Text that turns textMode on after a few spaces, then bytes of every value.
std::string mixedData() {
  std::string s = "The quick brown fox jumps over the lazy dog; 12 + 30 = 42.\n";
  // 37 is odd, so i * 37 modulo 256 hits every byte value exactly once, in the scattered order 0,
  // 37, 74 and so on.
  for (int i = 0; i < 256; i++) s.push_back(static_cast<char>((i * 37) & 255));
  s += "and once more some text after binary data, with words.";
  return s;
}

template <class Model>
void expectInputsPerBit(int fileLength, int expected, const char* name) {
  CodingState s;
  startCoding(s, 0, fileLength);
  Model model(s, 0);
  std::vector<int> counts;
  codeText(s, model, mixedData(), nullptr, &counts);
  for (size_t i = 0; i < counts.size(); i++) {
    // counts holds one entry per bit, eight per byte. A failed ASSERT leaves only this helper, so
    // the remaining rows are still checked.
    ASSERT_EQ(counts[i], expected) << name << " fileLength " << fileLength << " bit " << i;
  }
}

// Every model appends, at every bit, the inputs its row of the model set
// declares, in a general member and in a fax image member.
TEST(Models, InputsPerBitAreThoseOfTheModelSet) {
  ModelSet::forEachRow([]<class Row>() {
    using Model = typename Row::Model;
    const char* name = typeid(Model).name();
    // The row type is a template parameter, so the branch not taken is never instantiated for that
    // row.
    if constexpr (!Row::FAX_ONLY) expectInputsPerBit<Model>(1000, Row::INPUTS, name);
    if constexpr (!Row::GENERAL_ONLY) expectInputsPerBit<Model>(IMAGE_FILE, Row::FAX_INPUTS, name);
  });
  // The totals are literals, so a changed total fails here even when every model agrees with its
  // own row.
  EXPECT_EQ(INPUTS_PER_BIT, 65);
  EXPECT_EQ(FAX_INPUTS_PER_BIT, 58);
}

// A model after reset behaves exactly like a newly built one.
template <class Model>
void expectResetLikeNew(const char* name) {
  // The two texts differ, so anything the model still remembers from the first can show up in the
  // trace of the second.
  const std::string first = mixedData() + sampleText(500, "abc d\n", 9);
  const std::string second = sampleText(300, "xyz ab.\n", 5) + mixedData();
  CodingState s;
  startCoding(s, 0);
  Model used(s, 0);
  codeText(s, used, first);
  restartCoding(s, 0);
  used.reset();
  // RecordModel::reset leaves the detected lengths alone, so they need their own call before the
  // model can match a new one.
  if constexpr (std::is_same_v<Model, RecordModel>) used.resetLengths();
  Trace afterReset;
  codeText(s, used, second, &afterReset);

  CodingState freshState;
  startCoding(freshState, 0);
  Model fresh(freshState, 0);
  Trace expected;
  codeText(freshState, fresh, second, &expected);
  EXPECT_EQ(afterReset, expected) << name;
}

TEST(Models, ResetGivesTheStateOfANewModel) {
  expectResetLikeNew<OrderNModel>("order-n");
  expectResetLikeNew<WordModel>("word");
  expectResetLikeNew<RecordModel>("record");
  expectResetLikeNew<SparseModel>("sparse");
  expectResetLikeNew<GappedByteModel>("gapped");
  expectResetLikeNew<QuantisedModel>("quantised");
}

TEST(WordModel, WordAndTokenHistory) {
  CodingState s;
  startCoding(s, 0);
  WordModel model(s, 0);
  codeText(s, model, "the");
  const auto& rt = s.randomTable;
  // Hash of a word holding just "t", written out from the random table. It is compared below with
  // a hash made on another CodingState, so both states need equal table entries.
  uint32_t t1 = rt[1][uint8_t{'t'}] + rt[2][0] + rt[0][0];
  EXPECT_EQ(s.wordLength, 3);
  EXPECT_EQ(s.tokenLength, 3);
  uint32_t the = model.wordHash(0);
  uint32_t theToken = model.tokenHash(0);
  EXPECT_NE(the, 0u);

  // The blank closes word and token alike: both hashes move from slot 0 to slot 1, and slot 0 and
  // the lengths return to 0.
  codeText(s, model, " ");
  EXPECT_EQ(model.wordHash(0), 0u);
  EXPECT_EQ(model.wordHash(1), the);
  EXPECT_EQ(model.tokenHash(0), 0u);
  EXPECT_EQ(model.tokenHash(1), theToken);
  EXPECT_EQ(s.wordLength, 0);
  EXPECT_EQ(s.tokenLength, 0);

  codeText(s, model, "cat");
  uint32_t cat = model.wordHash(0);
  EXPECT_NE(cat, the);

  codeText(s, model, ".");  // ends the word, not the token
  EXPECT_EQ(model.wordHash(0), 0u);
  EXPECT_EQ(model.wordHash(1), cat);
  EXPECT_EQ(model.wordHash(2), the);
  EXPECT_EQ(s.tokenLength, 4);
  uint32_t catToken = model.tokenHash(0);

  // The full stop already closed "cat", so this blank shifts an empty word in and the slots read
  // 0, 0, cat, the. The token "cat." closes only now, hence its length of 4 above.
  codeText(s, model, " ");
  EXPECT_EQ(model.wordHash(0), 0u);
  EXPECT_EQ(model.wordHash(1), 0u);
  EXPECT_EQ(model.wordHash(2), cat);
  EXPECT_EQ(model.wordHash(3), the);
  EXPECT_EQ(model.tokenHash(1), catToken);
  EXPECT_EQ(model.tokenHash(2), theToken);

  codeText(s, model, " ");  // a second blank shifts words again, tokens not
  EXPECT_EQ(model.wordHash(3), cat);
  EXPECT_EQ(model.tokenHash(1), catToken);
  EXPECT_EQ(s.tokenLength, 0);

  // Case folds for words, not for tokens; the first letter's hash in full.
  CodingState other;
  startCoding(other, 0);
  WordModel upper(other, 0);
  codeText(other, upper, "T");
  EXPECT_EQ(upper.wordHash(0), t1);
  // Continues the word begun by "T", giving "The", whose word hash must equal that of "the".
  codeText(other, upper, "he");
  EXPECT_EQ(upper.wordHash(0), the);
  EXPECT_NE(upper.tokenHash(0), theToken);
}

TEST(WordModel, TwelfthInputIsEmptyOutsideText) {
  CodingState s;
  startCoding(s, 0);
  WordModel model(s, 0);
  std::string data;
  // 7 is odd, so the first 256 bytes cover every value once and the last 44 repeat the start of
  // the sequence.
  for (int i = 0; i < 300; i++) data.push_back(static_cast<char>((i * 7) & 255));
  Trace trace;
  codeText(s, model, data, &trace);
  ASSERT_EQ(s.textMode, 0);
  // Twelve pairs per bit make 24 trace entries, so the twelfth pair sits at offsets 22 and 23.
  ASSERT_EQ(trace.size() % 24, 0u);
  bool someEvidence = false;
  for (size_t bit = 0; bit < trace.size() / 24; bit++) {
    EXPECT_EQ(trace[bit * 24 + 22], 0);
    EXPECT_EQ(trace[bit * 24 + 23], 0);
    someEvidence = someEvidence || trace[bit * 24] + trace[bit * 24 + 1] > 0;
  }
  // Without this, a model that appended nothing but zeros would pass the loop above.
  EXPECT_TRUE(someEvidence);
}

// Each row gives the positions of 'x' and the state expected right after the last one. In the
// first two rows, one more gap of 40 turns candidate 40 and record 3 into candidate 3 and record
// 40: the two lengths change places. The gaps behave alike: a first gap of 7 lands in gapNew, and
// seeing it again moves it to gapRepeat while the old 3 goes to gapNew.
TEST(RecordModel, LengthDetection) {
  struct Case {
    std::vector<int> positions;  // of byte 'x'; every other byte is 0
    int lenCandidate, countCandidate, lenRecord, countRecord, gapNew, gapRepeat;
  } cases[] = {
      {{10, 50, 90, 130}, 40, 0, 3, 0, 3, 40}, {{10, 50, 90, 130, 170}, 3, 0, 40, 1, 3, 40},
      {{5, 12, 21, 28}, 2, 0, 3, 0, 7, 3},  // gaps 7, 9, 7
      {{5, 12, 19}, 2, 0, 3, 0, 3, 7},      // gap 7 seen twice
      {{1, 3, 5, 7, 9}, 2, 0, 3, 0, 2, 3},  // gaps of 2 and less change nothing
  };
  for (const Case& c : cases) {
    CodingState s;
    startCoding(s, 0);
    RecordModel model(s, 0);
    // The string ends at the last 'x', so no later byte can alter the state being checked.
    // Positions must therefore be in ascending order.
    std::string data(static_cast<size_t>(c.positions.back() + 1), '\0');
    for (int p : c.positions) data[static_cast<size_t>(p)] = 'x';
    codeText(s, model, data);
    EXPECT_EQ(model.lenCandidate(), c.lenCandidate) << c.positions.size();
    EXPECT_EQ(model.countCandidate(), c.countCandidate) << c.positions.size();
    EXPECT_EQ(model.lenRecord(), c.lenRecord) << c.positions.size();
    EXPECT_EQ(model.countRecord(), c.countRecord) << c.positions.size();
    EXPECT_EQ(model.gapNew(), c.gapNew) << c.positions.size();
    EXPECT_EQ(model.gapRepeat(), c.gapRepeat) << c.positions.size();
  }
}

TEST(RecordModel, ResetKeepsLengthsUntilResetLengths) {
  CodingState s;
  startCoding(s, 0);
  RecordModel model(s, 0);
  const std::string row = sampleText(40, "abcdefghijklmnopqrstuvwxyz", 3);
  for (int i = 0; i < 8; i++) codeText(s, model, row);
  // 40 differs from the starting value 3, which is what lets the check after reset tell a kept
  // length from a cleared one.
  ASSERT_EQ(model.lenRecord(), 40);
  model.reset();
  EXPECT_EQ(model.lenRecord(), 40);
  model.resetLengths();
  EXPECT_EQ(model.lenCandidate(), 2);
  EXPECT_EQ(model.countCandidate(), 0);
  EXPECT_EQ(model.lenRecord(), 3);
  EXPECT_EQ(model.countRecord(), 0);
  EXPECT_EQ(model.gapNew(), 2);
  EXPECT_EQ(model.gapRepeat(), 3);
}

// The distances sit at bucket edges: 32 and 35 share bucket 8 while 36 opens 9, and 191 is the end
// of 18. From 192 on the bucket is 19, even for 100000.
TEST(SparseModel, DistanceBuckets) {
  struct Case {
    int distance, bucket;
  } cases[] = {{0, 0}, {3, 0}, {32, 8}, {35, 8}, {36, 9}, {191, 18}, {192, 19}, {100000, 19}};
  for (const Case& c : cases)
    EXPECT_EQ(SparseModel::distanceBucket(c.distance), c.bucket) << c.distance;
}

}  // namespace
}  // namespace kelvra
