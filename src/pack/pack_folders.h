// What the two walks of archive_pack share: the one that collects the files
// to store, and the quiet one for files no one asked for. A folder's entries
// are read in byte order of their names, so that a walk meets the files in
// the archive's order and what stops it is the same on every run; files named
// as the tool names its temporaries are none to store or name.
#pragma once

#include "core/archive_names.h"
#include "platform/platform.h"

#include <algorithm>
#include <string>
#include <vector>

// Reads a folder's entries, in byte order of their names; false (errno set)
// when it cannot be read.
inline bool read_folder_by_name(open_folder &folder, std::vector<folder_entry> &entries) {
    if (!read_folder(folder, entries)) {
        return false;
    }
    std::sort(
        entries.begin(), entries.end(),
        [](const folder_entry &left, const folder_entry &right) { return left.name < right.name; });
    return true;
}

// Whether a file's name is one the tool gives the temporaries of a pair;
// mine tells whether this run's.
inline bool named_as_temporary(const std::string &name, bool &mine) {
    mine = false;
    return is_temporary_name(name, INDEX_FILE_NAME, mine) ||
           is_temporary_name(name, DATA_FILE_NAME, mine);
}
