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

// A name as it is shown where it may not be text: its well-formed UTF-8
// sequences as they are, but for control bytes and DEL, escaped as above,
// and the controls that reorder bidirectional text (U+202A to U+202E, U+2066
// to U+2069) and every other byte as \xNN, so that "readme\u202ewav.exe"
// cannot read as "readmeexe.vaw". out holds escaped_room(the name's length)
// bytes; returns the length written.
std::size_t escape_shown_name(const char *name, char *out);
