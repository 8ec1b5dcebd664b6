#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kelvra/kelvra.h"

namespace kelvra {

// Writes text to standard output and flushes it, remembering a failure
// (a standard output closed at start fails as a full disk does).
void Console::putOut(const std::string& text) {
  if (outClosed_) {
    if (outError_ == 0) outError_ = EBADF;
    return;
  }
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    if (outError_ == 0) outError_ = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
  }
}

bool Console::statusWanted() {
  if (errorIsTerminal_ < 0) errorIsTerminal_ = isatty(2) == 1;
  return errorIsTerminal_ == 1 && !quiet_;
}

// Writes the percentage and the run's status over what stands there.
void Console::drawField() {
  std::string text = progressShown_ ? percent_ : std::string();
  if (!run_.empty()) text += (text.empty() ? "" : "  ") + run_;
  std::string out(field_, '\b');
  out += text;
  if (text.size() < field_) {
    out += std::string(field_ - text.size(), ' ') + std::string(field_ - text.size(), '\b');
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  field_ = text.size();
}

void Console::clearField() {
  if (field_ == 0) return;
  std::fputs(
      (std::string(field_, '\b') + std::string(field_, ' ') + std::string(field_, '\b')).c_str(),
      stderr);
  std::fflush(stderr);
  field_ = 0;
}

// Clears the percentage and the run's status and ends the open line, so
// that a message starts on a line of its own.
void Console::endLines() {
  progressShown_ = false;
  run_.clear();
  clearField();
  if (outOpen_) {
    putOut("\n");
    outOpen_ = false;
  }
}

void Console::message(const std::string& text) {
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

void Console::setQuiet(bool quiet) { quiet_ = quiet; }
void Console::setErrorIsTerminal(bool terminal) { errorIsTerminal_ = terminal ? 1 : 0; }
bool Console::quiet() const { return quiet_; }

void Console::setOutputCarriesData() { outputTaken_ = true; }

void Console::out(const std::string& text) {
  if (quiet_ || outputTaken_ || text.empty()) return;
  if (!progressShown_ && !run_.empty()) {
    // The status stands on its own line: the text takes its place.
    run_.clear();
    clearField();
  }
  putOut(text);
  outOpen_ = text.back() != '\n';
}

void Console::result(const std::string& text) { putOut(text); }

void Console::setOutputClosed() { outClosed_ = true; }
bool Console::outputClosed() const { return outClosed_; }
void Console::setInputClosed() { inClosed_ = true; }
bool Console::inputClosed() const { return inClosed_; }

int Console::finishOutput() {
  if (std::fflush(stdout) != 0 && outError_ == 0) outError_ = errno != 0 ? errno : EIO;
  return outError_;
}

void Console::error(const std::string& text) { message(text); }

void Console::warning(const std::string& text) {
  if (!quiet_) message(text);
}

void Console::progressBegin() {
  if (!progressWanted()) return;
  run_.clear();
  clearField();
  percent_ = "      ";
  progressShown_ = true;
  drawField();
}

void Console::progress(double percent) {
  if (!progressShown_) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5.0f%%", percent);
  percent_ = buf;
  drawField();
}

void Console::progressEnd() {
  if (!progressShown_) return;
  progressShown_ = false;
  run_.clear();
  clearField();
}

void Console::runStatus(const std::string& text) {
  if (!statusWanted()) return;
  run_ = text;
  drawField();
}

void Console::runStatusEnd() {
  if (progressShown_) return;
  run_.clear();
  clearField();
}

}  // namespace kelvra
