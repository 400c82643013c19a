#include "escaped_text.h"

std::size_t escape_control_bytes(const char *text, std::size_t length, char *out) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    std::size_t written = 0;
    for (std::size_t at = 0; at < length; ++at) {
        auto code = static_cast<unsigned char>(text[at]);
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
