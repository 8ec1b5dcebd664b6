/*
 * Drives an order-n context model over a CodingState and checks what it leaves there: the number
 * of mixer inputs per bit, the context hashes, the scaling of its direct orders and the bytes it
 * allocates. Each test calls startCoding before it builds the model on that state, then feeds text
 * through codeText or codeByte. The snapshot tests save the model, code other data and restore,
 * then compare with a model that never saw that data, or with the memory counter.
 */
#include "models/order_n_model.h"

#include <gtest/gtest.h>

#include "base/table_memory.h"
#include "model_driver.h"

namespace kelvra {
namespace {

using namespace testing_support;

TEST(OrderNModel, InputsPerBit) {
  struct Case {
    int fileLength, inputs;
  } cases[] = {{1000, 7}, {513216, 6}};
  // The length passed to startCoding, not the text, decides the count: the same line gives 7
  // inputs on every bit for 1000 and 6 for 513216.
  for (const Case& c : cases) {
    CodingState s;
    startCoding(s, 0, c.fileLength);
    OrderNModel model(s, 0);
    std::vector<int> counts;
    codeText(s, model, "Some text, with spaces and a few words in it.\n", nullptr, &counts);
    for (int n : counts) ASSERT_EQ(n, c.inputs) << c.fileLength;
  }
}

// The order equal to the word length is marked with textMode in its hash.
TEST(OrderNModel, WordLengthOrderIsMarkedInText) {
  struct Case {
    int wordLength, textMode, markedOrder;  // 0: none
  } cases[] = {{0, 1, 0}, {3, 1, 3}, {3, 0, 0}, {10, 1, 10}, {11, 1, 0}};
  for (const Case& c : cases) {
    CodingState s;
    startCoding(s, 0);
    OrderNModel model(s, 0);
    // Eleven bytes, so each order up to 10 has a full context behind it.
    codeText(s, model, "abcdefghijk");
    uint32_t before[11];
    for (int i = 0; i <= 10; i++) before[i] = model.contextHash(i);
    codeByte(s, model, 'q', nullptr, nullptr, [&](int bit) {
      if (bit == 0) {
        s.wordLength = c.wordLength;
        s.textMode = c.textMode;
      }
    });
    const auto& rt = s.randomTable;
    EXPECT_EQ(model.contextHash(0), 0u);
    for (int i = 1; i <= 10; i++) {
      // Order i is built from the hash order i - 1 had before this byte, hence the copy in before.
      // With wordLength 3 in text, i = 3 takes rt[2][1] and the others rt[2][0]; lengths 0 and 11
      // fall outside orders 1 to 10 and mark none.
      uint32_t expected =
          (rt[0][uint8_t{'q'}] + rt[1][i] + rt[2][i == c.markedOrder ? 1 : 0]) ^ before[i - 1];
      EXPECT_EQ(model.contextHash(i), expected) << "order " << i << " wordLength " << c.wordLength;
    }
  }
}

// Text mode scales the two direct orders: x3.5 and x2 of the same counters.
TEST(OrderNModel, TextModeScalesLowOrders) {
  Trace plain, text;
  for (int mode = 0; mode < 2; mode++) {
    CodingState s;
    startCoding(s, 0);
    OrderNModel model(s, 0);
    codeText(s, model, sampleText(200, "abc", 7));
    s.inputCount = 10;
    s.advanceBit(0);
    // Set again after advanceBit, so that the direct orders' inputs land in slots 10 and 11, where
    // they are read below.
    s.inputCount = 10;
    s.textMode = mode;
    model.step();
    Trace& t = mode ? text : plain;
    for (int k = 10; k < 12; k++) {
      t.push_back(s.input0[k]);
      t.push_back(s.input1[k]);
    }
  }
  ASSERT_EQ(plain.size(), 4u);
  // Zero inputs would pass the scaling checks without showing anything.
  EXPECT_GT(plain[0] + plain[1], 0);
  EXPECT_GT(plain[2] + plain[3], 0);
  // Integer arithmetic rounds down: an input of 5 becomes 35 >> 1 = 17.
  for (size_t j = 0; j < 2; j++) EXPECT_EQ(text[j], (7 * plain[j]) >> 1);
  for (size_t j = 2; j < 4; j++) EXPECT_EQ(text[j], 2 * plain[j]);
}

// A restored snapshot brings back the counter tables with their pending
// locations, both direct arrays and the hashes: after restoring, the model
// continues exactly like one that never saw the later data.
TEST(OrderNModel, RestoredSnapshotContinuesLikeTheOriginal) {
  const std::string alphabet = "abcdefgh";
  const std::string a = sampleText(3000, alphabet, 1);
  const std::string x = sampleText(700, alphabet, 2);
  // Ends in the last ten bytes of a, so that the recent bytes match the original's when c begins;
  // ten is the highest order.
  const std::string b = sampleText(700, alphabet, 3) + a.substr(a.size() - 10);
  const std::string c = sampleText(400, alphabet, 4);

  CodingState s;
  startCoding(s, 0);
  OrderNModel model(s, 0);
  EXPECT_FALSE(model.hasSnapshot());
  codeText(s, model, a);
  model.takeSnapshot();
  EXPECT_TRUE(model.hasSnapshot());
  uint32_t saved[11];
  for (int i = 0; i <= 10; i++) saved[i] = model.contextHash(i);
  codeText(s, model, x);
  model.restoreSnapshot();
  for (int i = 0; i <= 10; i++) EXPECT_EQ(model.contextHash(i), saved[i]) << i;
  codeText(s, model, b);
  // A second restore from the same snapshot: the first must not have used it up.
  model.restoreSnapshot();
  // The generator belongs to the coding state, which has been through x and b. It is copied before
  // c is coded, so that both runs start c from the same point.
  LagRandom generator = s.rng;
  Trace restored;
  codeText(s, model, c, &restored);

  CodingState other;
  startCoding(other, 0);
  OrderNModel original(other, 0);
  codeText(other, original, a);
  other.rng = generator;
  Trace expected;
  codeText(other, original, c, &expected);
  EXPECT_EQ(restored, expected);
}

TEST(OrderNModel, SnapshotMemoryIsTakenOnceAndReleasedOnDrop) {
  CodingState s;
  startCoding(s, 0);
  size_t start = s.memory.allocatedBytes();
  OrderNModel model(s, 0);
  size_t modelBytes = s.memory.allocatedBytes() - start;
  model.takeSnapshot();
  // A full copy of the model's tables plus 44 bytes, which matches eleven 4-byte hashes. Taking a
  // snapshot again must reuse this memory.
  EXPECT_EQ(s.memory.allocatedBytes() - start, 2 * modelBytes + 44);
  model.takeSnapshot();
  EXPECT_EQ(s.memory.allocatedBytes() - start, 2 * modelBytes + 44);
  model.dropSnapshot();
  EXPECT_FALSE(model.hasSnapshot());
  EXPECT_EQ(s.memory.allocatedBytes() - start, modelBytes);
  model.restoreSnapshot();  // nothing to restore: no effect, no crash
}

}  // namespace
}  // namespace kelvra
