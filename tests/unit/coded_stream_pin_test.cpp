// Pins the exact coded bytes of a few generated inputs. Any change to the
// per-bit arithmetic, the order of the generator draws or the table layout
// shows up here as a different hash, so speed work on the coding path can be
// checked to leave the archive format untouched. Each coding is also decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/build_setting.h"
#include "base/byte_stream.h"
#include "base/coding_state.h"
#include "base/fault.h"
#include "predictor/predictor.h"
#include "test_random.h"

namespace kelvra {
namespace {

using Bytes = std::vector<uint8_t>;

// Sentences of common words with capitals, punctuation and line breaks.
Bytes englishLike(size_t n) {
  // The position of a word decides how often it is drawn, so a changed order changes the text and
  // the pinned hashes.
  static const char* const kWords[] = {
      "the",  "of",     "and",  "to",    "in",   "a",     "is",    "that",   "for",   "it",
      "was",  "on",     "with", "he",    "as",   "his",   "they",  "be",     "at",    "one",
      "have", "this",   "from", "or",    "had",  "by",    "word",  "but",    "what",  "some",
      "we",   "can",    "out",  "other", "were", "all",   "there", "when",   "up",    "use",
      "your", "how",    "said", "an",    "each", "she",   "which", "do",     "their", "time",
      "if",   "will",   "way",  "about", "many", "then",  "them",  "write",  "would", "like",
      "so",   "these",  "her",  "long",  "make", "thing", "see",   "him",    "two",   "has",
      "look", "more",   "day",  "could", "go",   "come",  "did",   "number", "sound", "no",
      "most", "people", "my",   "over",  "know", "water", "than",  "call",   "first", "who"};
  const int wordCount = sizeof(kWords) / sizeof(kWords[0]);
  // A fixed seed gives the same draws in each run. Adding, dropping or moving a draw shifts the
  // ones after it and changes the input.
  Xorshift32 g{0x1234567u};
  Bytes out;
  bool capital = true;
  int column = 0;
  while (out.size() < n) {
    // Skewed choice: low numbers (common words) far more often.
    uint32_t r = g.next();
    // The product of two remainders below 90, divided by 90: 30 and 30 give word 10, and the
    // highest pair, 89 and 89, gives 88, so the index stays inside the table.
    int w = static_cast<int>((r % wordCount) * ((r >> 8) % wordCount) / wordCount);
    for (const char* c = kWords[w]; *c != 0; c++) {
      char ch = *c;
      if (capital && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      capital = false;
      out.push_back(static_cast<uint8_t>(ch));
      column++;
    }
    // Drawn after every word, also when no mark follows. Four values out of 32 add a mark, and the
    // full stop and question mark make the next word begin with a capital.
    uint32_t p = g.next() % 32;
    if (p == 0) {
      out.push_back('.');
      capital = true;
    } else if (p == 1) {
      out.push_back(',');
    } else if (p == 2) {
      out.push_back(';');
    } else if (p == 3) {
      out.push_back('?');
      capital = true;
    }
    // Lines break only between words. Punctuation is not counted in column, so a line can run
    // somewhat longer than the count says.
    if (column > 60) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
      column++;
    }
  }
  // The last word usually goes past n; cutting it gives exactly the size the case names.
  out.resize(n);
  return out;
}

// Fixed-size records: a counter, a float-like field, flags, text and noise.
Bytes structuredBinary(size_t n) {
  Xorshift32 g{0xBEEF01u};
  Bytes out;
  for (uint32_t i = 0; out.size() < n; i++) {
    uint32_t noise = g.next();
    // Climbs by 3 per record with a jitter of 0 to 7, and is stored low byte first: record 2 with
    // jitter 5 gives 1011, or 0x03F3, written as F3 03.
    uint32_t value = 1000 + i * 3 + (noise & 7);
    const uint8_t record[20] = {static_cast<uint8_t>(i),
                                static_cast<uint8_t>(i >> 8),
                                0,
                                0,
                                static_cast<uint8_t>(value),
                                static_cast<uint8_t>(value >> 8),
                                0x40,
                                0x3F,
                                static_cast<uint8_t>((noise >> 8) & 0x81),
                                0xFF,
                                0xFF,
                                0x00,
                                'I',
                                'D',
                                static_cast<uint8_t>('0' + i % 10),
                                0x2B,
                                static_cast<uint8_t>(noise >> 16),
                                static_cast<uint8_t>(noise >> 24),
                                0x2F,
                                0x80};
    out.insert(out.end(), record, record + 20);
  }
  out.resize(n);
  return out;
}

// Code-like bytes: prologues, calls with relative targets, moves, returns.
Bytes x86Like(size_t n) {
  Xorshift32 g{0x5EEDu};
  Bytes out;
  while (out.size() < n) {
    // One draw serves a whole instruction: the remainder picks its kind and higher bits fill its
    // operands.
    uint32_t r = g.next();
    switch (r % 6) {
      case 0:
        out.insert(out.end(), {0x55, 0x89, 0xE5, 0x83, 0xEC, static_cast<uint8_t>(r >> 24 & 0x3C)});
        break;
      case 1: {
        // Twelve bits, low byte first, so the two upper bytes are zero: 0xABC is written as BC 0A
        // 00 00.
        uint32_t target = (r >> 8) & 0xFFF;
        out.insert(out.end(),
                   {0xE8, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0, 0});
        break;
      }
      case 2:
        // The top four bits give an offset from 8 to 68 in steps of 4.
        out.insert(out.end(), {0x8B, 0x45, static_cast<uint8_t>(8 + 4 * (r >> 28))});
        break;
      case 3:
        out.insert(out.end(), {0x89, 0x04, 0x24});
        break;
      case 4:
        out.insert(out.end(), {0xC9, 0xC3, 0x90, 0x90});
        break;
      default:
        out.insert(out.end(), {0x0F, 0x84, static_cast<uint8_t>(r >> 16), 0x00, 0x00, 0x00});
        break;
    }
  }
  out.resize(n);
  return out;
}

// XOR comes before the multiplication, as FNV-1a has it, and the product wraps at 64 bits. Another
// order or width would invalidate each pinned hash.
uint64_t fnv1a64(const Bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

enum Input { TEXT, BINARY, X86 };

// One input with its coder settings and the hash expected in each variant. A build checks only its
// own hash, so a deliberate format change needs both builds run to renew the pair.
struct PinCase {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  Input input;
  size_t size;
  int level;
  // Only what the coder is told; the input keeps its size. binary_as_length_768771 codes 12000
  // bytes under a stated length of 768771.
  int fileLength;  // 0: the input's own length
  int sseWeight;
  int x86Mode;
  int iOption;
  int jOption;
  uint64_t ccHash;
  uint64_t plainHash;
};

constexpr PinCase kCases[] = {
    {"text_level5", TEXT, 20000, 5, 0, 16, 0, -1, -1, 0xb9d89cd2800cf765ull, 0x4deba1796947b246ull},
    {"text_level0", TEXT, 20000, 0, 0, 16, 0, -1, -1, 0xb559a96b45789c22ull, 0x66a08a0acca35936ull},
    {"binary_level5", BINARY, 20000, 5, 0, 16, 0, -1, -1, 0x7213dfc0cd4f9907ull,
     0x0a765a7dc3055bedull},
    {"binary_level0", BINARY, 20000, 0, 0, 16, 0, -1, -1, 0xf8b029bdf72000e5ull,
     0x4d3051871e1f12f5ull},
    {"x86_level5", X86, 8000, 5, 0, 16, 1, -1, -1, 0xc077058c502b5ff3ull, 0xd35a952dd77e3288ull},
    {"text_rate_options", TEXT, 12000, 3, 0, 9, 0, 5, 96, 0xa32c466e141863a2ull,
     0x14f2b31927b834caull},
    {"binary_as_length_768771", BINARY, 12000, 5, 768771, 6, 0, -1, -1, 0xf9048521349e8e94ull,
     0xcf4e07ae5646156eull},
    {"text_as_length_111261", TEXT, 12000, 5, 111261, 28, 0, -1, -1, 0x353a58177caf40d2ull,
     0xf43f4325b1f706cbull},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PinCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

// The settings of a fresh coder's state, made before its Predictor is built.
void prepare(CodingState& s, const PinCase& c, int length) {
  // Encoder and decoder both get their settings from here. They must agree on each of them, or
  // their predictions part and the decoded bytes go wrong.
  s.memLevel = c.level;
  s.setMemberLength(c.fileLength != 0 ? c.fileLength : length);
  s.sseWeight = c.sseWeight;
  s.x86Mode = c.x86Mode;
  s.iOption = c.iOption;
  s.jOption = c.jOption;
}

class CodedStreamPinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(CodedStreamPinTest, CodedBytesAreUnchangedAndDecode) {
  const PinCase& c = GetParam();
  Bytes data = c.input == TEXT     ? englishLike(c.size)
               : c.input == BINARY ? structuredBinary(c.size)
                                   : x86Like(c.size);
  const int length = static_cast<int>(data.size());

  // Outlives the block below, which ends the encoder's state and predictor, so nothing learned
  // while coding can help the decoder.
  Bytes coded;
  {
    CodingState s;
    prepare(s, c, length);
    Predictor p(s);
    VectorSink sink(&coded);
    SinkWriter out(&sink);
    p.startEncoder(&out);
    for (uint8_t b : data) p.encodeByte(b);
    // The coder's last bytes must reach the writer before the writer is flushed to the sink; the
    // other way round, the end of coded would be missing.
    p.flushCoder();
    ASSERT_TRUE(out.flush());
    ASSERT_EQ(p.fault(), Fault::kNone);
  }
  const uint64_t expected = kIsKelvraCC ? c.ccHash : c.plainHash;
  // EXPECT lets the decoding below run after a mismatch, which tells a changed format that still
  // works from a broken coder. The message gives the actual hash in hex, ready for the table.
  EXPECT_EQ(fnv1a64(coded), expected) << std::hex << "actual 0x" << fnv1a64(coded) << " for "
                                      << c.name << ", " << std::dec << coded.size() << " bytes";

  CodingState s;
  prepare(s, c, length);
  Predictor p(s);
  MemorySource source(coded.data(), coded.size());
  SourceReader in(&source, 0, static_cast<int64_t>(coded.size()));
  p.startDecoder(&in);
  // The number of bytes comes from the input, not from a mark in the coded data.
  for (int i = 0; i < length; i++) {
    // Stops at the first wrong byte, since the coder's state depends on the bytes before and later
    // ones would only repeat the failure.
    ASSERT_EQ(p.decodeByte(), data[static_cast<size_t>(i)]) << "byte " << i;
  }
  EXPECT_EQ(p.fault(), Fault::kNone);
}

INSTANTIATE_TEST_SUITE_P(Pins, CodedStreamPinTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PinCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kelvra
