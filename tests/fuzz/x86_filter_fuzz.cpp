// Fuzz target: the x86 filter must restore every input exactly, and decoding
// an arbitrary image must neither crash nor read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transform/x86_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Any byte string is a valid input to the encoder...
  std::vector<uint8_t> source(data, data + size);
  std::vector<uint8_t> filtered = source;
  std::vector<uint8_t> head;
  kelvra::x86Encode(filtered, &head);
  // The head is framed as the archive reads it back.
  size_t framed = static_cast<size_t>(kelvra::x86LeadingBytes(head[0]));
  if (kelvra::x86TableFollows(head[0])) {
    framed += static_cast<size_t>(kelvra::x86TableBytes(head[1], head[2]));
    // The count the reader accepts: no more entries than source bytes.
    if (!kelvra::x86TableFits(head[1], head[2], static_cast<int64_t>(size))) std::abort();
  }
  if (head.size() != framed) std::abort();
  std::vector<uint8_t> image = head;
  image.insert(image.end(), filtered.begin(), filtered.end());
  std::vector<uint8_t> restored;
  if (!kelvra::x86Decode(image.data(), image.size(), &restored) || restored != source) {
    std::abort();
  }
  // ...and any byte string is a possible (damaged) image for the decoder.
  std::vector<uint8_t> out;
  kelvra::x86Decode(data, size, &out);
  return 0;
}
