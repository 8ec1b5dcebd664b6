#include "frontend/program.h"

#include <cstdio>

namespace kelvra {

int programMain(int argc, char** argv) {
  (void)argv;
  if (argc < 2) return 1;
  return 0;
}

}  // namespace kelvra
