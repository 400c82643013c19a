// The reader of MPEG audio. The first frame past any ID3v2 tag gives the
// rate and channels. Its Xing, Info or VBRI header gives the frame count,
// and a LAME tag there the encoder's delay and padding, which the decoders
// drop; with no such header the frames are counted, walked by their
// lengths to the entry's end (or to an ID3v1 or APE tag there).
#include "sound_readers.h"

#include <cstring>

namespace {

constexpr std::size_t ID3_HEADER = 10;
constexpr std::size_t FIRST_FRAME_BYTES = 512; // past a LAME tag's end
constexpr std::size_t LAME_DELAYS = 21;        // from the tag's start

// An MPEG audio frame header's fields.
struct mpeg_frame {
    unsigned version = 0;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;        // 3 layer I, 2 layer II, 1 layer III
    std::uint32_t bitrate = 0; // bits a second; 0 for the free format
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t samples = 0; // a frame's
    std::uint32_t padding = 0; // its padding slot, in bytes
};

const unsigned short KILOBITS[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 II, III
};
const std::uint32_t MPEG1_RATES[3] = {44100, 48000, 32000};

bool read_frame_header(const unsigned char *at, mpeg_frame &frame) {
    if (at[0] != 0xFF || (at[1] & 0xE0U) != 0xE0U) {
        return false;
    }
    frame.version = (at[1] >> 3U) & 0x3U;
    frame.layer = (at[1] >> 1U) & 0x3U;
    unsigned bitrate = at[2] >> 4U;
    unsigned rate = (at[2] >> 2U) & 0x3U;
    if (frame.version == 1 || frame.layer == 0 || bitrate == 0xF || rate == 3) {
        return false;
    }
    bool mpeg1 = frame.version == 3;
    unsigned table = mpeg1 ? 3 - frame.layer : (frame.layer == 3 ? 3 : 4);
    frame.bitrate = KILOBITS[table][bitrate] * 1000U;
    frame.rate = MPEG1_RATES[rate] >> (mpeg1 ? 0U : frame.version == 2 ? 1U : 2U);
    frame.channels = (at[3] >> 6U) == 3 ? 1 : 2;
    frame.samples = frame.layer == 3 ? 384 : (frame.layer == 2 || mpeg1 ? 1152 : 576);
    frame.padding = (at[2] >> 1U) & 1U;
    return true;
}

// A frame's length in bytes, from its header; 0 for the free format.
std::uint32_t frame_length(const mpeg_frame &frame) {
    if (frame.bitrate == 0) {
        return 0;
    }
    if (frame.layer == 3) {
        return (12 * frame.bitrate / frame.rate + frame.padding) * 4;
    }
    std::uint32_t slots = frame.layer == 1 && frame.version != 3 ? 72 : 144;
    return slots * frame.bitrate / frame.rate + frame.padding;
}

// What a Xing, Info or VBRI header says: the frames it counts (0 for
// none) and the samples a LAME tag says the encoder added.
struct counted_frames {
    std::uint32_t frames = 0;
    std::uint32_t added = 0;
};

// The encoder's delay and padding from the LAME tag after a Xing header's
// fields, 0 where there is none.
std::uint32_t lame_added(byte_span frame, std::size_t xing) {
    std::uint32_t flags = be32(frame.bytes + xing + 4);
    std::size_t tag = xing + 8 + ((flags & 1U) != 0 ? 4 : 0) + ((flags & 2U) != 0 ? 4 : 0) +
                      ((flags & 4U) != 0 ? 100 : 0) + ((flags & 8U) != 0 ? 4 : 0);
    if (tag + LAME_DELAYS + 3 > frame.count) {
        return 0;
    }
    const unsigned char *lame = frame.bytes + tag;
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavc", 4) != 0 &&
        std::memcmp(lame, "Lavf", 4) != 0) {
        return 0;
    }
    std::uint32_t delays = be24(lame + LAME_DELAYS);
    return (delays >> 12U) + (delays & 0xFFFU);
}

