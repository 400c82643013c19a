/*
 * Builds the record label that opens the lines of what -t finds.
 */
#include "unpack_messages.h"

#include <cstdio>

// A name too long for room is cut, closing parenthesis included, but stays null-terminated unless
// room is 0.
void record_label(std::size_t place, const char *name, char *out, std::size_t room) {
    (void)std::snprintf(out, room, "record %llu (%s)", static_cast<unsigned long long>(place),
                        name);
}
