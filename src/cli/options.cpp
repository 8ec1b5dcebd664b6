#include "cli/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace kelvra {

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The slash forms that are options; every other "/..." is a path.
bool isSlashOption(const char* arg) {
  if (arg[0] != '/') return false;
  char c = arg[1];
  if (isDigit(c)) {
    return arg[2] == '\0' || (arg[2] == 'e' && arg[3] == '\0');
  }
  if (c == '\0' || std::strchr("wWiIjJ", c) == nullptr) return false;
  for (const char* p = arg + 2; *p != '\0'; p++) {
    if (!isDigit(*p)) return false;
  }
  return true;
}

}  // namespace

int readDecimal(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int parseOptions(int argc, char** argv, Options* options) {
  Options& o = *options;
  int i = 1;
  for (; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-' && !isSlashOption(arg)) break;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    if (letter == 'W') {
      o.refineBalance = clamp(readDecimal(arg + 2), 0, 32);
    } else if (letter == 'I') {
      o.rateI = clamp(readDecimal(arg + 2), 0, 10);
    } else if (letter == 'J') {
      o.rateJ = clamp(readDecimal(arg + 2), 0, 20);
    } else if (isDigit(arg[1])) {
      o.level = arg[1] - '0';
      if (arg[2] == 'e') o.x86 = true;
    } else {
      std::printf("Option %s ignored\n", arg);
    }
  }
  return i;
}

}  // namespace kelvra
