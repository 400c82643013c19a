// archive_unpack's options, given with any argument at all: what the run
// with options does, read from the command line.
#pragma once

#include "core/progress_line.h"

enum class unpack_mode {
    extract,   // write the entries (the default)
    list,      // -l: the listing only
    to_stdout, // -O: the entries' bytes to standard output
    test,      // -t: check everything, write nothing
};

struct unpack_options {
    unpack_mode mode = unpack_mode::extract;
    bool json = false;               // --json: JSON Lines instead of the listing lines
    bool quiet = false;              // -q: no listing
    bool verbose = false;            // -v: -t tells each folder too deep on its record's line
    bool keep_old = false;           // -k: leave existing files as they are
    const char *directory = nullptr; // -C: where to write; null for the current folder
    const char *archive = nullptr;   // -a: where the pair is; null for the current folder
    progress_choice progress = progress_choice::on_a_terminal;
    char **operands = nullptr; // the NAME and PATTERN operands, and dropped archives
    int operand_count = 0;
};

// Reads the command line into chosen; returns -1 to go on, or the exit
// status after printing the help, the version or a usage error.
int parse_unpack_options(int argc, char **argv, unpack_options &chosen);
