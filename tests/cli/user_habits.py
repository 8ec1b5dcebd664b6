#!/usr/bin/env python3
"""What a new user of xz, zstd, gzip, 7-Zip, zpaq or tar types in the first
minutes, both programs: every row runs one shell command (P is the program,
O the other one) in a fresh folder holding a.txt, packed into a.kel and then
edited (the user's newer copy), and checks the exact status, standard
output, standard error and the files after the run. Data-loss rows check the
bytes of a.txt before and after.

In standard output the program's folder reads BIN, and the time and speed
of a summary line read "in T sec.".

Arguments: bin-dir, source-dir, corpus-dir (only bin-dir is used)."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import cli_run  # noqa: E402
from cli_run import BIN, read  # noqa: E402

OLD = b"The harbour was quiet that morning.\n"
NEW = b"The harbour was quiet that morning; the boats came back at noon.\n"
TIME = 1000000000


def write(path, data):
    cli_run.write(path, data, mtime=TIME)


def fixture(prog, d):
    """a.kel holds the old a.txt; a.txt is the edited copy; other.kel is
    an archive of the other program; folder/ is a folder."""
    other = cli_run.other(prog)
    write(os.path.join(d, "a.txt"), OLD)
    write(os.path.join(d, "b.txt"), b"b\n")
    for p, archive in ((prog, "a.kel"), (other, "other.kel")):
        subprocess.run([os.path.join(BIN, p), "-q", "-0", archive, "a.txt"], cwd=d, check=True)
    write(os.path.join(d, "a.txt"), NEW)
    os.mkdir(os.path.join(d, "folder"))


ID = "%P (Tamo+Dictionary) v4.4 archiver, written for the Kelvra project,03.01.2006\n"
LOAD = "- loading dictionary BIN/kelvra.dic\n- loaded dictionary 300001/559168 words\n"
KEEP = {"a.txt": NEW}              # the user's copy, untouched
SAME_ARCHIVE = "a.kel unchanged"  # a.kel as the fixture made it


def unknown(what):
    return "%P: unknown option " + what + " (see --help)\n"


# (name, command, status, stdout, stderr, files after: {path: bytes, or None
#  for absent}, plus SAME_ARCHIVE to ask for a.kel's bytes unchanged)
CASES = [
    # 1. Packing never extracts over its inputs.
    ("pack again: refused", "$P a.kel a.txt", 1, ID,
     "%P: File a.kel already exists\n"
     "%P: to replace it: %P -f a.kel ...; to extract members: %P -x a.kel ...\n",
     [KEEP, SAME_ARCHIVE]),
    ("-f packs anew over the archive", "$P -q -f a.kel a.txt && $P -dc a.kel", 0,
     NEW.decode(), "", [KEEP]),
    ("-f with two names", "$P -q -0 -f a.kel a.txt b.txt && $P -l a.kel | awk 'NR > 2 { print $NF }'", 0,
     "a.txt\nb.txt\n----------\nmembers\n", "", [KEEP]),
    ("-f does not replace what is no archive", "$P -f b.txt a.txt", 1, ID,
     "%P: File b.txt already exists\n%P: it is not an archive, so -f does not replace it\n",
     [KEEP, {"b.txt": b"b\n"}]),
    ("names after a folder", "$P folder a.txt", 1, ID, "%P: folder is a folder, not an archive\n",
     [KEEP, {"folder/a.txt": None}]),
    ("-x picks members", "mkdir out && cd out && $P -q -x ../a.kel a.txt && cat a.txt", 0, OLD.decode(), "",
     [KEEP]),
    ("-C picks members", "$P -q -C out a.kel a.txt && cat out/a.txt", 0, OLD.decode(), "", [KEEP]),
    ("extraction over the user's copy", "$P a.kel", 1,
     ID + LOAD + "Extracting archive %P -0 a.kel ...\n", 
     "%P: Error: File a.txt already exists (member a.txt of archive a.kel; -f replaces)\n", [KEEP]),
    ("-x over the user's copy", "$P -x a.kel a.txt", 1,
     ID + LOAD + "Extracting archive %P -0 a.kel ...\n",
     "%P: Error: File a.txt already exists (member a.txt of archive a.kel; -f replaces)\n", [KEEP]),

    # 2. Options are checked before anything happens; known flags combine.
    ("-dc to a pager", "$P -dc a.kel | cat", 0, OLD.decode(), "", [KEEP]),
    ("-cd", "$P -cd a.kel", 0, OLD.decode(), "", [KEEP]),
    ("-d -c", "$P -d -c a.kel a.txt", 0, OLD.decode(), "", [KEEP]),
    ("-qt tests", "$P -qt a.kel", 0, "", "", [KEEP]),
    ("-tq tests", "$P -tq a.kel", 0, "", "", [KEEP]),
    ("-tf tests", "$P -tf a.kel", 0,
     ID + LOAD + "Testing archive %P -0 a.kel ...\n" + "%10d" % len(OLD) + " a.txt: ok\n" + "S/%d in T sec.\n" % len(OLD),
     "", [KEEP]),
    ("-lq lists", "$P -lq a.kel | tail -n 1", 0, "%10d" % len(OLD) + "  1 member\n", "", [KEEP]),
    ("--foo", "$P --foo a.kel", 1, "", unknown("--foo"), [KEEP, SAME_ARCHIVE]),
    ("--foo=1 before names", "$P --foo=1 new.kel a.txt", 1, "", unknown("--foo"),
     [KEEP, {"new.kel": None}]),
    ("-qz", "$P -qz a.kel", 1, "", unknown("-z in -qz"), [KEEP]),
    ("-5E", "$P -5E new.kel a.txt", 1, "", unknown("-E in -5E"), [KEEP, {"new.kel": None}]),
    ("-e alone", "$P -e new.kel a.txt", 1, "", unknown("-e"), [{"new.kel": None}]),
    ("-w99", "$P -w99 new.kel a.txt", 1, "", "%P: option -w takes a number 0 to 32, not 99 (see --help)\n",
     [{"new.kel": None}]),
    ("-i11", "$P -i11 a.kel", 1, "", "%P: option -i takes a number 0 to 10, not 11 (see --help)\n", [KEEP]),
    ("-j21", "$P /j21 new.kel a.txt", 1, "", "%P: option /j takes a number 0 to 20, not 21 (see --help)\n",
     [{"new.kel": None}]),
    ("-10", "$P -10 new.kel a.txt", 1, "", "%P: option -10: the level is one digit, -0 to -9 (see --help)\n",
     [{"new.kel": None}]),
    ("-T abc", "$P -T abc new.kel a.txt", 1, "", "%P: option -T takes a number 0 to 256, not abc (see --help)\n",
     [{"new.kel": None, "abc": None}]),
    ("-M 12X", "$P -M 12X new.kel a.txt", 1, "",
     "%P: option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the memory), "
     "not '12X' (see --help)\n",
     [{"new.kel": None}]),
    ("--quiet=yes", "$P --quiet=yes a.kel", 1, "", "%P: option --quiet takes no value (see --help)\n", [KEEP]),
    ("-T with nothing after it", "$P -T", 1, "", "%P: option -T needs a value (see --help)\n", []),
    ("two modes", "$P -x -t a.kel", 1, "", "%P: Only one of -x, -l, -t and -d may be given (-t)\n", [KEEP]),
    ("-c with -x", "$P -cx a.kel", 1, "", "%P: option -c goes with packing or -d, not with -x, -l or -t\n",
     [KEEP]),
    # The value forms; threads above the processors are allowed.
    ("value forms", "$P -q5e -w20 -T 2 -M 1G new.kel a.txt && $P -q /0e /w3 -T64 --memory-limit=1G n2.kel a.txt && "
     "head -c 40 new.kel | grep -ao -- ' -5e -w20 ' && head -c 40 n2.kel | grep -ao -- ' -0e -w3 '", 0,
     " -5e -w20 \n -0e -w3 \n", "", [{"new.kel": True, "n2.kel": True}]),

    # 3. -d follows gzip: an archive file is extracted into files.
    ("-d ARCHIVE extracts", "mkdir out && cd out && $P -q -d ../a.kel && cat a.txt", 0, OLD.decode(), "",
     [KEEP, {"out/a.txt": OLD}]),
    ("-d of standard input", "$P -d < a.kel | cat", 0, OLD.decode(), "", [KEEP]),
    ("-d - of standard input, a member", "$P -d - a.txt < a.kel | cat", 0, OLD.decode(), "", [KEEP]),

    # 4. The 7-Zip and zpaq "a" habit.
    ("'a t.kel a.txt'", "$P a t.kel a.txt", 1, ID,
     "%P: No archive a, nor file t.kel; to pack into t.kel, use %P t.kel a.txt\n", [{"a": None, "t.kel": None}]),
    ("'a t.kel' many names", "$P a t.kel a.txt b.txt a.txt b.txt", 1, ID,
     "%P: No archive a, nor file t.kel; to pack into t.kel, use %P t.kel a.txt b.txt a.txt ...\n",
     [{"a": None}]),
    ("'l a.kel'", "$P l a.kel", 1, ID, "%P: No archive l; to list a.kel, use %P -l a.kel\n", [{"l": None}]),

    # zpaq's and 7-Zip's command words, before an archive or a name to pack.
    ("'list a.kel'", "$P list a.kel", 1, ID, "%P: No archive list; to list a.kel, use %P -l a.kel\n",
     [{"list": None}, SAME_ARCHIVE]),
    ("'extract a.kel'", "$P extract a.kel", 1, ID,
     "%P: No archive extract; to extract a.kel, use %P -x a.kel\n", [{"extract": None}, SAME_ARCHIVE]),
    ("'x a.kel a.txt'", "$P x a.kel a.txt", 1, ID,
     "%P: No archive x; to extract a.kel, use %P -x a.kel a.txt\n", [{"x": None}, KEEP]),
    ("'add new.kel a.txt'", "$P add new.kel a.txt", 1, ID,
     "%P: No archive add, nor file new.kel; to pack into new.kel, use %P new.kel a.txt\n",
     [{"add": None, "new.kel": None}]),
    ("'a a.kel a.txt'", "$P a a.kel a.txt", 1, ID,
     "%P: No archive a; %P does not add to an archive in place: to pack a.kel anew, use %P -f a.kel a.txt\n",
     [{"a": None}, SAME_ARCHIVE]),
    ("'u a.kel a.txt'", "$P u a.kel a.txt", 1, ID,
     "%P: No archive u; %P does not update an archive in place: to pack a.kel anew, use %P -f a.kel a.txt\n",
     [{"u": None}, SAME_ARCHIVE]),
    ("'d a.kel a.txt'", "$P d a.kel a.txt", 1, ID,
     "%P: No archive d; %P does not delete from an archive in place: to pack a.kel anew of the files to "
     "keep, use %P -f a.kel FILE...\n", [{"d": None}, SAME_ARCHIVE]),

    # Options after the names: where an option chose the run they are
    # options; in the plain form they stop it with the command meant.
    ("a level after the names", "$P -q o.kel a.txt -9", 1, "",
     "%P: option -9 after the archive name: options come before it (%P -q -9 o.kel a.txt); "
     "a file named -9 is ./-9, or follows --\n", [{"o.kel": None}]),
    ("-C after the archive name", "$P a.kel -C out", 1, "",
     "%P: options -C out after the archive name: options come before it (%P -C out a.kel); "
     "a file named -C is ./-C, or follows --\n", [{"out": None}]),
    ("a file named like an option, after --", "$P -q o.kel -- -9; $P -q -l o.kel", 1, "",
     "%P: File not found, skipping: -9\n%P: No files to compress, no archive created.\n"
     "%P: Cannot open archive o.kel: No such file or directory\n", [{"o.kel": None}]),
    ("-x ARCHIVE -C DIR", "$P -x a.kel -C out -q && cat out/a.txt", 0, OLD.decode(), "", [KEEP]),
    ("-x, a member named like an option after --", "$P -q -x a.kel -- -C", 1, "",
     "%P: No member -C in archive a.kel\n", [KEEP]),
    ("-c FILE -1", "$P -c a.txt -1 | head -n 1 | cut -d ' ' -f 2", 0, "-1\n", "", [KEEP]),
    ("-c with an unknown option after the names", "$P -c a.txt -z > o.kel", 1, "", unknown("-z"), []),

    # The archive written is never among its inputs.
    ("-f never packs the archive into itself",
     "mkdir w && cp a.txt w/ && cd w && $P -q -0 self.kel . && $P -0 -f self.kel . > /dev/null && "
     "$P -l self.kel | awk 'NR > 2 && NF > 4 { print $NF }'", 0,
     "./\n./a.txt\n", "%P: ./self.kel is the archive; not packed\n", [KEEP]),
    ("-c never packs the file it writes",
     "mkdir w && cp a.txt w/ && cd w && $P -0 -c . > o.kel && $P -l o.kel | awk 'NR > 2 && NF > 4 { print $NF }'",
     0, "./\n./a.txt\n", "%P: ./o.kel is the archive; not packed\n", [KEEP]),

    # Names from standard input: a list of names, or nothing is packed.
    ("data piped in as names", "printf 'a.txt\\n\\nthe rest of the data\\n' | $P x7.kel", 1, ID,
     "%P: Standard input is not a list of names to pack: data follows the empty line that ends the list "
     "of names; nothing packed\n%P: to pack standard input itself: %P -c > x7.kel\n", [{"x7.kel": None}]),
    ("text piped in as names", "printf 'a.txt\\nsome text\\nmore text\\n' | $P -q x8.kel", 1, "",
     "%P: Standard input is not a list of names to pack: 2 of the 3 names read are no files; nothing "
     "packed\n%P: to pack standard input itself: %P -c > x8.kel\n", [{"x8.kel": None}]),
    ("names piped in, blank lines after them", "printf 'a.txt\\nb.txt\\n\\n \\n\\n' | $P -q x9.kel && "
     "$P -l x9.kel | awk 'NR > 2 && NF > 4 { print $NF }'", 0, "a.txt\nb.txt\n", "", [KEEP]),

    # The summary line's seconds are those of the clock on the wall (here
    # mostly spent waiting for the names), its rate from them.
    ("the summary line's time", "(sleep 1.5; echo a.txt) | $P -0 w.kel | "
     "awk '/ sec\\./ { print ($3 >= 1.5) ? \"wall clock\" : \"only \" $3 }'", 0, "wall clock\n", "",
     [{"w.kel": True}]),

    # -q keeps every error that explains the status.
    ("-q keeps why the status is 1", "$P -q new.kel a.txt nosuchfile", 1, "",
     "%P: File not found, skipping: nosuchfile\n%P: 1 file left out of the archive\n", [{"new.kel": True}]),

    # Closed standard input is no input; member lines to a closed standard
    # output fail the run as to a full one.
    ("closed standard input, -c", "$P -c <&- > o.kel", 1, "",
     "%P: Cannot read standard input: Bad file descriptor\n", []),
    ("closed standard input, -d", "$P -d <&- > o.out", 1, "",
     "%P: Cannot read standard input: Bad file descriptor\n", []),
    ("closed standard input, names", "$P x.kel <&-", 1, ID,
     "%P: Cannot read standard input: Bad file descriptor\n", [{"x.kel": None}]),
    ("member lines to a closed standard output", "mkdir o && cd o && $P -x ../a.kel >&-", 1, "",
     "%P: Cannot write to standard output: Bad file descriptor\n", [{"o/a.txt": OLD}]),
    ("member lines to a full standard output", "mkdir o && cd o && $P -x ../a.kel > /dev/full", 1, "",
     "%P: Cannot write to standard output: No space left on device\n", [{"o/a.txt": OLD}]),
    ("-q, standard output closed", "mkdir o && cd o && $P -q -x ../a.kel >&-", 0, "", "", [{"o/a.txt": OLD}]),

    # The peers' habits: -k, -M in per cent and with a fraction, -B within
    # its bounds.
    ("-k is accepted, the input kept", "$P -q -k -0 k.kel a.txt && $P --keep -dc k.kel", 0, NEW.decode(), "",
     [KEEP]),
    ("--help says inputs are kept", "$P --help | grep -o 'inputs are always kept'", 0,
     "inputs are always kept\n", "", []),
    ("-M 50%", "$P -q -M 50% -0 m.kel a.txt && $P -M 1.5G -dc m.kel", 0, NEW.decode(), "", [KEEP]),
    ("-M 0%", "$P -M 0% -0 m.kel a.txt", 1, "",
     "%P: option -M takes a size (bytes, or a number with K, M, G or T, or 1% to 100% of the memory), "
     "not '0%' (see --help)\n", [{"m.kel": None}]),
    ("-B 1", "$P -B 1 -0 m.kel a.txt", 1, "",
     "%P: option -B takes a block size of at least 16K, not '1': every block starts its models afresh "
     "and takes the level's tables anew, so smaller blocks only cost size and time (see --help)\n",
     [{"m.kel": None}]),
    ("-B 16K", "$P -q -B 16K -0 m.kel a.txt && $P -dc m.kel", 0, NEW.decode(), "", [KEEP]),

    # The peers' files are named as such, on a file and on a pipe.
] + [
    ("a file of %s" % maker, "printf '%s' > f.%s && $P f.%s" % (magic, ext, ext), 1, ID,
     "%%P: Archive file f.%s not in %%P44 format: f.%s was made by %s; use %s to read it\n"
     % (ext, ext, maker, reader), [{"f": None}])
    for maker, ext, magic, reader in [
        ("xz", "xz", r"\xfd7zXZ\x00\x00\x04", "xz -d"), ("zstd", "zst", r"\x28\xb5\x2f\xfd\x24", "zstd -d"),
        ("gzip", "gz", r"\x1f\x8b\x08\x00", "gzip -d"), ("bzip2", "bz2", r"BZh91AY", "bzip2 -d"),
        ("7-Zip", "7z", r"7z\xbc\xaf\x27\x1c\x00\x04", "7z x"),
        ("zpaq", "zpaq", r"7kSt\xa0\x31\x83\xd3\x8c\xb2\x28\xb0\xd3zPQ", "zpaq x")]
] + [
    ("an xz file on a pipe", r"printf '\xfd7zXZ\x00\x00\x04' | $P -d > o", 1, "",
     "%P: Archive file (standard input) not in %P44 format: it was made by xz; use xz -d to read it\n", []),
    ("the other program's archive on a pipe", "$P -d < other.kel > o", 1, "",
     "%P: Archive file (standard input) not in %P44 format: it was made by %O; use %O to read it\n", []),
    # What tar -I P -xf reads of it, and the file.
    ("tar -caf x.tar.kel: a tar, not compressed", "tar -caf x.tar.kel a.txt && $P -d < x.tar.kel > o", 1, "",
     "%P: Archive file (standard input) not in %P44 format: it is a tar archive, not compressed (tar -a "
     "does not know .kel: pack with tar -I %P -cf); use tar -xf to read it\n", [KEEP]),
    ("tar -caf x.tar.kel, named", "tar -caf x.tar.kel a.txt && $P -x x.tar.kel", 1, ID,
     "%P: Archive file x.tar.kel not in %P44 format: x.tar.kel is a tar archive, not compressed (tar -a "
     "does not know .kel: pack with tar -I %P -cf); use tar -xf to read it\n", [KEEP]),

    # The examples of --help in one column; the bare usage's last line.
    ("--help examples aligned", "$P --help | sed -n '/^Examples:/,/^$/p' | "
     "awk 'NR > 1 && NF { match($0, /   [^ ]/); print RSTART + 3 }' | sort -u | wc -l", 0, "1\n", "", []),

    # Archives joined with cat: containers are one archive; a plain archive
    # is read on its own, and the message says so (N: where the second
    # starts).
    ("two plain archives joined", "set -o pipefail; $P -q -0 b.kel b.txt && cat a.kel b.kel > ab.kel && "
     "$P -q -t ab.kel 2>&1 | sed \"s/$(stat -c %s a.kel)/N/g\"", 1,
     "%P: Archive ab.kel is archives joined end to end (the second starts at byte N): only archives "
     "packed with --container join into one; a plain archive is read on its own (here its first N "
     "bytes)\n", "", [KEEP]),
    ("a container after a plain archive, on a pipe", "set -o pipefail; $P -q -0 --container c.kel b.txt && "
     "cat a.kel c.kel | $P -d 2>&1 > o | sed \"s/$(stat -c %s a.kel)/N/g\"", 1,
     "%P: Archive (standard input) is archives joined end to end (the second starts at byte N): only "
     "archives packed with --container join into one; a plain archive is read on its own (here its "
     "first N bytes)\n", "", [KEEP]),
    ("a plain archive after a container", "set -o pipefail; $P -q -0 --container c.kel a.txt && "
     "cat c.kel a.kel > ca.kel && $P -q -t ca.kel 2>&1 | sed \"s/$(stat -c %s c.kel)/N/g\"", 2,
     "%P: Archive ca.kel is damaged: block 2 at byte N: a plain archive joined after the container: only "
     "archives packed with --container join into one\n", "", [KEEP]),
    ("containers joined", "$P -q -0 --container c.kel a.txt && $P -q -0 --container d.kel b.txt && "
     "cat c.kel d.kel > cd.kel && $P -dc cd.kel", 0, NEW.decode() + "b\n", "", [KEEP]),

    # gzip -d's habit: an archive of standard input alone comes back under
    # the archive's name.
    ("-d of an archive of standard input", "$P -c < a.txt > p1.kel && mkdir o && cd o && $P -q -d ../p1.kel && "
     "ls && cat p1", 0, "p1\n" + NEW.decode(), "", [KEEP]),
    ("-d of one without .kel", "$P -c < a.txt > p1.arc && $P -q -C o -d p1.arc && ls o", 0, "p1.arc.out\n",
     "", [KEEP]),
    ("-x of it keeps the member's name", "$P -c < a.txt > p1.kel && $P -q -C o -x p1.kel && ls o", 0, "-\n",
     "", [KEEP]),

    # 5. Only names that extract; a file named twice is packed once.
    ("names made fit to extract",
     "mkdir -p w/in && cp a.txt w/a.txt && cd w/in && $P -0 ../../n.kel ../a.txt \"$(cd ../.. && pwd)/b.txt\" "
     "../a.txt ../../b.txt w/../../a.txt > /dev/null && cd ../.. && $P -l n.kel | awk 'NR > 2 && NF > 4 { print $NF }' && "
     "mkdir out && cd out && $P -q ../n.kel && find . -type f | LC_ALL=C sort", 0,
     "a.txt\nD/b.txt\nb.txt\n./a.txt\n./b.txt\n./D/b.txt\n",
     "%P: Removing leading '../' from member names\n%P: Removing leading '/' from member names\n"
     "%P: ../a.txt is named more than once; packed once\n"
     "%P: Removing leading '../../' from member names\n"
     "%P: Removing leading 'w/../../' from member names\n"
     "%P: w/../../a.txt is named more than once; packed once\n", [KEEP]),
    ("a file through a folder and by name", "echo x > folder/x && $P -0 n.kel folder folder/x folder/./x "
     "folder//x > /dev/null; $P -l n.kel | awk 'NR > 2 && NF > 4 { print $NF }'", 0,
     "folder/\nfolder/x\n", "%P: folder/x is named more than once; packed once\n"
     "%P: folder/./x is named more than once; packed once\n"
     "%P: folder//x is named more than once; packed once\n", []),

    # 6. to 8. What the archive named is.
    ("missing archive, -x", "$P -x nothere.kel", 1, ID,
     "%P: Cannot open archive nothere.kel: No such file or directory\n", [{"nothere.kel": None}]),
    ("missing archive, -t", "$P -t nothere.kel", 1, ID,
     "%P: Cannot open archive nothere.kel: No such file or directory\n", []),
    ("missing archive, -l", "$P -l nothere.kel", 1, "",
     "%P: Cannot open archive nothere.kel: No such file or directory\n", []),
    ("missing archive, -d", "$P -d nothere.kel", 1, ID,
     "%P: Cannot open archive nothere.kel: No such file or directory\n", []),
    ("missing archive, -dc", "$P -dc nothere.kel", 1, "",
     "%P: Cannot open archive nothere.kel: No such file or directory\n", []),
    ("missing archive, -C", "$P -C out nothere.kel", 1, ID,
     "%P: Cannot open archive nothere.kel: No such file or directory\n", [{"out": None}]),
    ("a folder, plain", "$P folder", 1, ID, "%P: folder is a folder, not an archive\n", []),
    ("a folder, -x", "$P -x folder", 1, ID, "%P: folder is a folder, not an archive\n", []),
    ("a folder, -l", "$P -l folder", 1, "", "%P: folder is a folder, not an archive\n", []),
    ("a folder, -t", "$P -t folder", 1, ID, "%P: folder is a folder, not an archive\n", []),
    ("a folder, -dc", "$P -dc folder", 1, "", "%P: folder is a folder, not an archive\n", []),
    ("the other program's archive", "$P other.kel", 1, ID,
     "%P: Archive file other.kel not in %P44 format: other.kel was made by %O; use %O to read it\n", [KEEP]),
    ("the other program's archive, -l", "$P -l other.kel", 1, "",
     "%P: Archive file other.kel not in %P44 format: other.kel was made by %O; use %O to read it\n", []),
    ("the other program's archive, -d", "$P -dc other.kel", 1, "",
     "%P: Archive file other.kel not in %P44 format: other.kel was made by %O; use %O to read it\n", []),
    ("a file that is no archive", "$P a.txt", 1, ID,
     "%P: Archive file a.txt not in %P44 format\n%P: to pack it: %P a.txt.kel a.txt\n", [KEEP]),
    ("a file that is no archive, -x", "$P -x a.txt", 1, ID, "%P: Archive file a.txt not in %P44 format\n",
     [KEEP]),
]


def normalized(text, d):
    text = text.replace(BIN, "BIN").replace(d.lstrip("/"), "D")
    return re.sub(r"(?m)^\d+/(\d+) in [0-9.]+ sec\.[^\n]*", r"S/\1 in T sec.", text)


def run_case(prog, case, d):
    name, cmd, want_status, want_out, want_err, files = case
    other = cli_run.other(prog)
    fixture(prog, d)
    archive_before = read(os.path.join(d, "a.kel"))
    p = cli_run.shell(cmd, d, dict(os.environ, P=os.path.join(BIN, prog), O=os.path.join(BIN, other)))
    out, err = normalized(p.stdout.decode("latin-1"), d), normalized(p.stderr.decode("latin-1"), d)
    sub = lambda t: t.replace("%P", prog).replace("%O", other)
    problems = cli_run.status_problems(p.returncode, want_status)
    if want_out is not None and out != sub(want_out):
        problems.append("stdout %r, expected %r" % (out, sub(want_out)))
    if err != sub(want_err):
        problems.append("stderr %r, expected %r" % (err, sub(want_err)))
    for want in files:
        if want == SAME_ARCHIVE:
            if read(os.path.join(d, "a.kel")) != archive_before:
                problems.append("a.kel changed")
            continue
        for path, data in want.items():
            full = os.path.join(d, path)
            if data is None:
                if os.path.lexists(full):
                    problems.append("%s there" % path)
            elif not os.path.isfile(full):
                problems.append("%s missing" % path)
            elif data is not True and read(full) != data:
                problems.append("%s holds %r" % (path, read(full)[:80]))
    return problems


cli_run.run_cases(CASES, run_case, "kelvra_habits_")
