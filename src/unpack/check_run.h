// What archive_unpack -t finds about each record of a noted index, kept in
// arrays of fixed-size fields, one place a record: the marks, and for each
// relation the other record it names.
#pragma once

#include "noted_index.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t NO_RECORD = ~std::uint32_t{0};

// Marks beside those the noting set.
constexpr unsigned char SAME_ON_WINDOWS_MARK =
    0x20U; // same_name holds a name alike on Windows only
constexpr unsigned char NEEDS_ON_WINDOWS_MARK = 0x40U; // needs_folder needs it on Windows only
constexpr unsigned char FOLDER_TOO_DEEP_MARK =
    0x80U; // the run without arguments cannot make its folder

// A range whose reading failed.
struct record_failure {
    std::uint32_t record;
    int error;
};

struct check_run {
    const noted_index *noted = nullptr;
    index_pass pass;
    unsigned char *marks = nullptr;
    std::uint32_t *same_name = nullptr;    // the record it replaces when unpacking
    std::uint32_t *needs_folder = nullptr; // a record that needs a folder where this one is a file
    std::uint32_t *overlaps = nullptr;     // a record whose range overlaps this one's in part
    std::uint32_t *missing = nullptr;      // bytes of its range past the end of the data
    record_failure *failures = nullptr;    // by record
    std::size_t failure_count = 0;
    std::size_t failure_room = 0;
    bool every_folder = false;      // -v: each folder too deep on its record's line
    std::size_t too_deep_count = 0; // the folders the run without arguments cannot make
    std::size_t first_too_deep = 0; // the first record that needs one, where any does
};

// Finds two of one name, and a name that is also the folder of another, as
// Linux and as Windows read names; then the folders that the run without
// arguments, which makes one level, cannot make. False when memory runs out.
bool check_names(check_run &run);
