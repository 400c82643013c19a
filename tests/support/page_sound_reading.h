// The type and facts of an entry read as the page reads them: its head,
// then the stretches the readers ask for, one after another, until they
// want no more.
#pragma once

#include "core/sound_facts.h"

#include <string>

inline sound_reading read_as_the_page(const std::string &entry) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(entry.data());
    std::size_t head = entry.size() < SOUND_HEAD_BYTES ? entry.size() : SOUND_HEAD_BYTES;
    sound_read more = sound_second_read(bytes, head, entry.size());
    sound_reading reading;
    for (int pass = 0; pass < 3; ++pass) {
        reading =
            read_sound_stretches(bytes, head, more, bytes + more.offset, more.count, entry.size());
        if (reading.wanted.count == 0) {
            break;
        }
        more = reading.wanted;
    }
    return reading;
}
