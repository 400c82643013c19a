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

// Collects the regular files that paths name or hold, under the current
// folder, in the order that lets archive_unpack recreate the tree in an empty
// folder: at every level a folder's own files first, in byte order of their
// names, then its subfolders in byte order, each the same way. Files given
// twice are stored once; files in skip are left out; empty folders are
// skipped. Warns of every folder that holds only folders. Returns false after
// reporting a path that cannot be stored or read.
bool collect_tree(const std::vector<std::string> &paths, const std::vector<file_identity> &skip,
                  std::vector<tree_file> &files);
