// Telling entries' bytes apart: reading a range whole, comparing two ranges,
// hashing one. What fails is returned as data, for the caller to report, but
// for hash_of_source, which says it.
#pragma once

#include "core/entry_copy.h"
#include "pack_record.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

enum class byte_comparison {
    same,
    different,
    first_unreadable,  // reading the first range failed (errno set)
    second_unreadable, // reading the second range failed (errno set)
};

// Whether size bytes at one_offset of one are the bytes at other_offset of
// other; the second must hold all size of them, the first is different when
// it ends sooner.
byte_comparison compare_ranges(platform_file one, std::uint64_t one_offset, platform_file other,
                               std::uint64_t other_offset, std::uint64_t size);

// As compare_ranges, with the first range's size bytes in memory: same,
// different or second_unreadable.
byte_comparison compare_with_range(const unsigned char *bytes, std::uint64_t size,
                                   platform_file other, std::uint64_t other_offset);

enum class hash_result {
    hashed,
    unreadable,  // errno set
    short_of_it, // the file ended first
};

// The XXH3 of a whole content, as any XXH3 tool gives it for those bytes:
// the 64-bit one in low, or the 128-bit one in high and low.
struct content_hash {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// The XXH3 of size bytes at offset of file, 128 bits wide when wide is set.
hash_result hash_content(platform_file file, std::uint64_t offset, std::uint64_t size, bool wide,
                         content_hash &hash);

// The XXH3 of count bytes in memory.
std::uint64_t hash_bytes(const unsigned char *bytes, std::size_t count);

// How many bytes of a range are hashed first, before all of them are.
constexpr std::uint64_t FIRST_PAGE = 4096;

// The XXH3 of the first size bytes of source, from its offset; false after
// reporting what failed: a read, or a file that ended first.
bool hash_of_source(const byte_source &source, std::uint64_t size, std::uint64_t &hash);

// The same of the bytes of record that the original data file holds.
inline bool hash_of_entry(const original_pair &original, const index_record &record,
                          std::uint64_t &hash) {
    byte_source held = original_bytes(original, record);
    return hash_of_source(held, held.size, hash);
}

// The size of the original index and the XXH3-128 of its bytes, whole, as a
// mod's manifest gives them; false after reporting.
bool hash_of_index(const original_pair &original, std::uint64_t &size, content_hash &hash);
