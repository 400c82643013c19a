// The walk that finds the files archive_pack stores from the PATH operands,
// or from a mod's folder, in the archive's order.
#pragma once

#include "pack/base/pack_record.h"

#include <string>
#include <vector>

// Collects the regular files that paths name or hold, under the current
// folder, in the order that lets archive_unpack recreate the tree in an empty
// folder: at every level a folder's own files first, in byte order of their
// names, then its subfolders in byte order, each the same way. No symbolic
// link is followed, on the way to a path or inside it. Files given twice are
// stored once; empty folders are skipped; files named as the tool names its
// temporaries are left out, with a warning unless they are this run's, and so
// are the files and folders excluded picks: a pattern with a '/' by the whole
// stored name, one without by the file's or folder's own name, at any depth.
// Returns false after reporting a path that cannot be stored or read.
bool collect_tree(const std::vector<std::string> &paths, const pattern_list &excluded,
                  std::vector<tree_file> &files);

// Collects the regular files in the folder root (given as it is, links and
// all) and under it, as collect_tree does the current folder's: by their
// names in root, in the archive's order, following no link inside it.
bool collect_folder(const std::string &root, const pattern_list &excluded,
                    std::vector<tree_file> &files);
