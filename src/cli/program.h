// The program's entry point proper: start-up, banner, options, run mode.
#pragma once

namespace kelvra {

// Runs the whole program on the argument vector; returns the exit status.
int programMain(int argc, char** argv);

}  // namespace kelvra
