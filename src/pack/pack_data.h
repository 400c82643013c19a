// Writing entries' bytes into the new data file: where each one goes, files
// with the same bytes stored once, and telling whether a file still holds an
// entry's bytes.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Where an entry's bytes come from: a file to pack (from its first byte), or a
// range of the original data file.
struct byte_source {
    platform_file file;
    std::uint64_t offset;
    std::uint64_t size;
    bool is_file;     // a file must still have exactly size bytes when it is read
    std::string name; // for messages
};

// Closes a source's file.
void close_source(byte_source &source);

struct data_layout {
    platform_file data = NO_FILE; // the new data file
    std::string data_name;        // for messages
    std::uint64_t end = 0;        // where the bytes placed so far end, staged ones included
    // Small entries are read straight into the stage, a buffer that is
    // written to the data file in large blocks: its bytes belong at
    // stage_start, and stage_used of them are placed.
    std::uint64_t stage_start = 0;
    std::size_t stage_used = 0;
    std::uint64_t written_back = 0; // the disk has been asked to write the bytes up to here
    std::uint64_t alignment = 1;    // every new entry starts at a multiple of it
    bool share_identical = false;
    // The ranges written so far, where twins are looked up among the ranges
    // of one size by their hashes, so that a lookup costs the same however
    // many ranges share a size. Hashes are worked out only once another range
    // of that size comes: of all its bytes for a small range; of its first
    // page for a large one, and of all its bytes only once two first pages
    // match.
    struct written_range {
        std::uint64_t start;
        std::uint64_t size;
        std::uint64_t first_hash; // small: of all the bytes; large: of the first page
        std::uint64_t whole_hash; // large only
    };
    std::vector<written_range> ranges;
    // By size: the one range of that size not hashed yet, or none.
    std::unordered_map<std::uint64_t, std::size_t> unhashed_of_size;
    // By size and first page (large): the one range whose whole hash is not
    // known yet, or none.
    std::unordered_map<std::uint64_t, std::size_t> by_first_page;
    // By size and the hash of all the bytes: the ranges that have one.
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
};

// Places source's bytes after the end of the data, at the alignment, or, when
// the layout shares identical bytes and an earlier range holds the same bytes,
// points to that. Sets start and size. Small sources are staged: see
// finish_appending. Returns false after reporting.
bool append_bytes(data_layout &layout, const byte_source &source, std::uint32_t &start,
                  std::uint32_t &size);

// Writes source's bytes at start of the data file, over what is there.
bool write_bytes_at(const data_layout &layout, const byte_source &source, std::uint64_t start);

// Copies a whole data file to the start of the new, empty one, its holes as
// holes: a sparse original stays sparse. Returns false after reporting.
bool copy_data_file(const data_layout &layout, const byte_source &whole);

// Writes out what the stage holds; the data file then holds every byte
// placed. Returns false after reporting.
bool finish_appending(data_layout &layout);

// Asks the disk to start writing the data up to end, a few MiB at a time, so
// that the flush before the pair is renamed waits for little more than the last.
void start_writeback(data_layout &layout);

// Whether the first one.size bytes of both are the same; other must hold at
// least that many. Sets failed (after reporting) when either cannot be read.
bool same_bytes(const byte_source &one, const byte_source &other, bool &failed);
