// Telling well-formed UTF-8 from other bytes, for showing names: a name is
// a run of bytes, which may or may not be text.
#pragma once

#include <cstddef>

// The length of the well-formed UTF-8 sequence at at (1 for an ASCII byte), or
// 0 when none starts there: no overlong forms, no surrogates, nothing past
// U+10FFFF. at must be zero-terminated.
std::size_t utf8_sequence_length(const unsigned char *at);

// Whether the name's bytes are well-formed UTF-8.
bool is_utf8(const char *name);
