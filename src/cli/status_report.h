// How the programs report a failed library call: the exit status each
// Status code ends a run with, and the error lines shown for it. The
// library's messages are plain text; the lines, and where a reading run
// names the archive and the member, are made here.
#pragma once

#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

class Console;

// 0 for kOk, 2 for damaged data a check caught (kCorruption), 1 for every
// other failure.
int exitStatusOf(Status::Code code);

// Shows the status's message as error lines; returns its exit status.
int fail(Console& console, const Status& s);

// A reading run's failure, told with the archive and the member where it
// happened (member "" for the archive as a whole): "File is corrupted!"
// and "Error: File X already exists" keep their words and get "(member M
// of archive A)" after them, the second also how to replace. Every other
// failure is shown as fail() shows it. Returns the exit status.
int failReading(Console& console, const Status& s, const std::string& archiveName,
                const std::string& member);

}  // namespace kelvra
