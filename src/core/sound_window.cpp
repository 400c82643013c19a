// The window the readers see an entry through, and the source that serves
// an entry from the two stretches a caller read of it.
#include "sound_readers.h"

#include <cstring>

entry_window::entry_window(const sound_source &source, std::uint64_t size)
    : source_(source), size_(size) {}

const unsigned char *entry_window::at(std::uint64_t offset, std::size_t count) {
    if (count > SOUND_WINDOW_BYTES || offset > size_ || count > size_ - offset) {
        return nullptr;
    }
    bool inside = held_ > 0 && offset >= start_ && offset - start_ <= held_;
    if (inside && count <= held_ - (offset - start_)) {
        return (grown_ ? grown_.get() : head_.data()) + (offset - start_);
    }
    // A walk onward (frames, pages: each less than a window past the last)
    // reads twice as much each time, up to the window; a read elsewhere (past
    // a long chunk, the last page) starts again from a head's worth.
    bool onward = held_ > 0 && offset >= start_ && offset - start_ <= held_ + SOUND_WINDOW_BYTES;
    step_ = onward && step_ < SOUND_WINDOW_BYTES ? step_ * 2 : onward ? step_ : SOUND_HEAD_BYTES;
    std::size_t wanted = count > step_ ? count : step_;
    std::uint64_t left = size_ - offset;
    wanted = left < wanted ? static_cast<std::size_t>(left) : wanted;
    if (room_ < wanted) {
        // Past a head's worth (most readers stop there) on the heap, grown
        // only as far as the reads go, and left unset: the source fills it.
        grown_.reset(new unsigned char[wanted]);
        room_ = wanted;
    }
    unsigned char *bytes = grown_ ? grown_.get() : head_.data();
    start_ = offset;
    held_ = source_.read(offset, bytes, wanted);
    if (held_ < count) {
        if (!missed_) {
            missed_ = true;
            first_miss_ = offset + held_;
        }
        return nullptr;
    }
    return bytes;
}

namespace {

// An entry of which only its head and one more stretch are at hand.
class stretches_source : public sound_source {
  public:
    stretches_source(byte_span head, byte_span more, std::uint64_t more_offset)
        : head_(head), more_(more), more_offset_(more_offset) {}

    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        std::size_t copied = 0;
        while (copied < count) {
            std::size_t got = copy_from(offset + copied, bytes + copied, count - copied);
            if (got == 0) {
                break;
            }
            copied += got;
        }
        return copied;
    }

  private:
    // Copies from the stretch that holds offset, as much as it holds.
    std::size_t copy_from(std::uint64_t offset, unsigned char *bytes, std::size_t count) const {
        const unsigned char *from = nullptr;
        std::size_t held = 0;
        if (offset < head_.count) {
            from = head_.bytes + offset;
            held = head_.count - static_cast<std::size_t>(offset);
        } else if (offset >= more_offset_ && offset - more_offset_ < more_.count) {
            std::size_t into = static_cast<std::size_t>(offset - more_offset_);
            from = more_.bytes + into;
            held = more_.count - into;
        }
        std::size_t taken = held < count ? held : count;
        if (taken > 0) {
            std::memcpy(bytes, from, taken);
        }
        return taken;
    }

    byte_span head_;
    byte_span more_;
    std::uint64_t more_offset_;
};

} // namespace

namespace {

// The rest of the entry past its head, where it is not too long to read at
// once; none past that.
sound_read rest_of(std::size_t usable, std::uint64_t entry_size) {
    if (entry_size > SOUND_WHOLE_BYTES || entry_size <= usable) {
        return {};
    }
    return {usable, static_cast<std::size_t>(entry_size - usable)};
}

std::size_t usable_head(std::size_t head_count, std::uint64_t entry_size) {
    return head_count < entry_size ? head_count : static_cast<std::size_t>(entry_size);
}

} // namespace

sound_read sound_second_read(const unsigned char *head, std::size_t head_count,
                             std::uint64_t entry_size) {
    std::size_t usable = usable_head(head_count, entry_size);
    stretches_source source({head, usable}, {nullptr, 0}, 0);
    entry_window entry(source, entry_size);
    (void)read_sound_through(entry); // only what it missed matters here
    if (!entry.missed()) {
        return {};
    }
    // A walk that ran on past the head (frames, a chunk across its end) needs
    // the rest; a read elsewhere (the last page or frame, a chunk past a long
    // one) needs its window, and the rest only where the readers then go on.
    sound_read rest = rest_of(usable, entry_size);
    if (entry.first_miss() == usable && rest.count > 0) {
        return rest;
    }
    std::uint64_t left = entry_size - entry.first_miss();
    return {entry.first_miss(),
            left < SOUND_WINDOW_BYTES ? static_cast<std::size_t>(left) : SOUND_WINDOW_BYTES};
}

sound_reading read_sound_stretches(const unsigned char *head, std::size_t head_count,
                                   sound_read more_place, const unsigned char *more,
                                   std::size_t more_count, std::uint64_t entry_size) {
    std::size_t usable = usable_head(head_count, entry_size);
    std::size_t there = more_count < more_place.count ? more_count : more_place.count;
    stretches_source source({head, usable}, {more, there}, more_place.offset);
    entry_window entry(source, entry_size);
    sound_reading reading = read_sound_through(entry);
    sound_read rest = rest_of(usable, entry_size);
    // The rest, once given, is not asked again, however much of it the data
    // file held: no other stretch starts where the head ends.
    if (entry.missed() && more_place.offset != rest.offset) {
        reading.wanted = rest;
    }
    return reading;
}

sound_reading read_sound(const sound_source &source, std::uint64_t entry_size) {
    entry_window entry(source, entry_size);
    return read_sound_through(entry);
}
