/*
 * Prints a last message and exits; std::exit still runs static destructors and atexit handlers.
 */
#include "predictor/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kelvra {

void fatalExit(const char* msg, int status) {
  std::fputs(msg, stdout);
  std::fflush(stdout);
  std::exit(status);
}

void outOfMemory() { fatalExit("Out of memory\n", 1); }

}  // namespace kelvra
