// What archive_unpack says when it is given options: every error and
// warning is one line on standard error, "archive_unpack: <what>: <reason>",
// made by core/report.h; the listing alone goes to standard output. Every
// text of the run with options but strerror's lives here, the usage text too. (The run without
// arguments prints its own fixed lines on standard output: see extraction_run.cpp.)
#pragma once

#include <cstddef>

// Ends at "Examples:" because print_usage writes one of the two example texts right after it. It
// is written as plain text, not as a format, so a percent sign in it would need no doubling.
constexpr const char *USAGE =
    "Usage: archive_unpack\n"
    "       archive_unpack [OPTION]... [NAME|PATTERN]...\n"
    "       archive_unpack /path/to/soundgc.fat\n"
    "Without any argument: unpacks soundgc.fat and soundgc.big here, all of it,\n"
    "making one folder level an entry (any option, -q say, makes every level).\n"
    "With options: lists, tests or unpacks the entries of the pair (here unless\n"
    "-a says otherwise), all of them or those a NAME or PATTERN picks.\n"
    "\n"
    "  -l, --list            list the entries; write nothing\n"
    "  -t, --test            check that every entry would unpack completely and\n"
    "                        safely on Linux and on Windows; write nothing (with\n"
    "                        -C, also that the files unpacked there are whole)\n"
    "  -O, --to-stdout       write the entries' bytes to standard output, in order\n"
    "  -C, --directory DIR   unpack under DIR, made if missing, instead of here\n"
    "  -a, --archive PATH    the folder of the pair, or either of its files\n"
    "  -k, --keep-old-files  leave a file that is there already as it is\n"
    "  -q, --quiet           no listing\n"
    "  -v, --verbose         with -t, a line for each folder that the run without\n"
    "                        arguments cannot make, not one line for them all\n"
    "      --json            the listing as JSON Lines, one object an entry\n"
    "      --progress        show progress on standard error from the start\n"
    "      --no-progress     never show progress\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "A PATTERN takes * and ? within a folder's name, [...] sets, and ** across\n"
    "folders; a NAME or PATTERN that names a folder picks everything in it.\n"
    "The absolute path of a soundgc.fat or soundgc.big, or of a folder that holds\n"
    "them (what dropping a file on the program gives), unpacks that archive into\n"
    "a new folder soundgc beside it (soundgc-2 and on where that name is taken).\n"
    "\n"
    "Examples:\n";
// The examples, as a shell on each system takes them.
constexpr const char *USAGE_EXAMPLES =
    "  archive_unpack -q                      everything, here, every folder made\n"
    "  archive_unpack -l                      what the archive holds\n"
    "  archive_unpack 'sfx/**/*.wav'          only the .wav files under sfx\n"
    "  archive_unpack -C unpacked             everything, under ./unpacked\n"
    "  archive_unpack -O music/theme.ogg > theme.ogg\n"
    "  archive_unpack -t -a /games/title      check the pair in another folder\n";
// Printed where WINDOWS_PATHS is set. The quotes are double because cmd.exe passes single quotes
// on to the program as part of the argument. Keep its cases in step with USAGE_EXAMPLES.
constexpr const char *USAGE_EXAMPLES_WINDOWS =
    "  archive_unpack -q                      everything, here, every folder made\n"
    "  archive_unpack -l                      what the archive holds\n"
    "  archive_unpack \"sfx/**/*.wav\"          only the .wav files under sfx\n"
    "  archive_unpack -C unpacked             everything, under .\\unpacked\n"
    "  archive_unpack -O music/theme.ogg > theme.ogg\n"
    "  archive_unpack -t -a \"C:\\Games\\Title\"  check the pair in another folder\n";
// Carries its own newline: usage_error writes it straight to standard error, after the line
// report_line makes of the error.
constexpr const char *HINT = "Try 'archive_unpack --help' for more information.\n";
constexpr const char *VERSION = "archive_unpack 1.0.0\n";

// Usage errors.
constexpr const char *ONE_MODE = "-l, -t and -O go one at a time";
// For an empty argument, as in -C "". An argument left out altogether makes getopt_long return an
// error, which option_error_text words instead.
constexpr const char *DIRECTORY_TAKES = "-C takes a folder";
constexpr const char *ARCHIVE_TAKES = "-a takes a path";
// Checked once all options are read, so --json -O and -O --json are refused alike.
constexpr const char *JSON_WITH_STDOUT =
    "--json cannot go with -O, whose standard output is the entries' bytes";

constexpr const char *NOT_IN_ARCHIVE = "not in the archive";
constexpr const char *UNSAFE_NAME = "unsafe path, not written (it would leave the folder)";
// Writing such an entry would overwrite the very pair that is being unpacked.
constexpr const char *ARCHIVE_FILE_NAMED = "names a file of the archive itself, not written";
// Worded as a warning, yet a file kept by -k still makes the exit status 1.
constexpr const char *KEPT_OLD = "warning: kept as it is, a file is there already (-k)";
constexpr const char *KEPT_FOLDER = "warning: kept as it is, a folder is there already (-k)";
constexpr const char *KEPT_OTHER =
    "warning: kept as it is, something that is not a regular file (a link, a FIFO or a device) "
    "is there already (-k)";
