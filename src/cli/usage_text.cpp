/*
 * Builds the program's texts about itself as strings and prints none of them; showing them is the
 * caller's part. The short usage text and the long help both take the program's name from
 * variantName and their memory figures from runMemoryMiB, so the two tables cannot disagree. The
 * help is put together from one function per section, joined in reading order by helpText. Limits,
 * version, magic and this machine's memory are filled in when a text is built, while the rest is
 * literal text, wrapped and aligned by hand.
 */
#include "cli/usage_text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/options.h"
#include "kelvra/kelvra.h"

namespace kelvra {

namespace {

// What a run takes beside the tables of its level: the word list's store
// and index, the program and its buffers. Measured as the peak resident
// size of packing and extracting book1 and of a 6 MB text less the table
// memory: 21 to 24 MiB at every level in both programs.
constexpr uint64_t kRunOverheadBytes = uint64_t{23} << 20;

// The default of -M: the machine's physical memory, as the library takes it.
uint64_t physicalMemoryMiB() { return physicalMemoryBytes() >> 20; }

// Both notes are nine characters long, just the width of their column in usageText, so a longer
// one would push its row's figure out of line. Other levels get an empty note, which the format
// pads with spaces. The default level is also written out as "default -5" in optionsHelp, and the
// two have to change together.
const char* levelNote(int level) {
  return level == 0 ? "(fastest)" : level == 5 ? "(default)" : "";
}

}  // namespace

// Adding half a MiB (1 << 19) before the shift rounds to the nearest MiB, where the shift alone
// would round down. Tables of 100.6 MiB make 123.6 with the overhead, then 124.1, shown as 124;
// tables of 100.4 MiB make 123.4, then 123.9, shown as 123.
uint64_t runMemoryMiB(int level) {
  return (memoryForLevel(level) + kRunOverheadBytes + (uint64_t{1} << 19)) >> 20;
}

std::string usageText() {
  const std::string name = variantName();
  std::string text;
  // The name is put in wherever a command is shown, so the examples can be typed as they stand
  // under whatever name this build has.
  text += name + " (Tamo+Dictionary) v4.4 file compressor/archiver (based on Dravik 4.1)\n";
  text += "\n";
  text += "To compress:         " + name + " -5 archive filenames... (archive will be created)\n";
  text += "  or (MSDOS):        dir/b | " + name + " -5 archive  (reads file names from input)\n";
  text += "To extract/compare:  " + name + " archive  (does not clobber existing files)\n";
  text += "To view contents:    more < archive\n";
  text += "All options:         " + name + " --help\n";
  text += "\n";
  text += "Compression option  Memory needed to compress/decompress\n";
  text += "------------------  ------------------------------------\n";
  for (int level = 0; level <= 9; level++) {
    char row[64];
    // The cast makes the argument the exact type %llu expects, since the type behind uint64_t
    // differs between platforms. The figure is right-aligned in ten columns, which keeps the units
    // below one another.
    std::snprintf(row, sizeof row, " -%d %-9s%10llu MiB\n", level, levelNote(level),
                  static_cast<unsigned long long>(runMemoryMiB(level)));
    text += row;
  }
  text += "-wX changes balance between prediction and SSE (from -w0 to -w32)\n";
  text += "use \"-Ne\" (e.g., -5e) if you think x86 code can be present in your data.\n";
  return text;
}

namespace {

// The same ten levels and figures as in usageText, but indented by six spaces to sit under the
// level option in the help. The figure has five columns here, enough for 99999 MiB; a larger one
// still prints whole but shifts its unit to the right.
std::string memoryTable() {
  std::string text;
  for (int level = 0; level <= 9; level++) {
    char row[80];
    std::snprintf(row, sizeof row, "      -%d %-10s %5llu MiB\n", level, levelNote(level),
                  static_cast<unsigned long long>(runMemoryMiB(level)));
    text += row;
  }
  return text;
}

// The forms of the command line.
std::string synopsis(const std::string& p) {
  std::string t;
  // "Usage: " is seven characters long, and the lines after it start with seven spaces, so the
  // program's name stands in one column whatever its length.
  t += "Usage: " + p + " [OPTION]... ARCHIVE FILE|FOLDER...  pack (ARCHIVE must not exist)\n";
  t += "       " + p + " [OPTION]... ARCHIVE               extract (ARCHIVE exists)\n";
  t += "       " + p + " -x|-l|-t|-d [OPTION]... ARCHIVE [MEMBER]...\n";
  t += "       " + p + " -c [OPTION]... [FILE|FOLDER|-]...   archive to standard output\n";
  t += "       " + p + " -dc [OPTION]... [ARCHIVE|-] [MEMBER]...   data to standard output\n";
  t += "\n";
  return t;
}

// What the program is, and what packing and extracting do.
std::string description(const std::string& p) {
  std::string t;
  // Nothing rewraps this text: each line breaks where its newline stands, and the lines that hold
  // the name, version or magic grow and shrink with them. An edit in mid-paragraph means moving
  // the line ends by hand.
  t += p + " " + versionString() + ", a context-mixing file compressor and archiver tuned for\n";
  t += "English text. Its archives are read by " + p + " only (magic " + archiveMagic() + ").\n";
  t += "\n";
  t += "When ARCHIVE does not exist, the files named after it are packed into it;\n";
  t += "a folder is packed whole, as tar packs it: its folders, files and symbolic\n";
  t += "links (stored as links, not followed), with modes and times to the\n";
  t += "nanosecond; FIFOs, sockets and devices are reported and left out (status\n";
  t += "0). Leading '/' and '../' are\n";
  t += "removed from the member names, and a file named twice is packed once. With\n";
  t += "no name after ARCHIVE the names are read from standard input, one per line,\n";
  t += "up to an empty line. When ARCHIVE exists and no name follows it, its\n";
  t += "members are extracted into the current folder, making the folders of their\n";
  t += "names. Names after an existing ARCHIVE never extract: the run stops with\n";
  // The quoted words follow the line that status_report.cpp makes for kExists ("Error: File " and
  // then the fact), so a change of wording there belongs here too.
  t += "\"File ARCHIVE already exists\" and touches nothing, unless -f replaces the\n";
  t += "archive with a new one of those names (only once the new one is complete).\n";
  t += "To extract some members only, name them after -x, -d or -C DIR. Nothing\n";
  t += "existing is replaced without -f, nothing is written outside the extraction\n";
  t += "folder or through a symbolic link, and modes (without set-ID or sticky\n";
  t += "bits unless -p) and modification times are restored. Extraction takes as\n";
  t += "long as compression.\n";
  t += "\n";
  return t;
}

// The options that choose what a run does.
std::string modesHelp() {
  std::string t;
  // Descriptions start in column 26, after 25 characters of indent and option, and continuation
  // lines are indented by 25 spaces to match. optionsHelp keeps the same layout, so the two
  // sections read as one table. Neither names the program, which is why they take no parameter.
  t += "Modes:\n";
  t += "  -x, --extract          extract (all members, or the MEMBERs named, a folder\n";
  t += "                         naming all below it); a missing ARCHIVE is an error\n";
  t += "  -l, --list             list the members (size, mode, time, CRC-32, name)\n";
  t += "                         and the totals, without decoding\n";
  t += "  -t, --test             decode and check every member, write nothing\n";
  t += "  -c, --stdout           write the archive to standard output; no FILE (or -)\n";
  t += "                         packs standard input, as a member named - (see --name)\n";
  t += "  -d, --decompress       as gzip -d: with ARCHIVE, extract into files as -x;\n";
  t += "                         with -c (-dc), or from standard input (no ARCHIVE, or\n";
  t += "                         -), write the members' data to standard output\n";
  t += "  -h, --help             show this help\n";
  t += "  -V, --version          show the version\n";
  t += "\n";
  return t;
}

// The other options, and how options are written.
std::string optionsHelp() {
  std::string t;
  t += "Options:\n";
  t += "  -0 ... -9              level (default -5); memory to pack or extract:\n";
  // The table comes as whole lines, each with its own newline, so it has to stand between two
  // finished lines of the option list.
  t += memoryTable();
  t += "  -Ne (e.g. -5e)         level N with the x86 call/jump filter, for executables\n";
  // The upper limits here and for -i and -j come from the constants, so the help follows when one
  // of them changes; the lower limit 0 is literal text.
  t += "  -wN                    balance between prediction and refinement, 0.." +
       std::to_string(MAX_REFINE_BALANCE) + "\n";
  t += "  -iN, -jN               mixer learning rates, 0.." + std::to_string(MAX_RATE_I) +
       " and 0.." + std::to_string(MAX_RATE_J) + " (both or neither)\n";
  // This option and its value fill the whole 25-character column, so its description starts two
  // characters farther right than the others.
  t += "  -M, --memory-limit SIZE  the most memory a run's tables and large buffers\n";
  t += "                         may take (bytes, or with K, M, G, T, as 1.5G; or 1%\n";
  t += "                         to 100% of the memory); a run needing more stops\n";
  t += "                         before it allocates (default: this machine's\n";
  // The figure is this machine's own, so the help differs from one machine to another: 16 GiB of
  // physical memory shows as 16384 MiB. Unlike runMemoryMiB, physicalMemoryMiB drops the fraction
  // of a MiB.
  t += "                         memory, " + std::to_string(physicalMemoryMiB()) + " MiB)\n";
  t += "  -T, --threads N        blocks packed at once (default: one per processor;\n";
  t += "                         fewer when their memory would pass the limit); an\n";
  t += "                         input of one block is packed in up to 4 threads;\n";
  t += "                         the archive is the same for any N; -T1: one\n";
  t += "  -B, --block-size SIZE  input per block (default 20M, 16K to 1G; bytes, or\n";
  t += "                         with K, M, G): a larger input is packed as blocks,\n";
  t += "                         each an archive of its own; -B0: one archive\n";
  t += "  --container            pack even an input of one block as blocks, so that\n";
  t += "                         archives packed apart and joined (cat) are one\n";
  t += "  --long[=SIZE]          repeats farther back than the level's history\n";
  t += "                         (versions, backups) become references, up to SIZE\n";
  t += "                         back (default, on: 128M; 8M to 4T); reading the\n";
  t += "                         archive from a pipe holds that much in memory\n";
  t += "  --no-long              no long-range references\n";
  t += "  -C, --directory DIR    extract into DIR (made when missing)\n";
  t += "  -p, --same-permissions extraction restores the stored modes whole, set-user-\n";
  t += "                         ID, set-group-ID and sticky bits included, and\n";
  t += "                         without the umask (default: never those three bits,\n";
  t += "                         but a folder others may write in keeps its sticky\n";
  t += "                         bit; for users other than root the umask applies)\n";
  t += "  -f, --force            extraction replaces existing files; packing with\n";
  t += "                         names replaces an existing ARCHIVE\n";
  t += "  -k, --keep             accepted: inputs are always kept (nothing is removed\n";
  t += "                         after packing or extraction)\n";
  t += "  -q, --quiet            print errors only (no warnings, member or summary\n";
  t += "                         lines)\n";
  t += "  --name NAME            the member name of standard input with -c\n";
  t += "  --                     the next argument is ARCHIVE, whatever it looks like\n";
  t += "Short options combine (-qt, -dc); values follow the letter or come next\n";
  t += "(-T4, -T 4, --threads=4). Options come before ARCHIVE (after it too once\n";
  t += "-x, -l, -t, -d, -c or -C came before it; -- ends them); they may also be\n";
  t += "written with '/' (/5e, /w20). An unknown option or a value out of range\n";
  t += "stops the run before anything is touched. The level and -e, -w, -i, -j are\n";
  t += "stored in the archive: extraction needs none.\n";
  t += "\n";
  return t;
}

// A command line for each common task, what it does aligned after it.
std::string examples(const std::string& p) {
  // The commands are std::string because most are joined with the program's name at run time; the
  // descriptions are plain literals. The row with an empty command carries on the note of the row
  // above it, so those two have to stay together and in this order.
  const std::pair<std::string, const char*> rows[] = {
      {p + " -5 notes.kel chapter1.txt chapter2.txt", "pack two files"},
      {p + " -f notes.kel chapter1.txt chapter2.txt", "pack them anew over it"},
      {p + " -6 project.kel src", "pack a folder tree"},
      {"find . -name '*.txt' | " + p + " texts.kel", "names from standard input"},
      {p + " -l notes.kel", "list"},
      {p + " -t notes.kel", "test"},
      {p + " notes.kel", "extract here"},
      {p + " -C out notes.kel", "extract into out/"},
      {p + " -x notes.kel chapter1.txt", "extract one member"},
      {p + " -dc notes.kel chapter1.txt | less", "read one member"},
      {"tar -I '" + p + " -9' -cf x.tar.kel dir", "pack a folder through tar"},
      {"", "(-I: tar -a knows no .kel)"},
      {"tar -I " + p + " -xf x.tar.kel", "and unpack it"},
      {p + " -c < notes.txt > notes.kel", "pack standard input"},
      {p + " -d < notes.kel > notes.txt", "its data back"},
  };
  size_t width = 0;
  // The width can be known only once every row has been seen, as the name's length counts in it;
  // hence one pass to measure and a second to write.
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string t = "Examples:\n";
  for (const auto& [command, what] : rows) {
    // Pads each command to the longest one plus three spaces: with a longest of 40, a command of
    // 25 gets 18 spaces and the longest itself gets 3. As no command is longer than width, the
    // unsigned subtraction cannot wrap. An empty command becomes spaces alone, which puts its note
    // under the others.
    t += "  " + command + std::string(width + 3 - command.size(), ' ') + what + "\n";
  }
  t += "\n";
  return t;
}

// The program as a filter, and its exit statuses.
std::string filterAndStatus(const std::string& p) {
  std::string t;
  t += "With no ARCHIVE and standard output not a terminal, " + p + " is -c: a filter\n";
  t += "(tar -I). A filter prints only errors; an archive is never written to, or\n";
  t += "read from, a terminal, nor decoded data written to one without -c.\n";
  t += "\n";
  // These numbers have to agree with exitStatusOf in status_report.cpp, which gives 0 for kOk, 2
  // for kCorruption and 1 for every other code.
  t += "Exit status: 0 success; 1 error, or files left out or members not restored;\n";
  t += "2 damaged coded data, a header that does not match its check record, or a\n";
  t += "member that does not match its checksum.\n";
  return t;
}

}  // namespace

std::string helpText() {
  const std::string p = variantName();
  // Each section but the last ends with an empty line of its own, so plain joining keeps them
  // apart. A section added or moved has to end the same way, and the one that comes last should
  // end with a single newline.
  return synopsis(p) + description(p) + modesHelp() + optionsHelp() + examples(p) +
         filterAndStatus(p);
}

// The explicit std::string makes + join text even where variantName gives a plain C string.
std::string versionText() { return std::string(variantName()) + " " + versionString() + "\n"; }

// The line brings its own newline, so a caller prints it as it is. Its version number is literal
// text, separate from the versionString that versionText shows.
std::string identificationLine() {
  return std::string(variantName()) +
         " (Tamo+Dictionary) v4.4 archiver, written for the Kelvra project,03.01.2006\n";
}

}  // namespace kelvra
