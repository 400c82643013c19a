// Text shown in a message as it is, but for its control bytes and DEL, which
// are shown as \n, \t, \r or \xNN: so that a name can neither break a
// message's line nor fake another one. Backslashes stay as they are, so
// that Windows paths read as they are written.
#pragma once

#include <cstddef>

// The most bytes escape_control_bytes writes for length bytes of text.
constexpr std::size_t escaped_room(std::size_t length) {
    return 4 * length + 1;
}

// Writes text, length bytes of it, escaped into out (escaped_room(length)
// bytes), zero-terminated; returns the length written.
std::size_t escape_control_bytes(const char *text, std::size_t length, char *out);
