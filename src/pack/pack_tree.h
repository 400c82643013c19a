// The files archive_pack stores from the PATH operands, in the archive's order.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

// A file that is never packed, wherever the walk meets it: a file of the
// output pair or of the original, or one of the run's temporary files.
struct kept_out {
    file_identity file;
    file_identity folder; // the folder where it stands under name
    std::string name;
    std::string what; // "the output out/soundgc.big"; empty for a temporary
};

// The entry of kept that is file, or null.
const kept_out *kept_out_entry(const file_identity &file, const std::vector<kept_out> &kept);

struct tree_file {
    std::string name; // as stored: relative, '/'-separated, no empty or "." components
    bool packed;      // set as it is stored, unless it is kept out
};

// Whether the file that the walk met as stored_name (entry_name in folder)
// is kept out: it is said when it is met by another name than its own (a link
// of it, or the file that the pair's name links to), and not for a temporary.
bool is_kept_out(const file_identity &file, const open_folder &folder, const char *entry_name,
                 const std::string &stored_name, const std::vector<kept_out> &kept);

// A name as a file of that name is stored: without empty or "." components.
std::string stored_form(const std::string &name);

// Collects the regular files that paths name or hold, under the current
// folder, in the order that lets archive_unpack recreate the tree in an empty
// folder: at every level a folder's own files first, in byte order of their
// names, then its subfolders in byte order, each the same way. No symbolic
// link is followed, on the way to a path or inside it. Files given twice are
// stored once; empty folders are skipped. Returns false after reporting a
// path that cannot be stored or read.
bool collect_tree(const std::vector<std::string> &paths, std::vector<tree_file> &files);

// Warns of every folder of the files packed that holds no file of its own,
// counting the names in stored_already (in stored form) as files too.
void warn_of_bare_folders(const std::vector<tree_file> &files,
                          const std::vector<std::string> &stored_already);