counted_frames frames_counted(byte_span frame, const mpeg_frame &header) {
    std::size_t side =
        header.version == 3 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    std::size_t xing = 4 + side;
    const unsigned char *at = frame.bytes + xing;
    if (xing + 12 <= frame.count &&
        (std::memcmp(at, "Xing", 4) == 0 || std::memcmp(at, "Info", 4) == 0) &&
        (be32(at + 4) & 1U) != 0) {
        return {be32(at + 8), lame_added(frame, xing)};
    }
    const unsigned char *vbri = frame.bytes + 36;
    if (36 + 18 <= frame.count && std::memcmp(vbri, "VBRI", 4) == 0) {
        return {be32(vbri + 14), 0};
    }
    return {};
}

// Whether the bytes at at, where the frames stop, are a tag that ends files
// (ID3v1's, an APE tag) rather than more of the stream.
bool is_closing_tag(entry_window &entry, std::uint64_t at) {
    const unsigned char *tag = entry.at(at, entry.size() - at < 8 ? 3 : 8);
    return tag != nullptr && (std::memcmp(tag, "TAG", 3) == 0 ||
                              (entry.size() - at >= 8 && std::memcmp(tag, "APETAGEX", 8) == 0));
}

// The frames from start to the entry's end, of the first frame's version,
// layer and rate; 0 where a frame is cut or the stream stops before a tag
// that ends files.
std::uint64_t count_frames(entry_window &entry, std::uint64_t start, const mpeg_frame &first) {
    std::uint64_t frames = 0;
    std::uint64_t at = start;
    while (at < entry.size()) {
        const unsigned char *bytes = entry.size() - at >= 4 ? entry.at(at, 4) : nullptr;
        mpeg_frame frame;
        if (bytes == nullptr || !read_frame_header(bytes, frame) ||
            frame.version != first.version || frame.layer != first.layer ||
            frame.rate != first.rate) {
            return is_closing_tag(entry, at) ? frames : 0;
        }
        std::uint32_t length = frame_length(frame);
        if (length == 0 || length > entry.size() - at) {
            return 0;
        }
        at += length;
        ++frames;
    }
    return frames;
}

} // namespace

std::uint64_t id3_tag_end(entry_window &entry) {
    const unsigned char *tag = entry.at(0, ID3_HEADER);
    if (tag == nullptr || std::memcmp(tag, "ID3", 3) != 0 ||
        ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80U) != 0) {
        return 0;
    }
    std::uint64_t size = (std::uint64_t{tag[6]} << 21U) | (std::uint64_t{tag[7]} << 14U) |
                         (std::uint64_t{tag[8]} << 7U) | tag[9];
    return ID3_HEADER + size + ((tag[5] & 0x10U) != 0 ? ID3_HEADER : 0);
}

bool read_mp3_facts(entry_window &entry, std::uint64_t start, sound_facts &facts) {
    if (start >= entry.size()) {
        return false;
    }
    std::uint64_t left = entry.size() - start;
    std::size_t count =
        left < FIRST_FRAME_BYTES ? static_cast<std::size_t>(left) : FIRST_FRAME_BYTES;
    const unsigned char *bytes = count >= 4 ? entry.at(start, count) : nullptr;
    mpeg_frame header;
    if (bytes == nullptr || !read_frame_header(bytes, header)) {
        return false;
    }
    facts.rate = header.rate;
    facts.channels = header.channels;
    counted_frames counted = frames_counted({bytes, count}, header);
    std::uint64_t samples = std::uint64_t{counted.frames} * header.samples;
    if (counted.frames == 0) {
        samples = count_frames(entry, start, header) * header.samples;
    }
    if (samples > counted.added) {
        facts.duration = static_cast<double>(samples - counted.added) / header.rate;
    }
    return true;
}
