#include "sound_type.h"

#include <cstring>

namespace {

bool starts_with(const unsigned char *bytes, std::size_t count, const char *magic) {
    std::size_t length = std::strlen(magic);
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

// A container of four-letter chunks: its name at 0, its form at 8.
bool is_form(const unsigned char *bytes, std::size_t count, const char *container,
             const char *form) {
    return count >= 12 && std::memcmp(bytes, container, 4) == 0 &&
           std::memcmp(bytes + 8, form, 4) == 0;
}

// An MPEG audio frame header: eleven bits of sync, then a version, a layer,
// a bitrate and a rate that all exist (layer 00 would be AAC's ADTS).
bool is_mpeg_audio_frame(const unsigned char *bytes, std::size_t count) {
    if (count < 3 || bytes[0] != 0xFF || (bytes[1] & 0xE0U) != 0xE0U) {
        return false;
    }
    unsigned version = (bytes[1] >> 3U) & 0x3U;
    unsigned layer = (bytes[1] >> 1U) & 0x3U;
    unsigned bitrate = bytes[2] >> 4U;
    unsigned rate = (bytes[2] >> 2U) & 0x3U;
    return version != 1 && layer != 0 && bitrate != 0xF && rate != 3;
}

// An Ogg page whose first packet, after the segment table, is OpusHead.
bool is_ogg_opus(const unsigned char *bytes, std::size_t count) {
    if (count < 27) {
        return false;
    }
    std::size_t packet = 27 + std::size_t{bytes[26]};
    return count >= packet + 8 && std::memcmp(bytes + packet, "OpusHead", 8) == 0;
}

// An ID3v2 tag whose end, inside the count bytes, starts a FLAC stream.
bool is_flac_behind_a_tag(const unsigned char *bytes, std::size_t count) {
    if (count < 10 || std::memcmp(bytes, "ID3", 3) != 0 ||
        ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80U) != 0) {
        return false;
    }
    std::size_t end = 10 +
                      ((std::size_t{bytes[6]} << 21U) | (std::size_t{bytes[7]} << 14U) |
                       (std::size_t{bytes[8]} << 7U) | bytes[9]) +
                      ((bytes[5] & 0x10U) != 0 ? 10 : 0);
    return end <= count && count - end >= 4 && std::memcmp(bytes + end, "fLaC", 4) == 0;
}

} // namespace

const char *sound_type(const unsigned char *bytes, std::size_t count) {
    if (is_form(bytes, count, "RIFF", "WAVE")) {
        return "wav";
    }
    if (starts_with(bytes, count, "OggS")) {
        return is_ogg_opus(bytes, count) ? "opus" : "ogg";
    }
    if (starts_with(bytes, count, "fLaC") || is_flac_behind_a_tag(bytes, count)) {
        return "flac";
    }
    if (is_form(bytes, count, "FORM", "AIFF") || is_form(bytes, count, "FORM", "AIFC")) {
        return "aiff";
    }
    if (starts_with(bytes, count, "ID3") || is_mpeg_audio_frame(bytes, count)) {
        return "mp3";
    }
    return "unknown";
}
