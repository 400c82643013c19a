/*
 * Rewrites text so that bytes which would disturb a message appear as visible escapes. The name
 * version walks its input one UTF-8 sequence at a time, writes malformed bytes and bidirectional
 * controls as hex itself, and passes every other sequence to the control-byte version.
 */
#include "escaped_text.h"

#include "utf8_text.h"

#include <cstring>

std::size_t escape_control_bytes(const char *text, std::size_t length, char *out) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    std::size_t written = 0;
    for (std::size_t at = 0; at < length; ++at) {
        auto code = static_cast<unsigned char>(text[at]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole; 0x1B becomes \x1b,
        // four bytes, the most one byte can take.
        if (code >= 0x20 && code != 0x7F) {
            out[written++] = text[at];
            continue;
        }
        out[written++] = '\\';
        if (code == '\n' || code == '\t' || code == '\r') {
            out[written++] = code == '\n' ? 'n' : code == '\t' ? 't' : 'r';
            continue;
        }
        out[written++] = 'x';
        out[written++] = HEX_DIGITS[code >> 4U];
        out[written++] = HEX_DIGITS[code & 0xFU];
    }
    out[written] = '\0';
    return written;
}

namespace {

// Whether the UTF-8 sequence at bytes, length bytes long, is a control of
// bidirectional text: an embedding, override or isolate (U+202A to U+202E,
// U+2066 to U+2069), which would show the name's text in another order.
bool is_bidi_control(const unsigned char *bytes, std::size_t length) {
    if (length != 3 || bytes[0] != 0xE2) {
        return false;
    }
    // U+202E is E2 80 AE and U+2066 is E2 81 A6, so the second byte decides which range the third
    // must fall in.
    return (bytes[1] == 0x80 && bytes[2] >= 0xAA && bytes[2] <= 0xAE) ||
           (bytes[1] == 0x81 && bytes[2] >= 0xA6 && bytes[2] <= 0xA9);
}

} // namespace

std::size_t escape_shown_name(const char *name, char *out) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    std::size_t written = 0;
    for (std::size_t at = 0; bytes[at] != 0;) {
        std::size_t length = utf8_sequence_length(bytes + at);
        if (length == 0 || is_bidi_control(bytes + at, length)) {
            // A length of 0 means a malformed sequence: counting it as 1 escapes that byte alone
            // and keeps the loop advancing.
            length = length == 0 ? 1 : length;
            for (std::size_t byte = 0; byte < length; ++byte) {
                const char escape[4] = {'\\', 'x', HEX_DIGITS[bytes[at + byte] >> 4U],
                                        HEX_DIGITS[bytes[at + byte] & 0xFU]};
                std::memcpy(out + written, escape, 4);
                written += 4;
            }
            at += length;
            continue;
        }
        // This call also ends its output with a zero, which the next sequence overwrites.
        written += escape_control_bytes(name + at, length, out + written);
        at += length;
    }
    out[written] = '\0';
    return written;
}
