// The reader of Ogg (Vorbis and Opus): the first page's identification
// header gives the rate and channels; the duration comes from the entry's
// last page, which must end the entry and end its stream (a stream cut
// short has no duration), and, where that page is another stream's, from
// every stream of the chain, each to its last page.
#include "sound_readers.h"

#include <cstring>

namespace {

constexpr std::size_t OGG_PAGE_HEADER = 27;
constexpr std::uint64_t NO_GRANULE = ~std::uint64_t{0};
constexpr std::uint32_t OPUS_RATE = 48000; // Opus always decodes at 48 kHz
constexpr unsigned FIRST_PAGE = 2;         // the page's flags: it begins its stream
constexpr unsigned LAST_PAGE = 4;          // it ends its stream

// The first packet of an Ogg stream: its identification header.
struct ogg_stream {
    std::uint32_t serial = 0;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t pre_skip = 0;
};

// The length of the page header's and body's bytes, from its header of
// count bytes there; 0 where it is not an Ogg page or not all there.
std::size_t page_length(const unsigned char *page, std::size_t count) {
    if (count < OGG_PAGE_HEADER || std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) {
        return 0;
    }
    std::size_t segments = page[26];
    if (OGG_PAGE_HEADER + segments > count) {
        return 0;
    }
    std::size_t body = 0;
    for (std::size_t which = 0; which < segments; ++which) {
        body += page[OGG_PAGE_HEADER + which];
    }
    return OGG_PAGE_HEADER + segments + body;
}

// The whole page at at, and its length; nullptr where there is none.
const unsigned char *page_at(entry_window &entry, std::uint64_t at, std::size_t &length) {
    std::uint64_t left = entry.size() - at;
    std::size_t header =
        left < OGG_PAGE_HEADER + 255 ? static_cast<std::size_t>(left) : OGG_PAGE_HEADER + 255;
    const unsigned char *page = entry.at(at, header);
    length = page == nullptr ? 0 : page_length(page, header);
    return length == 0 ? nullptr : entry.at(at, length);
}

bool read_ogg_identification(const unsigned char *page, std::size_t length, ogg_stream &stream) {
    std::size_t packet = OGG_PAGE_HEADER + page[26];
    if (packet + 19 > length) {
        return false;
    }
    const unsigned char *first = page + packet;
    stream.serial = le32(page + 14);
    if (std::memcmp(first, "OpusHead", 8) == 0) {
        stream.channels = first[9];
        stream.pre_skip = le16(first + 10);
        stream.rate = OPUS_RATE;
    } else if (std::memcmp(first, "\x01vorbis", 7) == 0 && le32(first + 7) == 0) {
        stream.channels = first[11];
        stream.rate = le32(first + 12);
    }
    return stream.rate != 0 && stream.channels != 0;
}

// The entry's last page: the one that ends at the entry's end, found in
// its last window; its offset there, nullptr where none ends there.
const unsigned char *last_page(entry_window &entry) {
    std::size_t count = entry.size() < SOUND_WINDOW_BYTES ? static_cast<std::size_t>(entry.size())
                                                          : SOUND_WINDOW_BYTES;
    const unsigned char *tail = entry.at(entry.size() - count, count);
    if (tail == nullptr || count < OGG_PAGE_HEADER) {
        return nullptr;
    }
    for (std::size_t at = count - OGG_PAGE_HEADER + 1; at-- > 0;) {
        if (page_length(tail + at, count - at) == count - at) {
            return tail + at;
        }
    }
    return nullptr;
}

// The seconds a stream plays to the granule position of its last page.
double stream_seconds(const ogg_stream &stream, std::uint64_t granule) {
    if (granule == NO_GRANULE || granule < stream.pre_skip) {
        return -1;
    }
    return static_cast<double>(granule - stream.pre_skip) / stream.rate;
}

// A chain's streams, one after another, each ended by its last page.
struct chain_walk {
    ogg_stream stream;
    bool open = false; // a stream begun and not ended
    std::uint64_t granule = NO_GRANULE;
    double seconds = 0;
};

// Takes one page of the chain; false where the chain does not hold together.
bool take_chain_page(const unsigned char *page, std::size_t length, chain_walk &chain) {
    unsigned flags = page[5];
    if ((flags & FIRST_PAGE) != 0 && !chain.open) {
        chain.open = true;
        chain.granule = NO_GRANULE;
        return read_ogg_identification(page, length, chain.stream);
    }
    if (!chain.open || le32(page + 14) != chain.stream.serial) {
        return chain.open; // a stream multiplexed with the one followed
    }
    std::uint64_t granule = le64(page + 6);
    chain.granule = granule != NO_GRANULE ? granule : chain.granule;
    if ((flags & LAST_PAGE) != 0) {
        double seconds = stream_seconds(chain.stream, chain.granule);
        chain.open = false;
        chain.seconds += seconds;
        return seconds >= 0;
    }
    return true;
}

// The duration of a chain of streams: the sum of theirs, each ended; -1
// where a page is missing or a stream is not ended.
double chain_seconds(entry_window &entry) {
    chain_walk chain;
    std::uint64_t at = 0;
    while (at < entry.size()) {
        std::size_t length = 0;
        const unsigned char *page = page_at(entry, at, length);
        if (page == nullptr || !take_chain_page(page, length, chain)) {
            return -1;
        }
        at += length;
    }
    return chain.open ? -1 : chain.seconds;
}

} // namespace

bool read_ogg_facts(entry_window &entry, sound_facts &facts) {
    std::size_t length = 0;
    const unsigned char *first = page_at(entry, 0, length);
    ogg_stream stream;
    if (first == nullptr || !read_ogg_identification(first, length, stream)) {
        return false;
    }
    facts.rate = stream.rate;
    facts.channels = stream.channels;
    const unsigned char *last = last_page(entry);
    if (last == nullptr || (last[5] & LAST_PAGE) == 0) {
        return true;
    }
    double seconds = le32(last + 14) == stream.serial ? stream_seconds(stream, le64(last + 6))
                                                      : chain_seconds(entry);
    if (seconds >= 0) {
        facts.duration = seconds;
    }
    return true;
}
