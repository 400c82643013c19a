// The original pair of an update: its index read whole, its data file open,
// which file of the tree each record takes its bytes from, and which of those
// files hold other bytes now than the record's range.
#pragma once

#include "pack/base/pack_record.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads the original index in folder whole and opens its data file, which
// stays open. Returns false after reporting.
bool read_original(const std::string &folder, original_pair &original);

// Finds each record's file, from the current folder. A record takes its file
// when archive_unpack would have written one for it, the file is none of the
// files never packed, and no later record names the same file; the others keep
// their bytes. Deleted records take none and need none. named gets every
// record's file, gone the records whose files are gone from a tree that
// holds others (unreported: they take none). Returns false after reporting a
// file that cannot be looked at, or a run in the wrong folder. With compare,
// each file is also compared with its record's range as it is looked up,
// where it can be at once: holds_its_range tells the ones that hold the
// record's bytes, which need no second look.
bool find_record_files(const original_pair &original,
                       const std::vector<never_packed_file> &never_packed,
                       const std::vector<bool> &deleted, bool compare,
                       std::vector<record_file> &files, std::vector<file_identity> &named,
                       std::vector<std::size_t> &gone);
