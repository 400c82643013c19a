/*
 * Compares two readings by type, rate and channels, and words one for a message; duration plays no
 * part in either.
 */
#include "sound_format.h"

#include <cstdio>
#include <cstring>

bool sound_format_differs(const sound_reading &before, const sound_reading &after) {
    if (std::strcmp(before.type, after.type) != 0) {
        return true;
    }
    // Facts left at their defaults would look like a difference, so both readings must be known.
    return before.known && after.known &&
           (before.facts.rate != after.facts.rate || before.facts.channels != after.facts.channels);
}

std::size_t sound_format_text(const sound_reading &reading, char (&text)[SOUND_FORMAT_TEXT_ROOM]) {
    int length = reading.known
                     ? std::snprintf(text, sizeof text, "%s, %lu Hz, %lu channel%s", reading.type,
                                     static_cast<unsigned long>(reading.facts.rate),
                                     static_cast<unsigned long>(reading.facts.channels),
                                     reading.facts.channels == 1 ? "" : "s")
                     : std::snprintf(text, sizeof text, "%s", reading.type);
    // snprintf returns the length the full text needs, so a value of 64 or more means it was cut;
    // the caller then gets an empty text and 0.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        text[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(length);
}
