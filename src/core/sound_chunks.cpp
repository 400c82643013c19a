// The readers of the formats made of chunks: WAVE and AIFF. Each walks the
// chunk list by the chunks' sizes, through the window, as far as the
// chunks it needs and at most MOST_CHUNKS chunks: a long chunk before them
// (a cover, a list of cues) costs one read, not its length.
#include "sound_readers.h"

#include <cmath>
#include <cstring>

namespace {

constexpr unsigned MOST_CHUNKS = 64;
constexpr std::uint32_t WAVE_PCM = 1;
constexpr std::uint32_t WAVE_FLOAT = 3;
constexpr std::uint32_t WAVE_EXTENSIBLE = 0xFFFE;
constexpr std::uint32_t STREAMED_SIZE = 0xFFFFFFFF; // a writer that could not go back
constexpr std::uint32_t WAVE_FORMAT_BYTES = 40;
constexpr double MOST_SAMPLES_A_SECOND = 1e7;

bool is_id(const unsigned char *at, const char *id) {
    return std::memcmp(at, id, 4) == 0;
}

// A WAVE file's fmt chunk, and what its fact and data chunks add.
struct wave_chunks {
    std::uint32_t format = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t byte_rate = 0;
    std::uint32_t block_align = 0;
    std::uint32_t bits = 0;
    bool has_format = false;
    bool has_samples = false;
    std::uint32_t samples = 0;
    bool has_data = false;
    std::uint64_t data_size = 0;
};

void read_wave_format(const unsigned char *body, std::uint32_t size, wave_chunks &wave) {
    wave.has_format = true;
    wave.format = le16(body);
    wave.channels = le16(body + 2);
    wave.rate = le32(body + 4);
    wave.byte_rate = le32(body + 8);
    wave.block_align = le16(body + 12);
    wave.bits = le16(body + 14);
    if (wave.format == WAVE_EXTENSIBLE && size >= WAVE_FORMAT_BYTES) {
        wave.format = le16(body + 24);
    }
}

// The data chunk's size: a streamed one (its size unknown to its writer,
// 0xFFFFFFFF, or 0 with bytes after it) runs to the entry's end.
std::uint64_t data_size_of(std::uint32_t size, std::uint64_t body, std::uint64_t entry_size) {
    bool streamed = size == STREAMED_SIZE || (size == 0 && body < entry_size);
    return streamed ? entry_size - body : size;
}

// Reads the chunk at at (a body of size bytes); false where its bytes are
// not there.
bool read_wave_chunk(entry_window &entry, const unsigned char *chunk, std::uint64_t body,
                     std::uint32_t size, wave_chunks &wave) {
    if (is_id(chunk, "fmt ") && size >= 16) {
        std::uint32_t wanted = size < WAVE_FORMAT_BYTES ? size : WAVE_FORMAT_BYTES;
        const unsigned char *format = entry.at(body, wanted);
        if (format == nullptr) {
            return false;
        }
        read_wave_format(format, wanted, wave);
    } else if (is_id(chunk, "fact") && size >= 4) {
        const unsigned char *fact = entry.at(body, 4);
        if (fact == nullptr) {
            return false;
        }
        wave.has_samples = true;
        wave.samples = le32(fact);
    }
    return true;
}

// Walks the RIFF chunks up to the fmt and data chunks; false where a chunk
// claims to run past the entry's end.
bool walk_wave_chunks(entry_window &entry, wave_chunks &wave) {
    std::uint64_t at = 12;
    for (unsigned walked = 0; walked < MOST_CHUNKS && !(wave.has_format && wave.has_data);
         ++walked) {
        const unsigned char *chunk = entry.at(at, 8);
        if (chunk == nullptr) {
            return true;
        }
        std::uint32_t size = le32(chunk + 4);
        std::uint64_t body = at + 8;
        bool data = is_id(chunk, "data");
        std::uint64_t length = data ? data_size_of(size, body, entry.size()) : size;
        if (length > entry.size() - body) {
            return false;
        }
        if (data) {
            wave.has_data = true;
            wave.data_size = length;
        } else if (!read_wave_chunk(entry, chunk, body, size, wave)) {
            return true;
        }
        at = body + length + (length & 1U);
    }
    return true;
}

// The bytes a frame of plain samples takes: channels × bits, rounded up to
// bytes, whatever block_align claims; block_align where no bits are given.
std::uint64_t plain_frame_bytes(const wave_chunks &wave) {
    if (wave.bits == 0) {
        return wave.block_align;
    }
    return std::uint64_t{wave.channels} * ((wave.bits + 7) / 8);
}

} // namespace

bool read_wave_facts(entry_window &entry, sound_facts &facts) {
    wave_chunks wave;
    if (!walk_wave_chunks(entry, wave) || !wave.has_format || wave.rate == 0 ||
        wave.channels == 0) {
        return false;
    }
    facts.rate = wave.rate;
    facts.channels = wave.channels;
    if (!wave.has_data) {
        return true;
    }
    bool plain = wave.format == WAVE_PCM || wave.format == WAVE_FLOAT;
    std::uint64_t frame = plain ? plain_frame_bytes(wave) : 0;
    if (frame > 0) {
        std::uint64_t frames = wave.data_size / frame; // whole frames only
        facts.duration = static_cast<double>(frames) / wave.rate;
    } else if (wave.has_samples) {
        facts.duration = static_cast<double>(wave.samples) / wave.rate;
    } else if (!plain && wave.byte_rate > 0) {
        facts.duration = static_cast<double>(wave.data_size) / wave.byte_rate;
    }
    return true;
}

namespace {

// An 80-bit IEEE extended number, as AIFF gives its rate; 0 for one that
// is negative, not a number, or out of any rate's range.
double extended_number(const unsigned char *at) {
    std::uint32_t exponent = be16(at);
    std::uint64_t mantissa = (std::uint64_t{be32(at + 2)} << 32U) | be32(at + 6);
    if ((exponent & 0x8000U) != 0 || exponent >= 16383 + 64) {
        return 0;
    }
    double value =
        std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 16383 - 63);
    return value >= 1 && value <= MOST_SAMPLES_A_SECOND ? value : 0;
}

bool read_aiff_common(const unsigned char *common, sound_facts &facts) {
    double rate = extended_number(common + 8);
    std::uint32_t channels = be16(common);
    if (rate == 0 || channels == 0) {
        return false;
    }
    facts.rate = static_cast<std::uint32_t>(std::lround(rate));
    facts.channels = channels;
    facts.duration = be32(common + 2) / rate;
    return true;
}

} // namespace

bool read_aiff_facts(entry_window &entry, sound_facts &facts) {
    std::uint64_t at = 12;
    for (unsigned walked = 0; walked < MOST_CHUNKS; ++walked) {
        const unsigned char *chunk = entry.at(at, 8);
        if (chunk == nullptr) {
            return false;
        }
        std::uint32_t size = be32(chunk + 4);
        if (size > entry.size() - (at + 8)) {
            return false;
        }
        if (is_id(chunk, "COMM")) {
            const unsigned char *common = size >= 18 ? entry.at(at + 8, 18) : nullptr;
            return common != nullptr && read_aiff_common(common, facts);
        }
        at += 8 + std::uint64_t{size} + (size & 1U);
    }
    return false;
}
