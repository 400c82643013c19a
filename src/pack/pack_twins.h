// The ranges of the new data file written so far, filed so that an entry's
// twin (an earlier range of the same bytes) is found among the ranges of its
// size by hash: a lookup costs the same however many ranges share a size.
// Hashes are worked out only once a second range of a size comes: of all the
// bytes for a small range; for a large one of its first page, and of all its
// bytes only once two first pages match. This is the filing alone; the
// caller reads and hashes the bytes, and compares them where hashes match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct written_range {
    std::uint64_t start;
    std::uint64_t size;
    std::uint64_t first_hash; // small: of all its bytes; large: of its first page
    std::uint64_t whole_hash; // large only
};

constexpr std::size_t NO_RANGE = ~std::size_t{0};

struct twin_index {
    std::vector<written_range> ranges;
    // By size: the one range of that size not hashed yet, or NO_RANGE.
    std::unordered_map<std::uint64_t, std::size_t> unhashed_of_size;
    // Large, by size and first page: the one range whose whole hash is not
    // known yet, or NO_RANGE.
    std::unordered_map<std::uint64_t, std::size_t> by_first_page;
    // By size and the hash of all the bytes.
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
};

// Whether a range of size was written before; unhashed gets the one of that
// size still waiting for its first hash, or NO_RANGE.
bool size_seen(const twin_index &index, std::uint64_t size, std::size_t &unhashed);

// Files the hash the caller worked out for the range that waited for it:
// small ones by all their bytes, large ones by their first page.
void file_first_hash(twin_index &index, std::size_t range, std::uint64_t hash, bool small);

// Large: whether a range of size has this first page's hash; pending gets
// the one of them still waiting for its whole hash, or NO_RANGE.
bool first_page_seen(const twin_index &index, std::uint64_t size, std::uint64_t first_hash,
                     std::size_t &pending);

// Large: files the whole hash the caller worked out for the range that waited.
void file_whole_hash(twin_index &index, std::size_t range, std::uint64_t hash);

// The ranges of size whose bytes hash to hash (all the bytes) into found,
// which the caller keeps from one lookup to the next, then compares.
void ranges_with_hash(const twin_index &index, std::uint64_t size, std::uint64_t hash,
                      std::vector<std::size_t> &found);

// Files a range just written, under what is known of its hashes: none when
// it is the first of its size, its first hash when it is the first large one
// of its first page, all of them otherwise.
void file_range(twin_index &index, const written_range &range, bool first_known, bool whole_known,
                bool small);
