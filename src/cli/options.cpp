#include "cli/options.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace kelvra {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char kSeeHelp[] = " (see --help)";

// What an option takes after its letter or name.
enum class Takes {
  kNothing,
  kDigits,  // only digits attached to the letter (-w20; none is 0)
  kValue,   // the rest of the argument, or the next one (-T4, -T 4, --threads=4)
  kMaybe,   // long form only: a value after '=' or none (--long, --long=256M)
};

// Sets what the option stands for from its value (null when it takes
// none). `shown` is the option as messages name it ("-T", "--threads").
// Returns the error, or "".
using Apply = std::string (*)(const std::string& shown, const char* value, Options& o, RunFlags& f);

// One option the programs take: its letter, its long name, what follows it.
struct OptionForm {
  char letter;           // '\0': a long name only
  const char* longName;  // nullptr: a letter only
  Takes takes;
  Apply apply;
};

std::string setMode(RunFlags& f, RunFlags::Mode mode, const std::string& shown) {
  if (f.mode != RunFlags::Mode::kAuto && f.mode != mode) {
    return "Only one of -x, -l, -t and -d may be given (" + shown + ")";
  }
  f.mode = mode;
  return "";
}

// A decimal number lo..hi made of digits only ("" is 0, as -w alone).
std::string number(const std::string& shown, const char* value, int lo, int hi, int* out) {
  long v = 0;
  bool ok = true;
  for (const char* p = value; *p != '\0' && ok; p++) {
    ok = isDigit(*p) && v <= hi;
    v = v * 10 + (*p - '0');
  }
  if (!ok || v < lo || v > hi) {
    return "option " + shown + " takes a number " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", not " + value + kSeeHelp;
  }
  *out = static_cast<int>(v);
  return "";
}

std::string size(const std::string& shown, const char* value, uint64_t* out) {
  if (!parseSize(value, out)) {
    return "option " + shown + " takes a size (bytes, or a number with K, M, G or T), not '" +
           value + "'" + kSeeHelp;
  }
  return "";
}

// -M: a size, or as xz takes it a percentage of the machine's memory.
std::string memorySize(const std::string& shown, const char* value, uint64_t* out) {
  const size_t n = std::strlen(value);
  if (n >= 2 && value[n - 1] == '%') {
    int percent = 0;
    const std::string digits(value, n - 1);
    if (number(shown, digits.c_str(), 1, 100, &percent).empty() && physicalMemoryBytes() > 0) {
      *out = physicalMemoryBytes() * static_cast<uint64_t>(percent) / 100;
      return "";
    }
  } else if (parseSize(value, out)) {
    return "";
  }
  return "option " + shown +
         " takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the memory), "
         "not '" +
         value + "'" + kSeeHelp;
}

// -B: a size from the smallest block up to the largest, or 0 for one block
// whatever the size.
std::string blockSize(const std::string& shown, const char* value, uint64_t* out) {
  if (std::strcmp(value, "0") == 0) {
    *out = 0;
    return "";
  }
  std::string e = size(shown, value, out);
  if (e.empty() && *out > MAX_BLOCK_BYTES) {
    e = "option " + shown + " takes a block size up to 1G, not '" + value + "'" + kSeeHelp;
  }
  if (e.empty() && *out < kMinBlockBytes) {
    e = "option " + shown + " takes a block size of at least " +
        std::to_string(kMinBlockBytes >> 10) + "K, not '" + value +
        "': every block starts its models afresh and takes the level's tables anew, so smaller "
        "blocks only cost size and time" +
        kSeeHelp;
  }
  return e;
}

// Most threads -T takes: far beyond any machine's processors, but a bound.
constexpr int kMaxThreads = 256;

