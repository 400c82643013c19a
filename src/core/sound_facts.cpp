/*
 * Works out a sound's rate, channels and duration from the first bytes of its entry. A caller asks
 * sound_second_read which further stretch to fetch, then gives head and stretch to
 * read_sound_facts, which tells the type from the head and picks that format's reader. WAVE, AIFF
 * and FLAC are read here from the head alone; Ogg and MP3 go to the readers of sound_readers.h. A
 * reader may fill some facts and still fail, so they gather in a local copy that is handed over
 * only on success.
 */
#include "sound_facts.h"

#include "sound_readers.h"
#include "sound_type.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t WAVE_PCM = 1;
constexpr std::uint32_t WAVE_FLOAT = 3;
constexpr std::uint32_t WAVE_EXTENSIBLE = 0xFFFE;
// Caps what extended_number accepts, which also keeps the rounded rate within 32 bits.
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
    // Bytes of one frame, a sample for every channel.
    std::uint32_t block_align = 0;
    bool has_format = false;
    bool has_samples = false;
    std::uint32_t samples = 0;
    bool has_data = false;
    std::uint64_t data_size = 0;
};

// Reads 14 bytes of body unchecked: the caller has made sure that 16 are there.
void read_wave_format(const unsigned char *body, std::uint32_t size, wave_chunks &wave) {
    wave.has_format = true;
    wave.format = le16(body);
    wave.channels = le16(body + 2);
    wave.rate = le32(body + 4);
    wave.byte_rate = le32(body + 8);
    wave.block_align = le16(body + 12);
    // The extensible form keeps the real format code in the first two bytes of its subformat, at
    // 24, which a body of 40 bytes holds.
    if (wave.format == WAVE_EXTENSIBLE && size >= 40) {
        wave.format = le16(body + 24);
    }
}

// Walks the RIFF chunks in the head, up to the data chunk; false where a
// chunk claims to run past the entry's end.
bool walk_wave_chunks(byte_view head, std::uint64_t entry_size, wave_chunks &wave) {
    // Chunks start after the 12 bytes of RIFF, size and WAVE. The position is 64 bits wide, so
    // adding a 32-bit size cannot wrap, and each step moves at least 8 bytes on.
    for (std::uint64_t at = 12; at + 8 <= head.count;) {
        const unsigned char *chunk = head.bytes + at;
        std::uint32_t size = le32(chunk + 4);
        std::uint64_t body = at + 8;
        if (body + size > entry_size) {
            return false;
        }
        // A chunk may fit the entry yet run past the head; its body is then skipped unread. For
        // data the size alone is enough.
        bool whole = body + size <= head.count;
        if (is_id(chunk, "fmt ") && size >= 16 && whole) {
            read_wave_format(chunk + 8, size, wave);
        } else if (is_id(chunk, "fact") && size >= 4 && whole) {
            wave.has_samples = true;
            wave.samples = le32(chunk + 8);
        } else if (is_id(chunk, "data")) {
            wave.has_data = true;
            wave.data_size = size;
            return true;
        }
        // Bodies are padded to an even length: a chunk at 12 with size 5 has its body at 20 and
        // the next chunk at 26.
        at = body + size + (size & 1U);
    }
    return true;
}

bool read_wave_facts(byte_view head, std::uint64_t entry_size, sound_facts &facts) {
    wave_chunks wave;
    if (!walk_wave_chunks(head, entry_size, wave) || !wave.has_format || wave.rate == 0 ||
        wave.channels == 0) {
        return false;
    }
    facts.rate = wave.rate;
    facts.channels = wave.channels;
    if (!wave.has_data) {
        return true;
    }
    // For uncompressed samples the data size gives the length: 176400 bytes in blocks of 4 are
    // 44100 frames, one second at 44100. Other formats need the fact chunk's count, or else the
    // average byte rate.
    bool plain = wave.format == WAVE_PCM || wave.format == WAVE_FLOAT;
    if (plain && wave.block_align > 0) {
        std::uint64_t frames = wave.data_size / wave.block_align; // whole frames only
        facts.duration = static_cast<double>(frames) / wave.rate;
    } else if (wave.has_samples) {
        facts.duration = static_cast<double>(wave.samples) / wave.rate;
    } else if (wave.byte_rate > 0) {
        facts.duration = static_cast<double>(wave.data_size) / wave.byte_rate;
    }
    return true;
}

// An 80-bit IEEE extended number, as AIFF gives its rate; 0 for one that
// is negative, not a number, or out of any rate's range.
double extended_number(const unsigned char *at) {
    std::uint32_t exponent = be16(at);
    std::uint64_t mantissa = (std::uint64_t{be32(at + 2)} << 32U) | be32(at + 6);
    if ((exponent & 0x8000U) != 0 || exponent >= 16383 + 64) {
        return 0;
    }
    // The mantissa's top bit is the units bit, hence the 63. For 44100 the exponent is 16398 and
    // the mantissa 44100 shifted left by 48; 16398 - 16383 - 63 is -48, which gives 44100 back.
    double value =
        std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 16383 - 63);
    return value >= 1 && value <= MOST_SAMPLES_A_SECOND ? value : 0;
}

