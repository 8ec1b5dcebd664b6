/*
 * Keeps the path of one output file and removes that file at process exit, unless
 * setUnfinishedOutput("") was called once it was complete.
 */
#include "cli/unfinished_output.h"

#include <cstdio>
#include <cstdlib>

namespace kelvra {

namespace {

std::string gUnfinished;
bool gHandlerInstalled = false;

void removeUnfinished() {
  if (!gUnfinished.empty()) std::remove(gUnfinished.c_str());
  gUnfinished.clear();
}

}  // namespace

void setUnfinishedOutput(const std::string& path) {
  if (!gHandlerInstalled) {
    // Registered once, however many paths follow; the handler looks at the path held at exit.
    std::atexit(removeUnfinished);
    gHandlerInstalled = true;
  }
  gUnfinished = path;
}

void failRun(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  // exit() runs the atexit handler; abort() or _exit() would skip it and leave the file.
  std::exit(1);
}

}  // namespace kelvra
