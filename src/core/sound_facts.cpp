/*
 * Finds an entry's type from its first bytes, then hands the entry to the reader for that type.
 * The offset where an ID3 tag ends travels with the type, so the FLAC and MPEG readers begin past
 * the tag. Facts reach the caller only when a reader succeeds; the type is given either way.
 */
#include "sound_facts.h"

#include "sound_readers.h"
#include "sound_type.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The type sound_type gives the head, with a FLAC stream behind an ID3 tag
// as "flac"; where the frames or the stream start.
const char *type_of_entry(entry_window &entry, std::uint64_t &start) {
    // A short entry is asked only for the bytes it has.
    std::size_t count =
        entry.size() < SOUND_TYPE_BYTES ? static_cast<std::size_t>(entry.size()) : SOUND_TYPE_BYTES;
    const unsigned char *first = entry.at(0, count);
    const char *type = first == nullptr ? "unknown" : sound_type(first, count);
    start = 0;
    if (std::strcmp(type, "mp3") == 0) {
        start = id3_tag_end(entry);
        // A start of 0 means no ID3 tag, so there is nothing behind one to look at.
        const unsigned char *magic = start > 0 ? entry.at(start, 4) : nullptr;
        if (magic != nullptr && std::memcmp(magic, "fLaC", 4) == 0) {
            return "flac";
        }
    }
    return type;
}

bool read_facts_of_type(const char *type, entry_window &entry, std::uint64_t start,
                        sound_facts &facts) {
    if (std::strcmp(type, "wav") == 0) {
        return read_wave_facts(entry, facts);
    }
    if (std::strcmp(type, "aiff") == 0) {
        return read_aiff_facts(entry, facts);
    }
    if (std::strcmp(type, "flac") == 0) {
        return read_flac_facts(entry, start, facts);
    }
    if (std::strcmp(type, "ogg") == 0 || std::strcmp(type, "opus") == 0) {
        return read_ogg_facts(entry, facts);
    }
    if (std::strcmp(type, "mp3") == 0) {
        return read_mp3_facts(entry, start, facts);
    }
    return false;
}

} // namespace

sound_reading read_sound_through(entry_window &entry) {
    sound_reading reading;
    std::uint64_t start = 0;
    reading.type = type_of_entry(entry, start);
    sound_facts found;
    // An unknown duration, -1, is finite and passes, so rate and channels still count; an infinite
    // or NaN one discards all the facts.
    if (read_facts_of_type(reading.type, entry, start, found) && std::isfinite(found.duration)) {
        reading.known = true;
        reading.facts = found;
    }
    return reading;
}

std::size_t duration_text(double seconds, char (&text)[DURATION_TEXT_ROOM]) {
    int length = std::snprintf(text, sizeof text, "%.6f", seconds);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        text[0] = '\0';
        return 0;
    }
    auto end = static_cast<std::size_t>(length);
    // The six decimals guarantee a point that stops this loop, so 10 goes from "10.000000" to
    // "10." and then "10", keeping its own zero.
    while (end > 0 && text[end - 1] == '0') {
        --end;
    }
    if (end > 0 && text[end - 1] == '.') {
        --end;
    }
    text[end] = '\0';
    return end;
}
