// A stretch of the original data file held in memory, for the small files of
// an update compared whole with their ranges: where the ranges follow one
// another, as they do in an archive laid out in its index's order, one read
// serves many.
#pragma once

#include "pack_record.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t SPAN_ROOM = std::size_t{1} << 20;

struct data_span {
    std::uint64_t start = 0;
    std::uint64_t length = 0; // 0: holds nothing
    unsigned char bytes[SPAN_ROOM];
};

// The bytes of held, a range of the original data file, in span; null
// where it does not hold them.
const unsigned char *held_in_span(const data_span &span, const byte_source &held);

// Reads span anew from held's offset up to end; held's bytes in it, or null
// where they cannot be read so (more than the span holds, or unreadable).
const unsigned char *read_span(data_span &span, const byte_source &held, std::uint64_t end);
