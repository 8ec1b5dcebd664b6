#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

bool gQuiet = false;
bool gOutputTaken = false;    // standard output carries data
bool gOutOpen = false;        // standard output holds an unfinished line
bool gProgressShown = false;  // the percentage is on standard error
std::string gPercent;         // the percentage's text while it is shown
std::string gRun;             // the run's status (when there is one)
size_t gField = 0;            // characters of both now on standard error

int gErrorIsTerminal = -1;  // -1: not yet asked
bool gOutClosed = false;    // standard output was closed at start
bool gInClosed = false;     // standard input was
int gOutError = 0;          // errno of the first failed write to it

// Writes text to standard output and flushes it, remembering a failure
// (a standard output closed at start fails as a full disk does).
void putOut(const std::string& text) {
  if (gOutClosed) {
    if (gOutError == 0) gOutError = EBADF;
    return;
  }
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    if (gOutError == 0) gOutError = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
  }
}

bool statusWanted() {
  if (gErrorIsTerminal < 0) gErrorIsTerminal = isatty(2) == 1;
  return gErrorIsTerminal == 1 && !gQuiet;
}

bool progressWanted() { return statusWanted() && !gOutputTaken; }

// Writes the percentage and the run's status over what stands there.
void drawField() {
  std::string text = gProgressShown ? gPercent : std::string();
  if (!gRun.empty()) text += (text.empty() ? "" : "  ") + gRun;
  std::string out(gField, '\b');
  out += text;
  if (text.size() < gField) {
    out += std::string(gField - text.size(), ' ') + std::string(gField - text.size(), '\b');
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  gField = text.size();
}

void clearField() {
  if (gField == 0) return;
  std::fputs(
      (std::string(gField, '\b') + std::string(gField, ' ') + std::string(gField, '\b')).c_str(),
      stderr);
  std::fflush(stderr);
  gField = 0;
}

// Clears the percentage and the run's status and ends the open line, so
// that a message starts on a line of its own.
void endLines() {
  gProgressShown = false;
  gRun.clear();
  clearField();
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

void Console::setOutputCarriesData() { gOutputTaken = true; }

void Console::out(const std::string& text) {
  if (gQuiet || gOutputTaken || text.empty()) return;
  if (!gProgressShown && !gRun.empty()) {
    // The status stands on its own line: the text takes its place.
    gRun.clear();
    clearField();
  }
  putOut(text);
  gOutOpen = text.back() != '\n';
}

void Console::result(const std::string& text) { putOut(text); }

void Console::setOutputClosed() { gOutClosed = true; }
bool Console::outputClosed() { return gOutClosed; }
void Console::setInputClosed() { gInClosed = true; }
bool Console::inputClosed() { return gInClosed; }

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
  gRun.clear();
  clearField();
  gPercent = "      ";
  gProgressShown = true;
  drawField();
}

void Console::progress(double percent) {
  if (!gProgressShown) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5.0f%%", percent);
  gPercent = buf;
  drawField();
}

void Console::progressEnd() {
  if (!gProgressShown) return;
  gProgressShown = false;
  gRun.clear();
  clearField();
}

void Console::runStatus(const std::string& text) {
  if (!statusWanted()) return;
  gRun = text;
  drawField();
}

void Console::runStatusEnd() {
  if (gProgressShown) return;
  gRun.clear();
  clearField();
}

}  // namespace kelvra