const OptionForm kOptions[] = {
    {'c', "stdout", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.toStdout = true, std::string());
     }},
    {'d', "decompress", Takes::kNothing,
     [](const std::string& s, const char*, Options&, RunFlags& f) {
       return setMode(f, RunFlags::Mode::kDecompress, s);
     }},
    {'x', "extract", Takes::kNothing,
     [](const std::string& s, const char*, Options&, RunFlags& f) {
       return setMode(f, RunFlags::Mode::kExtract, s);
     }},
    {'l', "list", Takes::kNothing,
     [](const std::string& s, const char*, Options&, RunFlags& f) {
       return setMode(f, RunFlags::Mode::kList, s);
     }},
    {'t', "test", Takes::kNothing,
     [](const std::string& s, const char*, Options&, RunFlags& f) {
       return setMode(f, RunFlags::Mode::kTest, s);
     }},
    {'f', "force", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.force = true, std::string());
     }},
    // xz's, zstd's and gzip's way to keep the input: it always is here.
    {'k', "keep", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags&) { return std::string(); }},
    {'q', "quiet", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.quiet = true, std::string());
     }},
    {'h', "help", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.help = true, std::string());
     }},
    {'V', "version", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.version = true, std::string());
     }},
    {'C', "directory", Takes::kValue,
     [](const std::string& s, const char* v, Options&, RunFlags& f) {
       if (*v == '\0') return "option " + s + " needs a folder" + kSeeHelp;
       f.hasFolder = true;
       f.folder = v;
       return std::string();
     }},
    {'T', "threads", Takes::kValue,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       std::string e = number(s, v, 0, kMaxThreads, &o.threads);
       if (*v == '\0' && e.empty()) e = "option " + s + " needs a number of threads" + kSeeHelp;
       return e;
     }},
    {'M', "memory-limit", Takes::kValue,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return memorySize(s, v, &o.memoryLimit);
     }},
    {'B', "block-size", Takes::kValue,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return blockSize(s, v, &o.blockSize);
     }},
    {'\0', "container", Takes::kNothing,
     [](const std::string&, const char*, Options& o, RunFlags&) {
       return (o.alwaysContainer = true, std::string());
     }},
    // zstd's names: the long-range layer's window (on by default), or off.
    {'\0', "long", Takes::kMaybe,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       if (v == nullptr) {
         o.longRangeWindow = DEFAULT_LONG_RANGE_WINDOW;
         return std::string();
       }
       std::string e = size(s, v, &o.longRangeWindow);
       if (e.empty() && (o.longRangeWindow < MIN_LONG_RANGE_WINDOW ||
                         o.longRangeWindow > MAX_LONG_RANGE_WINDOW)) {
         e = "option " + s + " takes a window of 8M to 4T, not '" + v + "'" + kSeeHelp;
       }
       return e;
     }},
    {'\0', "no-long", Takes::kNothing,
     [](const std::string&, const char*, Options& o, RunFlags&) {
       return (o.longRangeWindow = 0, std::string());
     }},
    // tar's letter and name: the stored modes whole, set-ID and sticky bits
    // included, instead of masked (a choice made where the archive is
    // extracted, never by the archive).
    {'p', "same-permissions", Takes::kNothing,
     [](const std::string&, const char*, Options&, RunFlags& f) {
       return (f.samePermissions = true, std::string());
     }},
    {'\0', "name", Takes::kValue,
     [](const std::string& s, const char* v, Options&, RunFlags& f) {
       if (*v == '\0') return "option " + s + " needs a name" + kSeeHelp;
       f.hasName = true;
       f.name = v;
       return std::string();
     }},
    // The tuning numbers, in either case as they always were.
    {'w', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_REFINE_BALANCE, &o.refineBalance);
     }},
    {'W', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_REFINE_BALANCE, &o.refineBalance);
     }},
    {'i', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_RATE_I, &o.rateI);
     }},
    {'I', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_RATE_I, &o.rateI);
     }},
    {'j', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_RATE_J, &o.rateJ);
     }},
    {'J', nullptr, Takes::kDigits,
     [](const std::string& s, const char* v, Options& o, RunFlags&) {
       return number(s, v, 0, MAX_RATE_J, &o.rateJ);
     }},
};

