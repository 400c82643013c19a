// What a sound's headers say of it: its rate, its channels and how long it
// plays. Read from the entry's first SOUND_HEAD_BYTES bytes and, for some
// formats, one more stretch that sound_second_read names (an Ogg stream's
// last page, an MP3's first frame past a long tag). A header that does not
// hold together gives no facts: nothing here reads past the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t SOUND_HEAD_BYTES = 4096;

// Room for a duration's text: seconds, at most six decimals.
constexpr std::size_t DURATION_TEXT_ROOM = 32;

struct sound_facts {
    std::uint32_t rate = 0;     // samples a second; 0 where not known
    std::uint32_t channels = 0; // 0 where not known
    double duration = -1;       // seconds; negative where not known
};

// A stretch of the entry, count bytes from offset; a count of 0 is none.
struct sound_read {
    std::uint64_t offset = 0;
    std::size_t count = 0;
};

// The second stretch the facts need beyond the head of an entry of
// entry_size bytes, whose first head_count bytes are head.
sound_read sound_second_read(const unsigned char *head, std::size_t head_count,
                             std::uint64_t entry_size);

// The facts of an entry from its head and the second stretch (more, which
// may hold fewer bytes than asked where the data file ends); false, with
// facts as they start, when the headers say nothing or do not hold together.
bool read_sound_facts(const unsigned char *head, std::size_t head_count, const unsigned char *more,
                      std::size_t more_count, std::uint64_t entry_size, sound_facts &facts);

// A duration as text: a decimal, at most six places, no trailing zeros
// ("1.5", "2", "0.000023"); returns its length.
std::size_t duration_text(double seconds, char (&text)[DURATION_TEXT_ROOM]);
