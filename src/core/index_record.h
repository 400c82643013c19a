// The index "soundgc.fat": a plain run of records, each five little-endian
// 32-bit words followed by the entry's name. Both tools read and write a
// record only through these two functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The most name bytes one record may carry, its terminating zero included.
constexpr std::uint32_t MAX_NAME_LENGTH = 256;

// The five words ahead of every name.
constexpr std::size_t RECORD_HEADER_SIZE = 20;

// The largest value a word of the index holds: the largest start, size or id.
constexpr std::uint64_t LARGEST_INDEX_WORD = 0xFFFFFFFFU;

// The longest name a record stores whole: its bytes, and then its zero.
constexpr std::size_t LONGEST_STORED_NAME = MAX_NAME_LENGTH - 1;

// One byte more than the longest name, so that a name whose bytes hold no zero
// still ends: read_index_record always puts a zero after the bytes it read.
using name_buffer = char[MAX_NAME_LENGTH + 1];

struct index_record {
    std::uint32_t entry_id;
    std::uint32_t start;
    std::uint32_t size;
    std::uint32_t reserved;
    std::uint32_t name_length;
};

enum class index_read_result {
    record_read,      // the record and its name were read
    index_end,        // fewer than 4 bytes were left: the normal end of the index
    name_too_long,    // name_length is above MAX_NAME_LENGTH; the name was not read
    index_cut_short,  // the file ends inside a record, after its entry_id
    index_unreadable, // reading the index failed
};

// Reads the next record from the index into record and name. The name is the
// first name_length bytes up to the first zero among them; a zero is stored
// after them, so no byte of an earlier, longer name remains part of it.
// record and name hold nothing usable unless record_read is returned.
index_read_result read_index_record(std::FILE *index, index_record &record, name_buffer &name);

// Writes record into bytes as it stands in the file: the five words, then the
// first record.name_length bytes of name_field, all of them, zeros included.
// bytes must hold RECORD_HEADER_SIZE + record.name_length; returns that count.
std::size_t encode_index_record(const index_record &record, const char *name_field,
                                unsigned char *bytes);
