#include "frontend/program.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/compression_run.h"
#include "frontend/extraction_run.h"
#include "frontend/options.h"
#include "frontend/usage_text.h"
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
  if (archive != nullptr) return runExtraction(archive, archiveName);

  std::vector<std::string> names(argv + archiveIndex + 1, argv + argc);
  return runCompression(archiveName, std::move(names), more == 0);
}

}  // namespace kelvra
