#include "cli/program.h"

#include <csignal>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/archive_reader.h"
#include "cli/options.h"
#include "cli/usage_text.h"
#include "predictor/fatal.h"
#include "predictor/startup.h"
#include "transform/side_coder.h"

namespace kelvra {

int programMain(int argc, char** argv) {
  startUp();
  resetSideCoder();
  // A file-size limit then shows as a write error the runs report, instead
  // of a signal that would leave an unfinished archive behind.
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  std::fputs(identificationLine().c_str(), stdout);

  int archiveIndex = parseOptions(argc, argv);
  if (archiveIndex >= argc) {
    std::fputs(usageText().c_str(), stdout);
    return 1;
  }
  const char* archiveName = argv[archiveIndex];
  const int more = argc - archiveIndex - 1;

  std::FILE* archive = std::fopen(archiveName, "rb");
  if (archive != nullptr && more >= 1) {
    std::printf("File %s already exists\n", archiveName);
    std::fclose(archive);
    return 1;
  }
  // The runs' own buffers (names, x86 images) come from the heap; running
  // out of it is reported like every other lack of memory.
  try {
    if (archive != nullptr) return runExtraction(archive, archiveName);
    std::vector<std::string> names(argv + archiveIndex + 1, argv + argc);
    return runCompression(archiveName, std::move(names), more == 0);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

}  // namespace kelvra
