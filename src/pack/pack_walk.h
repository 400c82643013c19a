// The files archive_pack stores from the PATH operands, in the archive's
// order: the walk that finds them, opening each of them as it is stored,
// and what is said of the folders and files it meets.
#pragma once

#include "pack_record.h"

#include <set>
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

// Says, in one warning line, how many files under the current folder are
// none of the known names (stored form) nor excluded, nor a file of a pair
// or a temporary, and names the first few: files an update would leave out
// unless they are given as PATHs. What cannot be read is passed over.
void warn_of_unlisted_files(const std::set<std::string> &known, const pattern_list &excluded);

// Gives each file the size it has now, as far as it can be looked at.
void measure_tree(std::vector<tree_file> &files);

// The folder of the walked files being stored, opened once for all of its
// files, which come one after another in the archive's order, and the folder
// their walk began in.
struct walked_folder {
    open_folder root;
    std::string root_name; // as given; empty for the current folder
    bool root_open = false;
    open_folder folder;
    std::string name; // stored name in root; "" for root itself
    bool open = false;
};

enum class walked_open {
    to_store, // open, a regular file, not kept out
    left_out, // one of the files never packed (said so where it must be), or one the
              // original names already
    failed,   // reported
};

// Opens a walked file in its folder, where the walk that began in root (empty
// for the current folder) found it; source then reads it, its size the one
// it has now. named is sorted by sort_identities.
walked_open open_walked_file(const std::string &root, const std::string &name, walked_folder &in,
                             const std::vector<kept_out> &kept,
                             const std::vector<file_identity> &named, byte_source &source);

void close_walked_folder(walked_folder &in);

// The pieces of open_walked_file, for the files read ahead.

// Opens the folder of a walked file in in, unless it is open there already;
// false after reporting.
bool open_walked_folder(const std::string &root, const std::string &name, walked_folder &in);

// A walked file's own name in its folder, and its name in messages.
const char *walked_entry_name(const std::string &name);
std::string walked_name_shown(const std::string &root, const std::string &name);

// Of a regular walked file open in in, as described: whether it is stored
// or left out (one never packed, said so where it must be, or one named).
walked_open kept_or_stored(const file_info &info, const walked_folder &in, const char *entry_name,
                           const std::string &shown, const std::vector<kept_out> &kept,
                           const std::vector<file_identity> &named);

// Sorts identities for open_walked_file to look them up.
void sort_identities(std::vector<file_identity> &identities);

// Whether the file that the walk met as stored_name (entry_name in folder)
// is kept out: it is said when it is met by another name than its own (a link
// of it, or the file that the pair's name links to), and not for a temporary.
bool is_kept_out(const file_identity &file, const open_folder &folder, const char *entry_name,
                 const std::string &stored_name, const std::vector<kept_out> &kept);

// Warns of every folder of the walked files stored that holds no file of its
// own, counting the other records' names as files too; and of every folder
// that --delete leaves without one.
void warn_of_bare_folders(const pack_plan &plan);
