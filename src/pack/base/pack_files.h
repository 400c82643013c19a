// The files archive_pack reads: one by its path, taken only as a regular
// file, and the files a walk found, each opened again in its folder when it
// is stored or looked at, so that what is read is what stands there then;
// and which of them are never packed.
#pragma once

#include "pack_record.h"

#include <cstdint>
#include <string>
#include <vector>

// Opens a regular file for reading; NO_FILE after reporting anything else. A
// FIFO is opened without waiting for a writer, then refused like any non-file.
platform_file open_regular_file(const std::string &name, file_identity &identity,
                                std::uint64_t &size);

// The XXH3 of a whole regular file; false after reporting.
bool hash_file(const std::string &path, std::uint64_t &hash);

// Gives each file the size and identity it has now, looked at where its
// walk found it, no link followed; false after reporting one that cannot be.
bool measure_tree(std::vector<tree_file> &files);

// The files of the tree, walked ones and records' alike, are reached from the
// folder their root names (as given: the current folder when it is empty,
// or a mod's) without following a symbolic link at any component of their
// names there, and the file read is the one that was looked at.

// Opens the folder of root; false after reporting.
bool open_tree_root(const std::string &root, open_folder &folder);

// Opens the file name in base, the folder of root, as a regular file, whose
// facts info gets; NO_FILE after reporting. A link at it, or at a folder on
// the way, is reported as the walk reports the links it meets.
platform_file open_tree_file(const open_folder &base, const std::string &root,
                             const std::string &name, file_info &info);

// Reports why the file name in base, the folder of root, could not be
// reached, as errno says: a link as open_tree_file reports one.
void report_unreached(const open_folder &base, const std::string &root, const std::string &name);

// Whether a tree file, opened again and described as now, is the one looked
// at before, with the identity and the size it had then; false after
// reporting one that is not.
bool is_file_looked_at(const file_info &now, const file_identity &identity, std::uint64_t size,
                       const std::string &shown);

// The XXH3 of the tree file name of root, opened as open_tree_file opens it,
// which must be the one looked at (see is_file_looked_at); false after
// reporting.
bool hash_tree_file(const std::string &root, const std::string &name, const file_identity &identity,
                    std::uint64_t size, std::uint64_t &hash);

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
                             const std::vector<never_packed_file> &never_packed,
                             const std::vector<file_identity> &named, byte_source &source);

void close_walked_folder(walked_folder &in);

// The pieces of open_walked_file, for the files read ahead.

// Opens the folder of a walked file in in, unless it is open there already;
// false after reporting.
bool open_walked_folder(const std::string &root, const std::string &name, walked_folder &in);

// A walked file's own name in its folder.
const char *walked_entry_name(const std::string &name);

// Of a regular walked file open in in, as described: whether it is stored
// or left out (one never packed, said so where it must be, or one named).
walked_open kept_or_stored(const file_info &info, const walked_folder &in, const char *entry_name,
                           const std::string &shown,
                           const std::vector<never_packed_file> &never_packed,
                           const std::vector<file_identity> &named);

// Sorts identities for open_walked_file to look them up.
void sort_identities(std::vector<file_identity> &identities);

// Whether the file that the walk met as stored_name (entry_name in folder)
// is kept out: it is said when it is met by another name than its own (a link
// of it, or the file that the pair's name links to), and not for a temporary.
bool is_never_packed(const file_identity &file, const open_folder &folder, const char *entry_name,
                     const std::string &stored_name,
                     const std::vector<never_packed_file> &never_packed);
