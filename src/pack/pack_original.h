// The original pair of an update: its records as read, its data file, and
// which file of the tree each record takes its bytes from.
#pragma once

#include "core/index_record.h"
#include "pack_data.h"
#include "pack_tree.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

// One record of the new index: its words and its whole name field.
struct new_record {
    index_record record;
    std::string name_field; // record.name_length bytes, zeros and all

    // The name as a path: its bytes up to the first zero, as archive_unpack takes it.
    const char *path() const {
        return name_field.c_str();
    }
};

struct original_pair {
    std::string index_name; // for messages
    std::string data_name;
    platform_file data = NO_FILE;
    std::uint64_t data_size = 0;
    std::vector<new_record> records;
    std::string trailing; // the 1 to 3 bytes after the last record, if any
    std::vector<kept_out> files;
    file_identity folder{};
    file_identity data_file{};
};

// How each original record gets its bytes: from its file, or as they are.
struct record_source {
    bool from_file = false;
    file_identity identity{};
    std::uint64_t size = 0; // the file's, when it has one
};

// Opens a regular file for reading; NO_FILE after reporting anything else. A
// FIFO is opened without waiting for a writer, then refused like any non-file.
platform_file open_regular_file(const std::string &name, file_identity &identity,
                                std::uint64_t &size);

// Reads the original index in folder whole and opens its data file, which
// stays open. Returns false after reporting.
bool read_original(const std::string &folder, original_pair &original);

// Finds each record's file. A record takes its file when archive_unpack would
// have written one for it and no later record names the same file; the others
// keep their bytes. named gets every record's file. Returns false after
// reporting a file that is missing.
bool find_record_files(const original_pair &original, const std::vector<kept_out> &untouchable,
                       std::vector<record_source> &sources, std::vector<file_identity> &named);

// The largest power of two, at most a page, that divides every non-empty start.
std::uint64_t kept_alignment(const std::vector<new_record> &records);

// Which records' ranges share a byte with another record's range.
std::vector<bool> overlapping_ranges(const std::vector<new_record> &records);

// Where new bytes may start: past the end of the data and of every record's
// range, so that no record that runs past the end of the data ever takes the
// bytes of an entry written after it.
std::uint64_t end_of_ranges(const std::vector<new_record> &records, std::uint64_t data_size);

// The bytes of a record's range that the original data file holds, as a source.
byte_source original_bytes(const original_pair &original, const new_record &entry);

// One more than the largest id.
std::uint64_t next_free_id(const std::vector<new_record> &records);

// The names of the records as files of those names are stored.
std::vector<std::string> stored_names(const std::vector<new_record> &records);
