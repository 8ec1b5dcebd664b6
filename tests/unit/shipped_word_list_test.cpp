// The shipped word list decides which files get word replacement: ordinary
// English prose must, binary data must not.
#include <gtest/gtest.h>

#include <string>

#include "archive/engine/dictionary_rep.h"
#include "base/byte_stream.h"
#include "base/transform_flags.h"
#include "transform/file_probe.h"
#include "transform_fixture.h"

namespace kelvra {
namespace {

const char* const kProse =
    "When the last of the visitors had gone, the keeper climbed the narrow "
    "stairs to the lamp room and sat for a while by the window. Below him the "
    "town was settling into the evening: shutters were closed, a dog barked "
    "somewhere near the market, and the smell of bread drifted up from the "
    "bakery on the corner. He thought about the letter he had received that "
    "morning, which asked whether he would consider leaving the light after "
    "so many years, and he found that he did not know what to answer. The "
    "sea had been his companion for most of his life, and although it was "
    "often cruel, it had never once been dull.\n";

// The flags the archive writer's probe picks for bytes, with the shipped
// list loaded the way the programs load it.
int probeBytes(const std::string& bytes) {
  std::shared_ptr<const Dictionary> dictionary = testing_support::shippedDictionary();
  if (dictionary == nullptr) {
    ADD_FAILURE() << "the shipped word list did not load";
    return 0;
  }
  MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return probeFileType(source, wordsOf(*dictionary), 10240, 5);
}

TEST(ShippedWordList, EnglishProseGetsWordReplacement) {
  EXPECT_TRUE(probeBytes(kProse) & MODE_WORDS);
  EXPECT_TRUE(probeBytes(std::string(kProse) + kProse + kProse) & MODE_WORDS);
}

TEST(ShippedWordList, BinaryDataDoesNot) {
  std::string data;
  uint32_t x = 7;
  for (int i = 0; i < 20000; i++) {
    x = x * 1664525u + 1013904223u;
    data.push_back(static_cast<char>(x >> 24));
  }
  EXPECT_FALSE(probeBytes(data) & MODE_WORDS);
  EXPECT_FALSE(probeBytes(std::string(4000, '\0')) & MODE_WORDS);
}

}  // namespace
}  // namespace kelvra