// For what is neither a regular file nor a folder, such as a FIFO; open_pair_file gives a folder
// the system's words for EISDIR.
constexpr const char *PAIR_NOT_REGULAR = "not a regular file";
// One empty operand among several is enough to refuse the whole command line, before anything is
// unpacked.
constexpr const char *EMPTY_OPERAND = "an empty NAME or PATTERN (it would pick every entry)";
constexpr const char *PAIR_FILE_OPERAND =
    "not in the archive (to unpack this pair here, give no argument, or -C DIR; a drop gives "
    "the absolute path of soundgc.fat)";
constexpr const char *NOTHING_UNPACKED = "nothing unpacked into a folder: no entry was written";
constexpr const char *DATA_CUT_SHORT_HERE = "unexpected end of soundgc.big";
constexpr const char *DATA_UNREADABLE_HERE = "error reading soundgc.big";
constexpr const char *OUT_OF_MEMORY = "out of memory";
// -t -C DIR: a file whose size is not its entry's, as a killed unpack leaves one.
constexpr const char *UNPACKED_SIZE_DIFFERS =
    "holds %llu bytes, its entry %llu: not unpacked whole (a run that was stopped?)";
constexpr const char *NOT_AN_ARCHIVE =
    "not an archive (soundgc.fat or soundgc.big, or a folder that holds them)";
// Starts with a space because open_pair_file joins it directly to the reason, and only when the
// user gave no path. Both share a buffer of 256 bytes, and snprintf cuts off what does not fit.
constexpr const char *RUN_IN_ITS_FOLDER = " (run it in the archive's folder, or give -a PATH)";
constexpr const char *UNPACKED_INTO = "unpacked into ";

// What -t finds; each follows the record's label, "id <entry id> (<name>): ".
constexpr const char *TEST_UNSAFE = "unsafe path on every system";
// Windows takes a backslash as a folder separator and names such as NUL as devices, while Linux
// takes both as ordinary names, so a path can be unsafe on one system alone.
constexpr const char *TEST_UNSAFE_ON_WINDOWS =
    "unsafe path on Windows (it would leave the folder there, or name a device)";
constexpr const char *TEST_EMPTY_NAME = "no name to write the entry to";
constexpr const char *TEST_NAMES_ARCHIVE = "names a file of the archive itself";
constexpr const char *TEST_PAST_THE_END = "runs past the end of soundgc.big";
// A printf format: the text first, then an unsigned long long. With 20 bytes missing it gives
// "runs past the end of soundgc.big (20 bytes missing)".
constexpr const char *BYTES_MISSING = "%s (%llu bytes missing)"; // TEST_PAST_THE_END, the count
// Ends in a space, as the other entry follows; TEST_REPLACES starts with a comma to carry the
// sentence on after it.
constexpr const char *TEST_SAME_NAME = "warning: the same name as ";
// Windows file names ignore case, so A.wav and a.wav are two files on Linux but usually one there.
constexpr const char *TEST_SAME_NAME_ON_WINDOWS = "warning: on Windows the same name as ";
constexpr const char *TEST_REPLACES = ", which it replaces when unpacking";
// Pieces of one sentence: with entries sfx and sfx/a.wav, "a file where sfx/a.wav needs a folder",
// and TEST_ON_WINDOWS after it when the clash exists only there. No "warning:" here, since one
// path cannot be both file and folder.
constexpr const char *TEST_FILE_AND_FOLDER = "a file where ";
constexpr const char *TEST_NEEDS_FOLDER = " needs a folder";
constexpr const char *TEST_ON_WINDOWS = " on Windows";
// Bytes 0 to 99 and 50 to 149, for instance, share 50 bytes without being the same range.
constexpr const char *TEST_OVERLAPS = "warning: its range overlaps in part that of ";
// Begins a sentence that TEST_FOLDER_LEVEL and TEST_FOLDER_EVERY_LEVEL finish: "cannot make its
// folder a/b (it makes one level, and a is not made before it; ...)". The parenthesis opened in
// the second piece closes in the last, so change them together.
constexpr const char *TEST_FOLDER_TOO_DEEP =
    "warning: archive_unpack without arguments cannot make its folder ";
constexpr const char *TEST_FOLDER_LEVEL = " (it makes one level, and ";
// A whole line with no entry's label: check_unpacked_sizes reports it when a pass over the index
// fails, as names read then may belong to other records.
constexpr const char *INDEX_CHANGED_IN_TEST =
    "soundgc.fat changed while it was tested: test it again";
constexpr const char *TEST_FOLDER_EVERY_LEVEL =
    " is not made before it; -q or -C DIR makes every level)";
// The line -t ends with in place of those, unless -v:
// "warning: archive_unpack without arguments cannot make <n> folders, the
// first <folder> for <label>: ...".
constexpr const char *FOLDERS_TOO_DEEP_BEFORE =
    "warning: archive_unpack without arguments cannot make ";
// For a count of one, where "the first" would read wrongly: "1 folder, a/b for ..." against "3
// folders, the first a/b for ...".
constexpr const char *ONE_FOLDER = " folder, ";
constexpr const char *FOLDERS = " folders, the first ";
constexpr const char *FOLDERS_TOO_DEEP_FOR = " for ";
// Starts with a colon to follow the label directly. It points to -v because that option puts each
// folder on its own record's line instead of this summary.
constexpr const char *FOLDERS_TOO_DEEP_HINT =
    ": it makes one level, and any option (-q, -C DIR) makes every level; -v names each";
