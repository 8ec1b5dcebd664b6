// Runs a fuzz target without a fuzzing engine, so every `make test`
// exercises it: over every file of the folders given as arguments (the
// target's seed corpus and the inputs of faults found so far), or, given
// none, over a fixed set of generated inputs (random bytes, and bytes dense
// in the patterns the x86 filter cares about). Build with -DKELVRA_FUZZ=ON
// under clang to fuzz for real with libFuzzer.
//   <target> [FOLDER...]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint32_t nextWord(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Every file in folder, in name order; false when the folder cannot be read.
bool replayFolder(const std::filesystem::path& folder, int* runs) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "cannot read %s: %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return false;
    }
    // A crash here names the input that caused it.
    std::fprintf(stderr, "%s\n", path.c_str());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    (*runs)++;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    int files = 0;
    for (int i = 1; i < argc; i++) {
      if (!replayFolder(argv[i], &files)) return 1;
    }
    if (files == 0) {
      std::fprintf(stderr, "no input in the folders given\n");
      return 1;
    }
    std::printf("%d inputs passed\n", files);
    return 0;
  }
  int runs = 0;
  uint32_t state = 20061203u;
  const size_t sizes[] = {0, 1, 2, 3, 36, 37, 40, 64, 300, 4096, 70000};
  const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x01, 0x80};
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