const OptionForm* byLetter(char c) {
  for (const OptionForm& form : kOptions) {
    if (form.letter != '\0' && form.letter == c) return &form;
  }
  return nullptr;
}

const OptionForm* byName(const std::string& name) {
  for (const OptionForm& form : kOptions) {
    if (form.longName != nullptr && name == form.longName) return &form;
  }
  return nullptr;
}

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

std::string unknown(const std::string& what, const char* arg) {
  std::string text = "unknown option " + what;
  if (what != arg) text += std::string(" in ") + arg;
  return text + kSeeHelp;
}

// "--name", "--name=value" or "--name value"; *i moves past a value taken
// from the next argument.
std::string parseLong(int argc, char** argv, int* i, Options& o, RunFlags& f) {
  const char* arg = argv[*i];
  const char* equals = std::strchr(arg, '=');
  const std::string name = equals != nullptr ? std::string(arg + 2, equals) : std::string(arg + 2);
  const std::string shown = "--" + name;
  const OptionForm* form = byName(name);
  if (form == nullptr) return unknown(shown, shown.c_str());
  if (form->takes == Takes::kNothing) {
    if (equals != nullptr) return "option " + shown + " takes no value" + kSeeHelp;
    return form->apply(shown, nullptr, o, f);
  }
  const char* value = equals != nullptr ? equals + 1 : nullptr;
  if (form->takes == Takes::kMaybe) return form->apply(shown, value, o, f);
  if (value == nullptr) {
    if (*i + 1 >= argc) return "option " + shown + " needs a value" + kSeeHelp;
    value = argv[++*i];
  }
  return form->apply(shown, value, o, f);
}

// Letters after '-' (or the one form after '/'), one at a time.
std::string parseShort(int argc, char** argv, int* i, Options& o, RunFlags& f) {
  const char* arg = argv[*i];
  const char lead = arg[0];
  for (const char* p = arg + 1; *p != '\0'; p++) {
    if (isDigit(*p)) {
      if (isDigit(p[1])) {
        return std::string("option ") + arg + ": the level is one digit, -0 to -9" + kSeeHelp;
      }
      o.level = *p - '0';
      if (p[1] == 'e') {
        o.x86 = true;
        p++;
      }
      continue;
    }
    const std::string shown = std::string(1, lead) + *p;
    const OptionForm* form = byLetter(*p);
    if (form == nullptr) return unknown("-" + std::string(1, *p), arg);
    if (form->takes == Takes::kNothing) {
      std::string e = form->apply(shown, nullptr, o, f);
      if (!e.empty()) return e;
      continue;
    }
    // A value option ends the argument: the value is what follows the
    // letter, or for a value option with nothing attached, the next argument.
    const char* value = p + 1;
    if (form->takes == Takes::kValue && *value == '\0') {
      if (*i + 1 >= argc) return "option " + shown + " needs a value" + kSeeHelp;
      value = argv[++*i];
    }
    return form->apply(shown, value, o, f);
  }
  return "";
}

// How an argument that looks like an option is given as a file name.
std::string fileOfThatName(const std::string& arg) {
  return "; a file named " + arg + " is ./" + arg + ", or follows --";
}

// -c goes with packing and -d only.
void checkModes(RunFlags* flags) {
  const RunFlags::Mode m = flags->mode;
  if (flags->toStdout &&
      (m == RunFlags::Mode::kExtract || m == RunFlags::Mode::kList || m == RunFlags::Mode::kTest)) {
    flags->error = "option -c goes with packing or -d, not with -x, -l or -t";
  }
}

}  // namespace

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

