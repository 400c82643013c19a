// The reader of FLAC: STREAMINFO gives the rate, the channels and the
// samples; the duration is given only where the stream is whole, which the
// last frame tells: its header and its bytes check by their CRCs, and its
// samples end where STREAMINFO says the stream ends. A stream cut short
// has no duration rather than the one its STREAMINFO promised.
#include "sound_readers.h"

#include <array>

namespace {

constexpr std::size_t STREAMINFO_BYTES = 34;
constexpr std::size_t FRAME_HEADER_MOST = 16;
// The frame headers (by their CRC-8) whose frames' CRC-16 is worked out
// before the stream is taken as cut: a sync code and a CRC-8 that hold by
// chance in the last frame's bytes are rare, and a tail made of them would
// otherwise cost a CRC of the tail for each.
constexpr unsigned MOST_CANDIDATES = 8;

struct stream_info {
    std::uint32_t rate = 0;
    std::uint32_t block_size = 0;    // of every frame but the last, in a fixed-size stream
    std::uint32_t largest_frame = 0; // bytes; 0 where not known
    std::uint64_t samples = 0;
};

struct frame_header {
    std::uint64_t first_sample = 0;
    std::uint32_t block_size = 0;
};

unsigned crc8(const unsigned char *bytes, std::size_t count) {
    unsigned crc = 0;
    for (std::size_t at = 0; at < count; ++at) {
        crc ^= bytes[at];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80U) != 0 ? ((crc << 1U) ^ 0x07U) & 0xFFU : (crc << 1U) & 0xFFU;
        }
    }
    return crc;
}

// The CRC-16 of each byte value, for the CRC of a whole frame a byte a step.
struct crc16_table {
    std::array<std::uint16_t, 256> of{};

    constexpr crc16_table() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned crc = byte << 8U;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000U) != 0 ? ((crc << 1U) ^ 0x8005U) & 0xFFFFU
                                           : (crc << 1U) & 0xFFFFU;
            }
            of.at(byte) = static_cast<std::uint16_t>(crc);
        }
    }
};

constexpr crc16_table CRC16;

// The CRC-16 of a frame followed by its own CRC: 0 where they agree.
unsigned crc16(const unsigned char *bytes, std::size_t count) {
    unsigned crc = 0;
    for (std::size_t at = 0; at < count; ++at) {
        crc = ((crc << 8U) & 0xFFFFU) ^ CRC16.of.at(((crc >> 8U) ^ bytes[at]) & 0xFFU);
    }
    return crc;
}

// The number after the frame header's first four bytes, coded as UTF-8 is
// (up to seven bytes); its length, 0 where it is not so coded.
std::size_t read_coded_number(const unsigned char *at, std::size_t count, std::uint64_t &number) {
    unsigned first = at[0];
    std::size_t ones = 0;
    while (ones < 8 && (first & (0x80U >> ones)) != 0) {
        ++ones;
    }
    std::size_t length = ones == 0 ? 1 : ones;
    if (ones == 1 || ones == 8 || length > count) {
        return 0;
    }
    number = first & (0x7FU >> ones);
    for (std::size_t next = 1; next < length; ++next) {
        if ((at[next] & 0xC0U) != 0x80U) {
            return 0;
        }
        number = (number << 6U) | (at[next] & 0x3FU);
    }
    return length;
}

std::uint32_t coded_block_size(unsigned code) {
    if (code == 1) {
        return 192;
    }
    if (code >= 2 && code <= 5) {
        return 576U << (code - 2);
    }
    return code >= 8 ? 256U << (code - 8) : 0;
}

// A frame header at at (count bytes there) whose CRC-8 holds; false for
// none.
bool read_frame_header(const unsigned char *at, std::size_t count, const stream_info &info,
                       frame_header &frame) {
    if (count < 6 || at[0] != 0xFF || (at[1] & 0xFEU) != 0xF8U) {
        return false;
    }
    unsigned size_code = at[2] >> 4U;
    unsigned rate_code = at[2] & 0xFU;
    std::uint64_t number = 0;
    std::size_t length = read_coded_number(at + 4, count - 4, number);
    if (size_code == 0 || rate_code == 15 || length == 0) {
        return false;
    }
    std::size_t end = 4 + length;
    std::size_t size_bytes = size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
    std::size_t rate_bytes = rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
    if (end + size_bytes + rate_bytes + 1 > count) {
        return false;
    }
    frame.block_size = size_bytes == 0   ? coded_block_size(size_code)
                       : size_bytes == 1 ? at[end] + 1U
                                         : be16(at + end) + 1U;
    end += size_bytes + rate_bytes;
    if (crc8(at, end) != at[end]) {
        return false;
    }
    bool variable = (at[1] & 1U) != 0;
    frame.first_sample = variable ? number : number * info.block_size;
    return true;
}

// Whether the entry's last frame is whole and ends the stream at its
// sample count: the last frame header from the end whose frame's CRC-16
// holds up to the entry's end.
bool ends_whole(entry_window &entry, std::uint64_t frames_from, const stream_info &info) {
    // As far back as the largest frame STREAMINFO gives, or a window where
    // it gives none or a larger one.
    std::size_t reach = info.largest_frame > 0 && info.largest_frame < SOUND_WINDOW_BYTES
                            ? info.largest_frame
                            : SOUND_WINDOW_BYTES;
    std::uint64_t left = entry.size() - frames_from;
    std::size_t count = left < reach ? static_cast<std::size_t>(left) : reach;
    const unsigned char *tail = entry.at(entry.size() - count, count);
    if (tail == nullptr) {
        return false;
    }
    unsigned checked = 0;
    for (std::size_t at = count >= 2 ? count - 2 : 0; at-- > 0 && checked < MOST_CANDIDATES;) {
        frame_header frame;
        std::size_t there = count - at;
        std::size_t header = there < FRAME_HEADER_MOST ? there : FRAME_HEADER_MOST;
        if (!read_frame_header(tail + at, header, info, frame)) {
            continue;
        }
        if (crc16(tail + at, there) == 0) {
            return frame.first_sample + frame.block_size == info.samples;
        }
        ++checked;
    }
    return false;
}

} // namespace

bool read_flac_facts(entry_window &entry, std::uint64_t start, sound_facts &facts) {
    const unsigned char *block = entry.at(start, 8 + STREAMINFO_BYTES);
    if (block == nullptr || std::uint32_t{block[4] & 0x7FU} != 0) {
        return false;
    }
    const unsigned char *bytes = block + 8;
    std::uint32_t length = be24(block + 5);
    if (length < STREAMINFO_BYTES || length > entry.size() - (start + 8)) {
        return false;
    }
    stream_info info;
    info.rate =
        (std::uint32_t{bytes[10]} << 12U) | (std::uint32_t{bytes[11]} << 4U) | (bytes[12] >> 4U);
    if (info.rate == 0) {
        return false;
    }
    info.block_size = be16(bytes + 2);
    info.largest_frame = be24(bytes + 7);
    info.samples = (std::uint64_t{bytes[13] & 0xFU} << 32U) | be32(bytes + 14);
    facts.rate = info.rate;
    facts.channels = ((bytes[12] >> 1U) & 0x7U) + 1;
    if (info.samples > 0 && ends_whole(entry, start + 8 + length, info)) {
        facts.duration = static_cast<double>(info.samples) / info.rate;
    }
    return true;
}
