#include "utf8_text.h"

namespace {

// How many bytes the sequence that starts with lead takes, 0 if none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether the second byte of a sequence is in its range: no overlong forms,
// no surrogates, nothing past U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second) {
    unsigned char lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    return second >= lowest && second <= highest;
}

} // namespace

std::size_t utf8_sequence_length(const unsigned char *at) {
    std::size_t length = sequence_length(*at);
    if (length == 0 || (length > 1 && !second_byte_fits(at[0], at[1]))) {
        return 0;
    }
    for (std::size_t next = 2; next < length; ++next) {
        if (at[next] < 0x80 || at[next] > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool is_utf8(const char *name) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    for (std::size_t at = 0; bytes[at] != 0;) {
        std::size_t length = utf8_sequence_length(bytes + at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}
