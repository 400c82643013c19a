// The readers of the formats made of pages or frames: Ogg (Vorbis and Opus)
// and MPEG audio.
#include "sound_readers.h"

#include <cstring>

namespace {

constexpr std::size_t OGG_TAIL_BYTES = 65536; // more than the largest page
constexpr std::size_t OGG_PAGE_HEADER = 27;
constexpr std::uint64_t NO_GRANULE = ~std::uint64_t{0};
constexpr std::uint32_t OPUS_RATE = 48000; // Opus always decodes at 48 kHz
constexpr std::size_t MP3_FRAME_BYTES = 4096;
constexpr std::size_t ID3_HEADER = 10;

// The first packet of an Ogg stream: its identification header.
struct ogg_stream {
    std::uint32_t serial = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t pre_skip = 0;
    bool opus = false;
};

bool read_ogg_identification(byte_view head, ogg_stream &stream) {
    if (head.count < OGG_PAGE_HEADER || head.bytes[4] != 0) {
        return false;
    }
    std::size_t packet = OGG_PAGE_HEADER + head.bytes[26];
    if (packet + 19 > head.count) {
        return false;
    }
    const unsigned char *first = head.bytes + packet;
    stream.serial = le32(head.bytes + 14);
    if (std::memcmp(first, "OpusHead", 8) == 0) {
        stream.opus = true;
        stream.channels = first[9];
        stream.pre_skip = le16(first + 10);
        stream.rate = OPUS_RATE;
    } else if (std::memcmp(first, "\x01vorbis", 7) == 0 && le32(first + 7) == 0) {
        stream.channels = first[11];
        stream.rate = le32(first + 12);
    }
    return stream.rate != 0 && stream.channels != 0;
}

// Whether a whole page of the stream starts at at in the tail.
bool is_page_of(byte_view tail, std::size_t at, std::uint32_t serial) {
    const unsigned char *page = tail.bytes + at;
    if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0 || le32(page + 14) != serial) {
        return false;
    }
    std::size_t segments = page[26];
    if (at + OGG_PAGE_HEADER + segments > tail.count) {
        return false;
    }
    std::size_t body = 0;
    for (std::size_t which = 0; which < segments; ++which) {
        body += page[OGG_PAGE_HEADER + which];
    }
    return at + OGG_PAGE_HEADER + segments + body <= tail.count;
}

// The granule position of the stream's last page that ends a packet.
std::uint64_t last_granule(byte_view tail, std::uint32_t serial) {
    for (std::size_t left = tail.count; left >= OGG_PAGE_HEADER; --left) {
        std::size_t at = left - OGG_PAGE_HEADER;
        if (!is_page_of(tail, at, serial)) {
            continue;
        }
        std::uint64_t granule = le64(tail.bytes + at + 6);
        if (granule != NO_GRANULE) {
            return granule;
        }
    }
    return NO_GRANULE;
}

// An MPEG audio frame header's fields.
struct mpeg_frame {
    unsigned version = 0;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;        // 3 layer I, 2 layer II, 1 layer III
    std::uint32_t bitrate = 0; // bits a second; 0 for the free format
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t samples = 0; // a frame's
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
    return true;
}

// The frame count of a Xing or Info header, or of a VBRI header; 0 for none.
std::uint32_t frames_counted(byte_view frame, const mpeg_frame &header) {
    std::size_t side =
        header.version == 3 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    const unsigned char *xing = frame.bytes + 4 + side;
    if (4 + side + 12 <= frame.count &&
        (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0) &&
        (be32(xing + 4) & 1U) != 0) {
        return be32(xing + 8);
    }
    const unsigned char *vbri = frame.bytes + 36;
    if (36 + 18 <= frame.count && std::memcmp(vbri, "VBRI", 4) == 0) {
        return be32(vbri + 14);
    }
    return 0;
}

} // namespace

std::size_t ogg_tail_bytes() {
    return OGG_TAIL_BYTES;
}

bool read_ogg_facts(byte_view head, byte_view tail, sound_facts &facts) {
    ogg_stream stream;
    if (!read_ogg_identification(head, stream)) {
        return false;
    }
    facts.rate = stream.rate;
    facts.channels = stream.channels;
    std::uint64_t granule = last_granule(tail, stream.serial);
    if (granule != NO_GRANULE && granule >= stream.pre_skip) {
        facts.duration = static_cast<double>(granule - stream.pre_skip) / stream.rate;
    }
    return true;
}

std::size_t mp3_frame_bytes() {
    return MP3_FRAME_BYTES;
}

// Past an ID3v2 tag: its header, its size in seven bits a byte, its footer.
std::uint64_t mp3_frames_start(byte_view head) {
    const unsigned char *tag = head.bytes;
    if (head.count < ID3_HEADER || std::memcmp(tag, "ID3", 3) != 0 ||
        ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80U) != 0) {
        return 0;
    }
    std::uint64_t size = (std::uint64_t{tag[6]} << 21U) | (std::uint64_t{tag[7]} << 14U) |
                         (std::uint64_t{tag[8]} << 7U) | tag[9];
    return ID3_HEADER + size + ((tag[5] & 0x10U) != 0 ? ID3_HEADER : 0);
}

bool read_mp3_facts(byte_view head, byte_view more, std::uint64_t entry_size, sound_facts &facts) {
    std::uint64_t start = mp3_frames_start(head);
    byte_view frame =
        start + 4 <= head.count
            ? byte_view{head.bytes + start, head.count - static_cast<std::size_t>(start)}
            : more;
    mpeg_frame header;
    if (start >= entry_size || frame.count < 4 || !read_frame_header(frame.bytes, header)) {
        return false;
    }
    facts.rate = header.rate;
    facts.channels = header.channels;
    std::uint32_t frames = frames_counted(frame, header);
    if (frames > 0) {
        facts.duration = static_cast<double>(frames) * header.samples / header.rate;
    } else if (header.bitrate > 0) {
        facts.duration = static_cast<double>(entry_size - start) * 8 / header.bitrate;
    }
    return true;
}
