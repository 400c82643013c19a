// The readers of each format's headers that sound_facts.cpp chooses among,
// and the byte helpers they share. Each is given only the bytes it may read.
#pragma once

#include "sound_facts.h"

#include <cstddef>
#include <cstdint>

inline std::uint32_t le16(const unsigned char *at) {
    return at[0] | (std::uint32_t{at[1]} << 8U);
}

inline std::uint32_t le32(const unsigned char *at) {
    return le16(at) | (le16(at + 2) << 16U);
}

inline std::uint64_t le64(const unsigned char *at) {
    return le32(at) | (std::uint64_t{le32(at + 4)} << 32U);
}

inline std::uint32_t be16(const unsigned char *at) {
    return (std::uint32_t{at[0]} << 8U) | at[1];
}

inline std::uint32_t be32(const unsigned char *at) {
    return (be16(at) << 16U) | be16(at + 2);
}

// A stretch of bytes the readers may read: count of them from bytes.
struct byte_view {
    const unsigned char *bytes;
    std::size_t count;
};

// Ogg: the identification header of the first page; the duration from the
// last page of the same stream in the second stretch (the entry's end).
bool read_ogg_facts(byte_view head, byte_view tail, sound_facts &facts);
std::size_t ogg_tail_bytes();

// MPEG audio: the first frame, in the head or, past a long ID3 tag, in the
// second stretch; where the frames start, 0 for no tag.
bool read_mp3_facts(byte_view head, byte_view more, std::uint64_t entry_size, sound_facts &facts);
std::uint64_t mp3_frames_start(byte_view head);
std::size_t mp3_frame_bytes();
