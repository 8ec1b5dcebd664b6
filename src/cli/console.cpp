#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

bool gQuiet = false;
bool gOutputTaken = false;  // standard output carries data
bool gOutOpen = false;       // standard output holds an unfinished line
bool gProgressShown = false;  // the percentage is on standard error

int gErrorIsTerminal = -1;  // -1: not yet asked
bool gOutClosed = false;    // standard output was closed at start
int gOutError = 0;          // errno of the first failed write to it

// Writes text to standard output and flushes it, remembering a failure.
void putOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    if (gOutError == 0) gOutError = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
  }
}

bool progressWanted() {
  if (gErrorIsTerminal < 0) gErrorIsTerminal = isatty(2) == 1;
  return gErrorIsTerminal == 1 && !gQuiet;
}

const char kErase[] = "\b\b\b\b\b\b      \b\b\b\b\b\b";

// Clears the percentage and ends the open line, so that a message starts on
// a line of its own.
void endLines() {
  if (gProgressShown) {
    std::fputs(kErase, stderr);
    gProgressShown = false;
  }
  if (gOutOpen) {
    putOut("\n");
    gOutOpen = false;
  }
}

void message(const std::string& text) {
  endLines();
  size_t at = text.find_first_not_of('\n');
  while (at != std::string::npos && at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "%s: %s\n", variantName(), text.substr(at, end - at).c_str());
    at = end + 1;
  }
  std::fflush(stderr);
}

}  // namespace

void Console::setQuiet(bool quiet) { gQuiet = quiet; }
void Console::setErrorIsTerminal(bool terminal) { gErrorIsTerminal = terminal ? 1 : 0; }
bool Console::quiet() { return gQuiet; }

void Console::setOutputCarriesData() {
  gOutputTaken = true;
  gErrorIsTerminal = 0;
}

void Console::out(const std::string& text) {
  if (gQuiet || gOutputTaken || text.empty()) return;
  putOut(text);
  gOutOpen = text.back() != '\n';
}

void Console::result(const std::string& text) {
  if (gOutClosed) {
    if (gOutError == 0) gOutError = EBADF;
    return;
  }
  putOut(text);
}

void Console::setOutputClosed() { gOutClosed = true; }
bool Console::outputClosed() { return gOutClosed; }

int Console::finishOutput() {
  if (std::fflush(stdout) != 0 && gOutError == 0) gOutError = errno != 0 ? errno : EIO;
  return gOutError;
}

void Console::error(const std::string& text) { message(text); }

void Console::warning(const std::string& text) {
  if (!gQuiet) message(text);
}

void Console::progressBegin() {
  if (!progressWanted()) return;
  std::fputs("      ", stderr);
  gProgressShown = true;
}

void Console::progress(double percent) {
  if (!gProgressShown) return;
  std::fprintf(stderr, "\b\b\b\b\b\b%5.0f%%", percent);
}

void Console::progressEnd() {
  if (!gProgressShown) return;
  std::fputs(kErase, stderr);
  gProgressShown = false;
}

}  // namespace kelvra