bool parseSize(const char* text, uint64_t* bytes) {
  if (!isDigit(*text)) return false;
  uint64_t v = 0;
  for (; isDigit(*text); text++) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*text - '0');
  }
  // A fraction (1.5G), of a unit only: up to 6 digits of it count.
  uint64_t fraction = 0;
  uint64_t scale = 1;
  if (*text == '.') {
    text++;
    if (!isDigit(*text)) return false;
    for (; isDigit(*text); text++) {
      if (scale < 1000000) {
        fraction = fraction * 10 + static_cast<uint64_t>(*text - '0');
        scale *= 10;
      }
    }
    if (*text == '\0') return false;
  }
  int shift = 0;
  switch (std::toupper(static_cast<unsigned char>(*text))) {
    case '\0':
      break;
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    case 'T':
      shift = 40;
      break;
    default:
      return false;
  }
  if (shift != 0) {
    text++;
    if (std::strcmp(text, "iB") == 0 || std::strcmp(text, "B") == 0) text += std::strlen(text);
  }
  if (*text != '\0' || v > (UINT64_MAX >> shift) - 1) return false;
  // fraction / scale of a unit, rounded down to a byte (scale <= 10^6 and
  // a unit <= 2^40 keep the product within 64 bits).
  const uint64_t total = (v << shift) + (fraction << shift) / scale;
  if (total == 0) return false;
  *bytes = total;
  return true;
}

int parseOptions(int argc, char** argv, Options* options, RunFlags* flags) {
  int i = 1;
  for (; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-' && !isSlashOption(arg)) break;
    if (std::strcmp(arg, "--") == 0) {
      flags->endOfOptions = true;
      return i + 1;
    }
    // After -c or -d, "-" names standard input.
    if (std::strcmp(arg, "-") == 0) {
      if (flags->toStdout || flags->mode == RunFlags::Mode::kDecompress) break;
      flags->error = std::string("unknown option -") + kSeeHelp;
      return i;
    }
    flags->error = arg[1] == '-' ? parseLong(argc, argv, &i, *options, *flags)
                                 : parseShort(argc, argv, &i, *options, *flags);
    if (!flags->error.empty()) return i;
  }
  checkModes(flags);
  return i;
}

std::vector<std::string> parseOperands(int argc, char** argv, int first, Options* options,
                                       RunFlags* flags) {
  std::vector<std::string> operands;
  if (first >= argc) return operands;
  operands.push_back(argv[first]);
  if (flags->endOfOptions) {
    operands.insert(operands.end(), argv + first + 1, argv + argc);
    return operands;
  }
  // The plain form: the options are read into a scratch copy only, to
  // show the command meant.
  const bool plain = flags->mode == RunFlags::Mode::kAuto && !flags->toStdout && !flags->hasFolder;
  Options scratchOptions = *options;
  RunFlags scratchFlags = *flags;
  Options& o = plain ? scratchOptions : *options;
  RunFlags& f = plain ? scratchFlags : *flags;
  std::string moved;  // the options met, as typed
  std::string firstMoved;
  for (int i = first + 1; i < argc; i++) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) {
      operands.insert(operands.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg[0] != '-' || arg[1] == '\0') {
      operands.push_back(arg);
      continue;
    }
    if (firstMoved.empty()) firstMoved = arg;
    const int at = i;
    f.error = arg[1] == '-' ? parseLong(argc, argv, &i, o, f) : parseShort(argc, argv, &i, o, f);
    if (!f.error.empty()) {
      flags->error = f.error;
      if (plain) flags->error += fileOfThatName(arg);
      return operands;
    }
    for (int k = at; k <= i; k++) moved += std::string(" ") + argv[k];
  }
  if (plain && !moved.empty()) {
    std::string meant = variantName();
    for (int k = 1; k < first; k++) meant += std::string(" ") + argv[k];
    meant += moved;
    for (const std::string& operand : operands) meant += " " + operand;
    flags->error = (moved.find(' ', 1) == std::string::npos ? "option" : "options") + moved +
                   " after the archive name: options come before it (" + meant + ")" +
                   fileOfThatName(firstMoved);
    return operands;
  }
  if (!plain) checkModes(flags);
  return operands;
}

}  // namespace kelvra
