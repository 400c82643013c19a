// The new archive pair in the output folder: written to temporary files there,
// flushed, then renamed into place, "soundgc.big" first and "soundgc.fat" last.
// Until then the folder holds what it held before; on failure it still does.
#pragma once

#include "pack_tree.h"

#include <string>
#include <vector>

struct output_pair {
    std::string folder_name; // as given, for messages
    int folder = -1;
    int index = -1; // the temporary index, open for reading and writing
    int data = -1;  // the temporary data file, the same
    std::string index_temporary;
    std::string data_temporary;
    std::vector<file_identity> files; // the pair already there and both temporaries
};

// Opens the folder and makes both temporary files. Without replace, a pair (or
// either half) already in the folder is an error. Returns false after reporting.
bool open_output_pair(const std::string &folder_name, bool replace, output_pair &pair);

// Flushes both temporaries to the disk and renames them into place. Returns
// false after reporting; the folder then holds the pair it held before.
bool commit_output_pair(output_pair &pair);

// Removes the temporaries and closes everything; after a commit, just closes.
void close_output_pair(output_pair &pair);
