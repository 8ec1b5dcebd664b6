#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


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

bool parseSize(const char* text, uint64_t* bytes) {
  if (!isDigit(*text)) return false;
  uint64_t v = 0;
  for (; isDigit(*text); text++) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*text - '0');
  }
  int shift = 0;
  switch (std::toupper(static_cast<unsigned char>(*text))) {
    case '\0': break;
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    default: return false;
  }
  if (shift != 0) {
    text++;
    if (std::strcmp(text, "iB") == 0 || std::strcmp(text, "B") == 0) text += std::strlen(text);
  }
  if (*text != '\0' || v == 0 || v > (UINT64_MAX >> shift)) return false;
  *bytes = v << shift;
  return true;
}

int parseOptions(int argc, char** argv, Options* options) {
  RunFlags flags;
  int i = parseOptions(argc, argv, options, &flags);
  for (const std::string& w : flags.warnings) std::fputs(w.c_str(), stdout);
  return i;
}

namespace {

// The value of an option that takes one: "-CDIR", "-C DIR", "--long=DIR" or
// "--long DIR"; null when arg is not that option, "" when the value is missing.
const char* optionValue(int argc, char** argv, int* i, const char* shortForm, const char* longForm,
                        bool* matched) {
  const char* arg = argv[*i];
  const size_t s = std::strlen(shortForm), l = std::strlen(longForm);
  const char* value = nullptr;
  if (std::strncmp(arg, shortForm, s) == 0) {
    value = arg[s] != '\0' ? arg + s : nullptr;
  } else if (std::strncmp(arg, longForm, l) == 0 && (arg[l] == '\0' || arg[l] == '=')) {
    value = arg[l] == '=' ? arg + l + 1 : nullptr;
  } else {
    *matched = false;
    return nullptr;
  }
  *matched = true;
  if (value == nullptr) value = *i + 1 < argc ? argv[++*i] : "";
  return value;
}

// An option without a value, in its short and long spelling.
struct Flag {
  const char* shortForm;
  const char* longForm;
};

bool isFlag(const char* arg, const Flag& f) {
  return std::strcmp(arg, f.shortForm) == 0 || std::strcmp(arg, f.longForm) == 0;
}

void setMode(RunFlags* flags, RunFlags::Mode mode, const char* arg) {
  if (flags->mode != RunFlags::Mode::kAuto && flags->mode != mode) {
    flags->error = std::string("Only one of -x, -l, -t and -d may be given (") + arg + ")\n";
  }
  flags->mode = mode;
}

}  // namespace

int parseOptions(int argc, char** argv, Options* options, RunFlags* flags) {
  Options& o = *options;
  int i = 1;
  for (; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-' && !isSlashOption(arg)) break;
    // After -c or -d, "-" names standard input (elsewhere it is an unknown
    // option, as it always was).
    if (std::strcmp(arg, "-") == 0 && (flags->toStdout || flags->mode == RunFlags::Mode::kDecompress)) break;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    // -M SIZE, -MSIZE, --memory-limit SIZE, --memory-limit=SIZE
    const char* size = nullptr;
    bool sizeOption = false;
    if (arg[0] == '-' && arg[1] == 'M') {
      sizeOption = true;
      size = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    } else if (std::strncmp(arg, "--memory-limit", 14) == 0 && (arg[14] == '\0' || arg[14] == '=')) {
      sizeOption = true;
      size = arg[14] == '=' ? arg + 15 : (i + 1 < argc ? argv[++i] : nullptr);
    }
    if (sizeOption) {
      // An error, not a warning: under -q the run would go on without the
      // limit it was given.
      if (size == nullptr || !parseSize(size, &o.memoryLimit)) {
        flags->error = std::string("Option ") + arg + " needs a size (bytes, or with K, M, G or T)\n";
      }
      continue;
    }
    if (std::strcmp(arg, "--") == 0) return i + 1;
    bool matched = false;
    const char* folder = optionValue(argc, argv, &i, "-C", "--directory", &matched);
    if (matched) {
      if (*folder == '\0') flags->error = "Option -C needs a folder\n";
      flags->hasFolder = true;
      flags->folder = folder;
      continue;
    }
    const char* threads = optionValue(argc, argv, &i, "-T", "--threads", &matched);
    if (matched) {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(threads, &end, 10);
      if (*threads < '0' || *threads > '9' || *end != '\0' || errno != 0 || n > 256) {
        flags->error = "Option -T needs a number of threads (0: one per processor, at most 4)\n";
      } else {
        o.threads = static_cast<int>(n);
      }
      continue;
    }
    if (std::strcmp(arg, "--name") == 0 || std::strncmp(arg, "--name=", 7) == 0) {
      const char* name = arg[6] == '=' ? arg + 7 : (i + 1 < argc ? argv[++i] : "");
      if (*name == '\0') flags->error = "Option --name needs a name\n";
      flags->hasName = true;
      flags->name = name;
      continue;
    }
    matched = true;
    if (isFlag(arg, {"-c", "--stdout"})) {
      flags->toStdout = true;
    } else if (isFlag(arg, {"-d", "--decompress"})) {
      setMode(flags, RunFlags::Mode::kDecompress, arg);
    } else if (isFlag(arg, {"-f", "--force"})) {
      flags->force = true;
    } else if (isFlag(arg, {"-q", "--quiet"})) {
      flags->quiet = true;
    } else if (isFlag(arg, {"-h", "--help"})) {
      flags->help = true;
    } else if (isFlag(arg, {"-V", "--version"})) {
      flags->version = true;
    } else if (isFlag(arg, {"-x", "--extract"})) {
      setMode(flags, RunFlags::Mode::kExtract, arg);
    } else if (isFlag(arg, {"-l", "--list"})) {
      setMode(flags, RunFlags::Mode::kList, arg);
    } else if (isFlag(arg, {"-t", "--test"})) {
      setMode(flags, RunFlags::Mode::kTest, arg);
    } else {
      matched = false;
    }
    if (matched) continue;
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
      flags->warnings.push_back(std::string("Option ") + arg + " ignored\n");
    }
  }
  return i;
}

}  // namespace kelvra