bool read_aiff_facts(byte_view head, std::uint64_t entry_size, sound_facts &facts) {
    for (std::uint64_t at = 12; at + 8 <= head.count;) {
        const unsigned char *chunk = head.bytes + at;
        std::uint32_t size = be32(chunk + 4);
        if (at + 8 + size > entry_size) {
            return false;
        }
        if (is_id(chunk, "COMM")) {
            // COMM holds channels (2 bytes), frames (4), sample size (2) and the 10-byte rate, 18
            // in all.
            if (size < 18 || at + 8 + 18 > head.count) {
                return false;
            }
            double rate = extended_number(chunk + 16);
            std::uint32_t channels = be16(chunk + 8);
            if (rate == 0 || channels == 0) {
                return false;
            }
            facts.rate = static_cast<std::uint32_t>(std::lround(rate));
            facts.channels = channels;
            // Divides by the rate before rounding, so a fractional rate does not skew the
            // duration.
            facts.duration = be32(chunk + 10) / rate;
            return true;
        }
        at += 8 + size + (size & 1U);
    }
    return false;
}

// FLAC's STREAMINFO, which is always the first metadata block.
bool read_flac_facts(byte_view head, std::uint64_t entry_size, sound_facts &facts) {
    if (head.count < 8 + 18) {
        return false;
    }
    const unsigned char *info = head.bytes + 8;
    std::uint32_t length = (std::uint32_t{head.bytes[5]} << 16U) | be16(head.bytes + 6);
    // The low seven bits are the block type, 0 for STREAMINFO; the top bit only marks the last
    // block.
    if ((head.bytes[4] & 0x7FU) != 0 || length < 34 || 8 + length > entry_size) {
        return false;
    }
    // Twenty bits across three bytes: 0x0A, 0xC4 and a high nibble of 4 make 0x0AC44, 44100.
    std::uint32_t rate =
        (std::uint32_t{info[10]} << 12U) | (std::uint32_t{info[11]} << 4U) | (info[12] >> 4U);
    if (rate == 0) {
        return false;
    }
    // A 36-bit count, where 0 stands for unknown and leaves the duration negative.
    std::uint64_t samples = (std::uint64_t{info[13] & 0xFU} << 32U) | be32(info + 14);
    facts.rate = rate;
    facts.channels = ((info[12] >> 1U) & 0x7U) + 1;
    if (samples > 0) {
        facts.duration = static_cast<double>(samples) / rate;
    }
    return true;
}

bool read_facts_of_type(const char *type, byte_view head, byte_view more, std::uint64_t entry_size,
                        sound_facts &facts) {
    if (std::strcmp(type, "wav") == 0) {
        return read_wave_facts(head, entry_size, facts);
    }
    if (std::strcmp(type, "aiff") == 0) {
        return read_aiff_facts(head, entry_size, facts);
    }
    if (std::strcmp(type, "flac") == 0) {
        return read_flac_facts(head, entry_size, facts);
    }
    if (std::strcmp(type, "ogg") == 0 || std::strcmp(type, "opus") == 0) {
        return read_ogg_facts(head, more, facts);
    }
    if (std::strcmp(type, "mp3") == 0) {
        return read_mp3_facts(head, more, entry_size, facts);
    }
    return false;
}

const char *type_of_head(const unsigned char *head, std::size_t head_count) {
    return sound_type(head, head_count < SOUND_TYPE_BYTES ? head_count : SOUND_TYPE_BYTES);
}

} // namespace

sound_read sound_second_read(const unsigned char *head, std::size_t head_count,
                             std::uint64_t entry_size) {
    const char *type = type_of_head(head, head_count);
    if (std::strcmp(type, "ogg") == 0 || std::strcmp(type, "opus") == 0) {
        std::size_t count =
            entry_size < ogg_tail_bytes() ? static_cast<std::size_t>(entry_size) : ogg_tail_bytes();
        return {entry_size - count, count};
    }
    std::uint64_t frames = std::strcmp(type, "mp3") == 0 ? mp3_frames_start({head, head_count}) : 0;
    // No second read without a tag, when the frame header already lies in the head, or when the
    // tag fills the entry. read_mp3_facts chooses between head and stretch by the same 4-byte
    // test, so change both together.
    if (frames == 0 || frames + 4 <= head_count || frames >= entry_size) {
        return {};
    }
    std::uint64_t left = entry_size - frames;
    return {frames, left < mp3_frame_bytes() ? static_cast<std::size_t>(left) : mp3_frame_bytes()};
}

bool read_sound_facts(const unsigned char *head, std::size_t head_count, const unsigned char *more,
                      std::size_t more_count, std::uint64_t entry_size, sound_facts &facts) {
    sound_facts found;
    // Bytes of the head beyond the entry's end are not its own and are left out.
    std::size_t usable =
        head_count < entry_size ? head_count : static_cast<std::size_t>(entry_size);
    if (!read_facts_of_type(type_of_head(head, usable), {head, usable}, {more, more_count},
                            entry_size, found) ||
        !std::isfinite(found.duration)) {
        return false;
    }
    facts = found;
    return true;
}

std::size_t duration_text(double seconds, char (&text)[DURATION_TEXT_ROOM]) {
    int length = std::snprintf(text, sizeof text, "%.6f", seconds);
    // snprintf returns the length it wanted, so one that reaches the room means the text was cut;
    // none is given then.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        text[0] = '\0';
        return 0;
    }
    auto end = static_cast<std::size_t>(length);
    // The point stops this loop, so zeros before it stay: "10.000000" becomes "10." and then "10".
    while (end > 0 && text[end - 1] == '0') {
        --end;
    }
    if (end > 0 && text[end - 1] == '.') {
        --end;
    }
    text[end] = '\0';
    return end;
}
