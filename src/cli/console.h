// Console: where the programs' text goes. Results (member lines, the
// summary line) go to standard output; errors and warnings to standard
// error, each line prefixed with the program name; the progress percentage
// to standard error, and only when that is a terminal. It keeps track of a
// line left open on either stream, so that a message always starts on a
// line of its own, and -q silences everything but errors. A write to
// standard output that fails is remembered, for the run's status.
#pragma once

#include <string>

namespace kelvra {

class Console {
 public:
  static void setQuiet(bool quiet);
  static bool quiet();

  // Text on standard output (nothing when quiet); a line is open until the
  // text ends with a newline.
  static void out(const std::string& text);
  // An error: always shown. A warning: not when quiet. The message is one
  // or more lines (leading newlines and the final one are optional).
  static void error(const std::string& message);
  static void warning(const std::string& message);

  // Standard output carries data (an archive, or members' data): results
  // are not shown, nor the member's percentage; errors and warnings still
  // are, and the run's status line.
  static void setOutputCarriesData();

  // Text that is the run's result (a listing): shown even when quiet.
  static void result(const std::string& text);
  // Standard output was closed when the program started (it is open on
  // /dev/null since): a run whose output is standard output fails, and so
  // does any text written there (as on a full disk).
  static void setOutputClosed();
  static bool outputClosed();
  // Standard input was closed at start (it reads as /dev/null since): a
  // run that reads it fails, as xz and gzip do, instead of taking it for
  // empty.
  static void setInputClosed();
  static bool inputClosed();
  // Flushes standard output; the errno of the first write to it that
  // failed, or 0.
  static int finishOutput();

  // Whether standard error is taken for a terminal (tests set it; by
  // default isatty(2)).
  static void setErrorIsTerminal(bool terminal);

  // The percentage shown while a member is coded.
  static void progressBegin();
  static void progress(double percent);
  static void progressEnd();
  // The whole run's progress (share done, rate, time left), on standard
  // error when that is a terminal: after the member's percentage while one
  // is shown, else on its own, until standard output or a message takes
  // the line; runStatusEnd clears it.
  static void runStatus(const std::string& text);
  static void runStatusEnd();
};

}  // namespace kelvra
