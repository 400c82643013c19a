// The readers of each format's headers that sound_facts.cpp chooses among,
// the window they read the entry through, and the byte helpers they share.
#pragma once

#include "sound_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

inline std::uint32_t be24(const unsigned char *at) {
    return (std::uint32_t{at[0]} << 16U) | be16(at + 1);
}

inline std::uint32_t be32(const unsigned char *at) {
    return (be16(at) << 16U) | be16(at + 2);
}

// A stretch of bytes at hand: count of them from bytes.
struct byte_span {
    const unsigned char *bytes;
    std::size_t count;
};

// The most bytes a reader asks of the window at once: more than an Ogg
// page's largest (27 + 255 + 255 * 255).
constexpr std::size_t SOUND_WINDOW_BYTES = 65536;

// An entry as the readers see it: count bytes at an offset, read through
// the source a window at a time, so that walking a chunk list, pages or
// frames in order reads each stretch once, and the headers at the start
// of an entry cost one read of a head's worth.
class entry_window {
  public:
    entry_window(const sound_source &source, std::uint64_t size);
    entry_window(const entry_window &) = delete;
    entry_window &operator=(const entry_window &) = delete;

    // count bytes (at most SOUND_WINDOW_BYTES) from offset, or nullptr where
    // the entry ends first or the source has not the bytes.
    const unsigned char *at(std::uint64_t offset, std::size_t count);
    std::uint64_t size() const {
        return size_;
    }
    // Whether a read inside the entry found the source short, and where the
    // first such read was.
    bool missed() const {
        return missed_;
    }
    std::uint64_t first_miss() const {
        return first_miss_;
    }

  private:
    const sound_source &source_;
    std::uint64_t size_;
    std::array<unsigned char, SOUND_HEAD_BYTES> head_; // the window, up to a head's worth
    std::unique_ptr<unsigned char[]> grown_;           // the window once a read needs more
    std::size_t room_ = SOUND_HEAD_BYTES;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
    std::size_t step_ = SOUND_HEAD_BYTES; // what the next read asks for
    bool missed_ = false;
    std::uint64_t first_miss_ = 0;
};

// The type and facts of the entry (sound_facts.cpp).
sound_reading read_sound_through(entry_window &entry);

bool read_wave_facts(entry_window &entry, sound_facts &facts);
bool read_aiff_facts(entry_window &entry, sound_facts &facts);

// FLAC: STREAMINFO after the "fLaC" at start; the duration only where the
// last frame is whole and ends the stream where STREAMINFO says.
bool read_flac_facts(entry_window &entry, std::uint64_t start, sound_facts &facts);

// Ogg: the identification header of the first page; the duration from the
// last page, which must end the entry and its stream, or from every stream
// of a chain.
bool read_ogg_facts(entry_window &entry, sound_facts &facts);

// MPEG audio: the first frame past any ID3v2 tag; the duration from a Xing,
// Info or VBRI count (less the delay and padding a LAME tag gives), else
// from counting the frames.
bool read_mp3_facts(entry_window &entry, std::uint64_t start, sound_facts &facts);
// Where the frames start past an ID3v2 tag, 0 for no tag.
std::uint64_t id3_tag_end(entry_window &entry);
