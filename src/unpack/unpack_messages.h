// How archive_unpack reports when it is given options: every error and
// warning is one line on standard error, "archive_unpack: <what>: <reason>",
// with control bytes escaped; the listing alone goes to standard output. The
// texts that are not strerror live here. (The run without arguments prints
// its own fixed lines on standard output: see extraction_run.cpp.)
#pragma once

#include <cstddef>

constexpr const char *NOT_IN_ARCHIVE = "not in the archive";
constexpr const char *UNSAFE_NAME = "unsafe path, not written (it would leave the folder)";
constexpr const char *ARCHIVE_FILE_NAMED = "names a file of the archive itself, not written";
constexpr const char *KEPT_OLD = "warning: kept as it is, a file is there already (-k)";
constexpr const char *DATA_CUT_SHORT_HERE = "unexpected end of soundgc.big";
constexpr const char *DATA_UNREADABLE_HERE = "error reading soundgc.big";
constexpr const char *OUT_OF_MEMORY = "out of memory";
constexpr const char *NOT_AN_ARCHIVE =
    "not an archive (soundgc.fat or soundgc.big, or a folder that holds them)";
constexpr const char *RUN_IN_ITS_FOLDER = " (run it in the archive's folder, or give -a PATH)";
constexpr const char *UNPACKED_INTO = "unpacked into ";

// What -t finds; each follows "record <n> (<name>): ".
constexpr const char *TEST_UNSAFE = "unsafe path on every system";
constexpr const char *TEST_UNSAFE_ON_WINDOWS =
    "unsafe path on Windows (it would leave the folder there, or name a device)";
constexpr const char *TEST_EMPTY_NAME = "no name to write the entry to";
constexpr const char *TEST_NAMES_ARCHIVE = "names a file of the archive itself";
constexpr const char *TEST_PAST_THE_END = "runs past the end of soundgc.big";
constexpr const char *TEST_SAME_NAME = "warning: the same name as ";
constexpr const char *TEST_SAME_NAME_ON_WINDOWS = "warning: on Windows the same name as ";
constexpr const char *TEST_REPLACES = ", which it replaces when unpacking";
constexpr const char *TEST_FILE_AND_FOLDER = "a file where ";
constexpr const char *TEST_NEEDS_FOLDER = " needs a folder";
constexpr const char *TEST_ON_WINDOWS = " on Windows";
constexpr const char *TEST_OVERLAPS = "warning: its range overlaps in part that of ";

// "archive_unpack: what: reason", escaped, on one line of standard error.
void report_problem(const char *what, const char *reason);

// "archive_unpack: what: <the words for error>".
void report_error(const char *what, int error);

// "archive_unpack: text" on its own.
void report_text(const char *text);

// A record as -t names it, "record <place> (<name>)", into out of room bytes.
void record_label(std::size_t place, const char *name, char *out, std::size_t room);
