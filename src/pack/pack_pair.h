// The new archive pair in the output folder: written to temporary files there,
// flushed, then renamed into place, "soundgc.big" first and "soundgc.fat" last.
// Until then the folder holds what it held before; on failure it still does.
#pragma once

#include "pack_tree.h"

#include <string>
#include <vector>

struct output_pair {
    std::string folder_name;       // as given, for messages
    open_folder folder;            // open, and locked, for the whole run
    bool replace = false;          // -f
    platform_file index = NO_FILE; // the temporary index, open for reading and writing
    platform_file data = NO_FILE;  // the temporary data file, the same
    std::string index_temporary;
    std::string data_temporary;
    std::string data_replaced; // where the data file it replaced is kept until the end
    file_identity folder_identity{};
    std::vector<kept_out> files; // the pair already there and both temporaries
};

// Opens the folder and takes its lock, waiting while another run holds it:
// one run at a time writes into a folder, so that two can never leave one's
// index beside the other's data file. The lock ends with the run. Returns
// false after reporting.
bool lock_output_folder(const std::string &folder_name, output_pair &pair);

// Makes both temporary files in the locked folder. Without replace, a pair (or
// either half) already in the folder is an error, and so is, with it, a
// folder or anything but a file at either name. Returns false after reporting.
bool open_output_pair(bool replace, output_pair &pair);

// Flushes both temporaries to the disk and renames them into place. Returns
// false after reporting; the folder then holds the pair it held before.
bool commit_output_pair(output_pair &pair);

// Removes the temporaries and closes everything; after a commit, just closes.
void close_output_pair(output_pair &pair);
