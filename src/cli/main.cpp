// Entry point of both programs; the build setting picks KelvraCC or Kelvra.
#include "cli/program.h"

int main(int argc, char** argv) { return kelvra::programMain(argc, argv); }
