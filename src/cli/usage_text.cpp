#include "cli/usage_text.h"

#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

const char* const kMemoryTableCC =
    " -0 (fastest)        32 Mb  (35 Mb for Calgary corpus)\n"
    " -1                  35 Mb  (41 Mb for Calgary corpus)\n"
    " -2                  42 Mb  (53 Mb for Calgary corpus)\n"
    " -3                  56 Mb  (78 Mb for Calgary corpus)\n"
    " -4                  84 Mb (110 Mb for Calgary corpus)\n"
    " -5 (default)       138 Mb (191 Mb for Calgary corpus)\n"
    " -6                 212 Mb (322 Mb for Calgary corpus)\n"
    " -7                 416 Mb (626 Mb for Calgary corpus)\n"
    " -8                 812 Mb (1230Mb for Calgary corpus)\n";

const char* const kMemoryTablePlain =
    " -0 (fastest)        22 Mb\n"
    " -1                  25 Mb\n"
    " -2                  32 Mb\n"
    " -3                  46 Mb\n"
    " -4                  74 Mb\n"
    " -5 (default)       128 Mb\n"
    " -6                 240 Mb\n"
    " -7                 470 Mb\n"
    " -8                 930 Mb\n";

}  // namespace

std::string usageText() {
  const std::string name = variantName();
  std::string text;
  text += name + " (Tamo+Dictionary) v4.4 file compressor/archiver (based on Dravik 4.1)\n";
  text += "\n";
  text += "To compress:         " + name + " -5 archive filenames... (archive will be created)\n";
  text += "  or (MSDOS):        dir/b | " + name + " -5 archive  (reads file names from input)\n";
  text += "To extract/compare:  " + name + " archive  (does not clobber existing files)\n";
  text += "To view contents:    more < archive\n";
  text += "\n";
  text += "Compression option  Memory needed to compress/decompress\n";
  text += "------------------  ------------------------------------\n";
  text += std::string(variantName()) == "KelvraCC" ? kMemoryTableCC : kMemoryTablePlain;
  text += "-wX changes balance between prediction and SSE (from -w0 to -w32)\n";
  text += "use \"-Me\" (e.g., -5e) if you think x86 code can be present in your data.";
  return text;
}

std::string identificationLine() {
  return std::string(variantName()) +
         " (Tamo+Dictionary) v4.4 archiver, written for the Kelvra project,03.01.2006\n";
}

}  // namespace kelvra
