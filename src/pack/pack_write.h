// Writing the new pair's bytes: entries into the data file (in place or a
// new one), files with the same bytes stored once where asked, a whole
// original data file copied with its holes, and the new index. One data file
// is written at a time; its state (where it ends, the stage of small entries
// waiting to be written, the ranges written) is this file's own.
#pragma once

#include "pack_record.h"

#include <cstdint>
#include <string>

// Starts writing into data (named name in messages), whose bytes up to end
// stay as they are; new entries start at multiples of alignment, and an
// entry whose bytes an earlier one holds points to those when share_identical.
void begin_data(platform_file data, const std::string &name, std::uint64_t end,
                std::uint64_t alignment, bool share_identical);

// From now on, whether entries with the same bytes share them.
void share_identical_bytes(bool share);

// Shows progress while the data is written: entries and bytes written of
// those expected (0 bytes: not known).
void show_progress(progress_choice choice, std::uint64_t entries, std::uint64_t bytes);

// Where the data file's bytes end, those placed so far included.
std::uint64_t data_end();

// Places source's bytes after the end of the data, at the alignment, or, when
// identical bytes are shared and an earlier range holds them, points to that.
// Sets the record's start and size. Small sources are staged: see
// finish_data. Returns false after reporting.
bool append_entry(const byte_source &source, index_record &record);

// Writes source's bytes at start of the data file, over what is there.
bool write_entry_at(const byte_source &source, std::uint64_t start);

// Copies a whole data file to the start of the new, empty one, its holes as
// holes, then lets appended entries start past end. Returns false after
// reporting.
bool copy_data_file(const byte_source &whole, std::uint64_t end);

// Writes out what the stage holds; the data file then holds every byte
// placed. Returns false after reporting.
bool finish_data();

// Whether the bytes stored for each record whose file a mod's manifest gives
// a hash have that hash, read back from the data file once finish_data has
// written them: a file changed or swapped since its check fails the run
// before anything is committed. False after reporting.
bool stored_bytes_as_expected(const pack_plan &plan);

// Writes the plan's records, then its trailing bytes, as the new index into
// index (named name in messages). Returns false after reporting.
bool write_index(platform_file index, const std::string &name, const pack_plan &plan);

// Prints the listing line of every record of the plan (-v); false after
// reporting that standard output could not be written.
bool list_records(const pack_plan &plan);

// A dry run: prints a line for each record that would change, be added or be
// deleted, then how many of each, and bytes, the bytes that would be
// written, how. False after reporting that standard output could not be
// written.
bool print_changes(const pack_plan &plan, std::uint64_t bytes, const char *how);
