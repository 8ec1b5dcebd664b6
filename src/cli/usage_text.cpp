#include "cli/usage_text.h"

#include <cstdio>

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

namespace {

// What the word list takes beside the tables of a level.
constexpr uint64_t kDictionaryBytes = uint64_t{20} << 20;

std::string memoryTable() {
  std::string text;
  for (int level = 0; level <= 9; level++) {
    char row[80];
    const uint64_t mb = (memoryForLevel(level) + kDictionaryBytes + (1 << 19)) >> 20;
    std::snprintf(row, sizeof row, "      -%d %-10s %5llu MB\n", level,
                  level == 0 ? "(fastest)" : level == 5 ? "(default)" : "",
                  static_cast<unsigned long long>(mb));
    text += row;
  }
  return text;
}

}  // namespace

std::string helpText() {
  const std::string p = variantName();
  std::string t;
  t += "Usage: " + p + " [OPTION]... ARCHIVE [FILE|FOLDER]...   pack (ARCHIVE must not exist)\n";
  t += "       " + p + " [OPTION]... ARCHIVE [MEMBER]...        extract (ARCHIVE exists)\n";
  t += "       " + p + " -x|-l|-t [OPTION]... ARCHIVE [MEMBER]...\n";
  t += "       " + p + " -c [OPTION]... [FILE|FOLDER|-]...      archive to standard output\n";
  t += "       " + p + " -d [OPTION]... [ARCHIVE|-] [MEMBER]...  data to standard output\n";
  t += "\n";
  t += p + " " + versionString() + ", a context-mixing file compressor and archiver tuned for\n";
  t += "English text. Its archives are read by " + p + " only (magic " + archiveMagic() + ").\n";
  t += "\n";
  t += "When ARCHIVE does not exist, the files named after it are packed into it;\n";
  t += "a folder is packed with every regular file below it (symbolic links and\n";
  t += "special files are reported and left out). With no name after ARCHIVE the\n";
  t += "names are read from standard input, one per line, up to an empty line.\n";
  t += "When ARCHIVE exists, its members (or only the MEMBERs named, a folder\n";
  t += "naming all below it) are extracted into the current folder, making the\n";
  t += "folders of their names. Nothing existing is replaced without -f, nothing\n";
  t += "is written outside the extraction folder or through a symbolic link, and\n";
  t += "modes and modification times are restored. Extraction takes as long as\n";
  t += "compression.\n";
  t += "\n";
  t += "Modes:\n";
  t += "  -x, --extract          extract; a missing ARCHIVE is an error, not packed\n";
  t += "  -l, --list             list the members (size, mode, time, CRC-32, name)\n";
  t += "                         and the totals, without decoding\n";
  t += "  -t, --test             decode and check every member, write nothing\n";
  t += "  -c, --stdout           write the archive to standard output; no FILE (or -)\n";
  t += "                         packs standard input, as a member named - (see --name)\n";
  t += "  -d, --decompress       write the members' data to standard output, from\n";
  t += "                         ARCHIVE or standard input (no ARCHIVE, or -)\n";
  t += "  -h, --help             show this help\n";
  t += "  -V, --version          show the version\n";
  t += "\n";
  t += "Options:\n";
  t += "  -0 ... -9              level (default -5); memory to pack or extract:\n";
  t += memoryTable();
  t += "  -Ne (e.g. -5e)         level N with the x86 call/jump filter, for executables\n";
  t += "  -wN                    balance between prediction and refinement, 0..32\n";
  t += "  -iN, -jN               mixer learning rates, 0..10 and 0..20 (both or neither)\n";
  t += "  -M, --memory-limit SIZE  the most table memory a run may take (bytes, or\n";
  t += "                         with K, M, G, T); a level needing more stops first\n";
  t += "  -T, --threads N        threads for packing (default: one per processor, at\n";
  t += "                         most 4; -T1: one); the archive is the same for any N;\n";
  t += "                         packing uses four at most, extraction one; on a\n";
  t += "                         busy machine or many runs at once, -T1 is best\n";
  t += "  -C, --directory DIR    extract into DIR (made when missing)\n";
  t += "  -f, --force            extraction replaces existing files\n";
  t += "  -q, --quiet            print errors only\n";
  t += "  --name NAME            the member name of standard input with -c\n";
  t += "  --                     the next argument is ARCHIVE, whatever it looks like\n";
  t += "Options come before ARCHIVE; they may also be written with '/' (/5e, /w20).\n";
  t += "The level and -e, -w, -i, -j are stored in the archive: extraction needs none.\n";
  t += "\n";
  t += "Examples:\n";
  t += "  " + p + " -5 notes.kel chapter1.txt chapter2.txt   pack two files\n";
  t += "  " + p + " -6 project.kel src                       pack a folder tree\n";
  t += "  find . -name '*.txt' | " + p + " texts.kel        names from standard input\n";
  t += "  " + p + " -l notes.kel                             list\n";
  t += "  " + p + " -t notes.kel                             test\n";
  t += "  " + p + " -C out notes.kel                         extract into out/\n";
  t += "  " + p + " notes.kel chapter1.txt                   extract one member\n";
  t += "  tar -I '" + p + " -9' -cf x.tar.kel dir          pack a folder through tar\n";
  t += "  tar -I " + p + " -xf x.tar.kel                 and unpack it\n";
  t += "  " + p + " -c < notes.txt > notes.kel                pack standard input\n";
  t += "  " + p + " -d < notes.kel > notes.txt                its data back\n";
  t += "\n";
  t += "With no ARCHIVE and standard output not a terminal, " + p + " is -c: a filter\n";
  t += "(tar -I). A filter prints only errors; an archive is never written to, or\n";
  t += "read from, a terminal.\n";
  t += "\n";
  t += "Exit status: 0 success; 1 error, or files left out or members not restored;\n";
  t += "2 damaged coded data or a member that does not match its checksum.\n";
  return t;
}

std::string versionText() { return std::string(variantName()) + " " + versionString() + "\n"; }

std::string identificationLine() {
  return std::string(variantName()) +
         " (Tamo+Dictionary) v4.4 archiver, written for the Kelvra project,03.01.2006\n";
}

}  // namespace kelvra
