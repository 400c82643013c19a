// The files archive_pack stores from the PATH operands, in the archive's order.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct file_identity {
    dev_t device;
    ino_t inode;
};

bool is_one_of(const file_identity &file, const std::vector<file_identity> &files);

struct tree_file {
    std::string name; // as stored: relative, '/'-separated, no empty or "." components
    file_identity identity;
    std::uint64_t size;
};

// A name as a file of that name is stored: without empty or "." components.
std::string stored_form(const std::string &name);

// Collects the regular files that paths name or hold, under the current
// folder, in the order that lets archive_unpack recreate the tree in an empty
// folder: at every level a folder's own files first, in byte order of their
// names, then its subfolders in byte order, each the same way. No symbolic
// link is followed, on the way to a path or inside it. Files given twice are
// stored once; files in skip are left out; empty folders are skipped. Warns of
// every folder of the files collected that holds no file of its own, counting
// the names in stored_already (in stored form) as files too. Returns false
// after reporting a path that cannot be stored or read.
bool collect_tree(const std::vector<std::string> &paths, const std::vector<file_identity> &skip,
                  const std::vector<std::string> &stored_already, std::vector<tree_file> &files);
