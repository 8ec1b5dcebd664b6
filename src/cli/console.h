// Console: where the programs' text goes. Results (member lines, the
// summary line) go to standard output; errors and warnings to standard
// error, each line prefixed with the program name; the progress percentage
// to standard error, and only when that is a terminal. It keeps track of a
// line left open on either stream, so that a message always starts on a
// line of its own, and -q silences everything but errors. A write to
// standard output that fails is remembered, for the run's status. Each run
// of a program owns one Console; nothing of it outlives the run.
#pragma once

#include <cstddef>
#include <string>

namespace kelvra {

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void setQuiet(bool quiet);
  bool quiet() const;

  // Text on standard output (nothing when quiet); a line is open until the
  // text ends with a newline.
  void out(const std::string& text);
  // An error: always shown. A warning: not when quiet. The message is one
  // or more lines (leading newlines and the final one are optional).
  void error(const std::string& message);
  void warning(const std::string& message);

  // Standard output carries data (an archive, or members' data): results
  // are not shown, nor the member's percentage; errors and warnings still
  // are, and the run's status line.
  void setOutputCarriesData();

  // Text that is the run's result (a listing): shown even when quiet.
  void result(const std::string& text);
  // Standard output was closed when the program started (it is open on
  // /dev/null since): a run whose output is standard output fails, and so
  // does any text written there (as on a full disk).
  void setOutputClosed();
  bool outputClosed() const;
  // Standard input was closed at start (it reads as /dev/null since): a
  // run that reads it fails, as xz and gzip do, instead of taking it for
  // empty.
  void setInputClosed();
  bool inputClosed() const;
  // Flushes standard output; the errno of the first write to it that
  // failed, or 0.
  int finishOutput();

  // Whether standard error is taken for a terminal (tests set it; by
  // default isatty(2)).
  void setErrorIsTerminal(bool terminal);

  // The percentage shown while a member is coded.
  void progressBegin();
  void progress(double percent);
  void progressEnd();
  // The whole run's progress (share done, rate, time left), on standard
  // error when that is a terminal: after the member's percentage while one
  // is shown, else on its own, until standard output or a message takes
  // the line; runStatusEnd clears it.
  void runStatus(const std::string& text);
  void runStatusEnd();

 private:
  void putOut(const std::string& text);
  bool statusWanted();
  bool progressWanted() { return statusWanted() && !outputTaken_; }
  void drawField();
  void clearField();
  void endLines();
  void message(const std::string& text);

  bool quiet_ = false;
  bool outputTaken_ = false;    // standard output carries data
  bool outOpen_ = false;        // standard output holds an unfinished line
  bool progressShown_ = false;  // the percentage is on standard error
  std::string percent_;         // the percentage's text while it is shown
  std::string run_;             // the run's status (when there is one)
  size_t field_ = 0;            // characters of both now on standard error
  int errorIsTerminal_ = -1;    // -1: not yet asked
  bool outClosed_ = false;      // standard output was closed at start
  bool inClosed_ = false;       // standard input was
  int outError_ = 0;            // errno of the first failed write to it
};

}  // namespace kelvra
