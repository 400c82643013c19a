// What a sound's headers say of it: its rate, its channels and how long it
// plays. The readers walk the entry through a source in bounded windows: a
// WAVE or AIFF file's chunk list, an Ogg file's last page (every page of a
// chained one), a FLAC file's last frame, an MPEG file's frames where no
// header counts them. A header that does not hold together gives no facts,
// and a length that cannot be told exactly (a file cut short) no duration.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t SOUND_HEAD_BYTES = 4096;

// The largest entry whose second stretch is the rest of it, for a caller
// that reads an entry in two stretches (the page): past it, the second
// stretch is only the first window the readers needed beyond the head.
constexpr std::uint64_t SOUND_WHOLE_BYTES = 16U << 20U;

// Room for a duration's text: seconds, at most six decimals.
constexpr std::size_t DURATION_TEXT_ROOM = 32;

struct sound_facts {
    std::uint32_t rate = 0;     // samples a second; 0 where not known
    std::uint32_t channels = 0; // 0 where not known
    double duration = -1;       // seconds; negative where not known
};

// Where the readers get an entry's bytes: read copies up to count bytes of
// the entry from offset into bytes and returns how many it copied, fewer
// only where the bytes are not there.
class sound_source {
  public:
    virtual std::size_t read(std::uint64_t offset, unsigned char *bytes,
                             std::size_t count) const = 0;

  protected:
    sound_source() = default;
    sound_source(const sound_source &) = default;
    sound_source &operator=(const sound_source &) = default;
    ~sound_source() = default;
};

// A stretch of the entry, count bytes from offset; a count of 0 is none.
struct sound_read {
    std::uint64_t offset = 0;
    std::size_t count = 0;
};

// What an entry is ("wav", "flac", ... as sound_type names them, with a FLAC
// stream behind an ID3 tag as "flac") and whether its headers gave facts.
struct sound_reading {
    const char *type = "unknown";
    bool known = false;
    sound_facts facts;
    // For a caller that reads in stretches: the stretch the readers still
    // need (the rest of the entry past its head), none where they have all
    // they can get.
    sound_read wanted;
};

// The type and facts of an entry of entry_size bytes, read through source.
sound_reading read_sound(const sound_source &source, std::uint64_t entry_size);

// For a caller that reads an entry in stretches (the page): the second
// stretch the facts need beyond the head of an entry of entry_size bytes,
// whose first head_count bytes are head. Where a walk runs past the head,
// the rest of the entry (up to SOUND_WHOLE_BYTES); else the window where the
// readers first looked past it (an Ogg or FLAC stream's end).
sound_read sound_second_read(const unsigned char *head, std::size_t head_count,
                             std::uint64_t entry_size);

// The type and facts of an entry from its head and one more stretch (more,
// the stretch more_place names, which may hold fewer bytes than asked where
// the data file ends); where the readers looked further (the end of an Ogg
// stream was another's: the chain is walked), wanted names the rest.
sound_reading read_sound_stretches(const unsigned char *head, std::size_t head_count,
                                   sound_read more_place, const unsigned char *more,
                                   std::size_t more_count, std::uint64_t entry_size);

// A duration as text: a decimal, at most six places, no trailing zeros
// ("1.5", "2", "0.000023"); returns its length.
std::size_t duration_text(double seconds, char (&text)[DURATION_TEXT_ROOM]);
