// How the programs report a failed library call: the exit status each
// Status code ends a run with, and the error lines shown for it. The
// library's messages state the fact; the lines, and where a reading run
// names the archive and the member, are made here.
#pragma once

#include <string>

#include "kelvra/kelvra.h"

namespace kelvra {

class Console;

// 0 for kOk, 2 for damaged data a check caught (kCorruption), 1 for every
// other failure.
int exitStatusOf(Status::Code code);

// Shows the status as the program's error lines: the library states the
// fact ("checksum mismatch", "NAME already exists"), the line is made here
// ("File is corrupted! (CRC)", "Error: File NAME already exists"); returns
// its exit status.
int fail(Console& console, const Status& s);

// A reading run's failure, told with the archive and the member where it
// happened (member "" for the archive as a whole): damaged coded data and
// a file in the way get "(member M of archive A)" after their line, the
// second also how to replace. Every other failure is shown as fail() shows
// it. Returns the exit status.
int failReading(Console& console, const Status& s, const std::string& archiveName,
                const std::string& member);

}  // namespace kelvra
