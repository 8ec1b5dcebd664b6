// Runs a fuzz target without a fuzzing engine: over a fixed set of generated
// inputs (random bytes, and bytes dense in the patterns the target cares
// about), so every `make test` exercises it. Build with -DKELVRA_FUZZ=ON
// under clang to fuzz for real with libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint32_t nextWord(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

}  // namespace

int main() {
  uint32_t state = 20061203u;
  const size_t sizes[] = {0, 1, 2, 3, 36, 37, 40, 64, 300, 4096, 70000};
  const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x01, 0x80};
  int runs = 0;
  for (size_t size : sizes) {
    for (int variant = 0; variant < 24; variant++) {
      std::vector<uint8_t> input(size);
      for (size_t i = 0; i < size; i++) {
        uint32_t r = nextWord(&state);
        // Half the inputs are plain noise, half are drawn mostly from bytes
        // that make candidates, operands and targets collide.
        input[i] = (variant & 1) ? static_cast<uint8_t>(r) : alphabet[r % sizeof(alphabet)];
      }
      LLVMFuzzerTestOneInput(input.data(), input.size());
      runs++;
    }
  }
  std::printf("%d inputs passed\n", runs);
  return 0;
}
