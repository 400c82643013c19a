// Writing the new pair's bytes: entries into the data file (in place or a
// new one), files with the same bytes stored once where asked, a whole
// original data file copied with its holes, and the new index. The data file
// being written is a data_writer, passed to each call; one stage for small
// entries serves them all, so one data file is written at a time.
#pragma once

#include "pack/base/pack_record.h"
#include "pack_twins.h"

#include <cstdint>
#include <string>
#include <vector>

// The data file being written: where it ends, the stage of small entries
// waiting to be written, and the ranges written, for entries of the same bytes
// to share them. Made by begin_data, and passed to every call that writes it.
struct data_writer {
    platform_file data = NO_FILE;
    std::string name;      // for messages
    std::uint64_t end = 0; // where the bytes placed so far end, staged ones included
    // The stage's bytes belong at stage_start, and stage_used of them are placed.
    std::uint64_t stage_start = 0;
    std::size_t stage_used = 0;
    std::uint64_t written_back = 0; // the disk has been asked to write the bytes up to here
    std::uint64_t alignment = 1;
    bool share_identical = false;
    twin_index twins;
    std::vector<std::size_t> candidates; // kept from one lookup to the next
    std::uint64_t file_end = 0;          // past the last byte the data file holds
    std::uint64_t entries_done = 0;      // for the progress line
    std::uint64_t bytes_done = 0;
};

// Starts writing into data (named name in messages), whose bytes up to end
// stay as they are; new entries start at multiples of alignment, and an
// entry whose bytes an earlier one holds points to those when share_identical.
void begin_data(data_writer &out, platform_file data, const std::string &name, std::uint64_t end,
                std::uint64_t alignment, bool share_identical);

// From now on, whether entries with the same bytes share them.
void share_identical_bytes(data_writer &out, bool share);

// Shows progress while the data is written: entries and bytes written of
// those expected (0 bytes: not known).
void show_progress(progress_choice choice, std::uint64_t entries, std::uint64_t bytes);

// Where the data file's bytes end, those placed so far included.
std::uint64_t data_end(const data_writer &out);

// Places source's bytes after the end of the data, at the alignment, or, when
// identical bytes are shared and an earlier range holds them, points to that.
// Sets the record's start and size. Small sources are staged: see
// finish_data. Returns false after reporting.
bool append_entry(data_writer &out, const byte_source &source, index_record &record);

// Writes source's bytes at start of the data file, over what is there.
bool write_entry_at(data_writer &out, const byte_source &source, std::uint64_t start);

// Copies a whole data file to the start of the new, empty one, its holes as
// holes, then lets appended entries start past end. Returns false after
// reporting.
bool copy_data_file(data_writer &out, const byte_source &whole, std::uint64_t end);

// Writes out what the stage holds; the data file then holds every byte
// placed. Returns false after reporting.
bool finish_data(data_writer &out);

// Whether the bytes stored for each record whose file a mod's manifest gives
// a hash have that hash, read back from the data file once finish_data has
// written them: a file changed or swapped since its check fails the run
// before anything is committed. False after reporting.
bool stored_bytes_as_expected(const data_writer &out, const pack_plan &plan);

// Writes the new index's bytes (index_bytes of the plan) into index, named
// name in messages. Returns false after reporting.
bool write_index(platform_file index, const std::string &name, const std::string &bytes);

// Writes each changed record of an update where the layout placed it, from
// its file, which must still have the size the layout placed.
bool rewrite_changed(data_writer &out, pack_plan &plan);

// Compact: every original record's bytes, from its file or from its range,
// laid out anew in index order.
bool write_compacted(data_writer &out, const original_pair &original, pack_plan &plan);

// Says of each record whose range ran past the end of a damaged original's
// data (of data_size bytes) how many of its bytes read as zeros now that
// bytes are appended after them.
void warn_of_zeros(const data_writer &out, const pack_plan &plan, std::uint64_t data_size);
