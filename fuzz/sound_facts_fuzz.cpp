// Feeds arbitrary bytes, as an entry, to the sound-type check and the readers
// of the sound headers, as the listing and the page call them: they must
// always end, stay inside the bytes given (under AddressSanitizer), ask for
// stretches inside the entry, give no fact out of range, and give the page,
// which reads an entry in stretches, what the listing reads of it whole.
#include "core/sound_facts.h"
#include "core/sound_type.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The entry whole, as archive_unpack reads it.
class whole_entry : public sound_source {
  public:
    whole_entry(const std::uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        if (offset >= size_) {
            return 0;
        }
        std::size_t taken = size_ - offset < count ? size_ - offset : count;
        std::memcpy(bytes, bytes_ + offset, taken);
        return taken;
    }

  private:
    const std::uint8_t *bytes_;
    std::size_t size_;
};

void check_facts(const sound_reading &reading) {
    if (!reading.known) {
        return;
    }
    const sound_facts &facts = reading.facts;
    if (facts.rate == 0 || facts.channels == 0 || !std::isfinite(facts.duration)) {
        std::abort();
    }
    char text[DURATION_TEXT_ROOM];
    (void)duration_text(facts.duration, text);
}

// As the page reads it: the head, then each stretch the readers ask for,
// copied alone so that a read past it is caught.
sound_reading read_in_stretches(const std::uint8_t *bytes, std::size_t size,
                                const std::vector<unsigned char> &head) {
    sound_read more = sound_second_read(head.data(), head.size(), size);
    sound_reading reading;
    for (int pass = 0;; ++pass) {
        if (pass == 3 || (more.count > 0 && more.offset + more.count > size)) {
            std::abort(); // a stretch outside the entry, or no end to the asking
        }
        std::vector<unsigned char> stretch(bytes + more.offset, bytes + more.offset + more.count);
        reading = read_sound_stretches(head.data(), head.size(), more, stretch.data(),
                                       stretch.size(), size);
        if (reading.wanted.count == 0) {
            return reading;
        }
        more = reading.wanted;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::size_t head = size < SOUND_HEAD_BYTES ? size : SOUND_HEAD_BYTES;
    // A copy of exactly the head, so that a read past it is caught.
    std::vector<unsigned char> first(bytes, bytes + head);
    (void)sound_type(first.data(), head < SOUND_TYPE_BYTES ? head : SOUND_TYPE_BYTES);
    sound_reading paged = read_in_stretches(bytes, size, first);
    whole_entry entry(bytes, size);
    sound_reading listed = read_sound(entry, size);
    check_facts(paged);
    check_facts(listed);
    // Past SOUND_WHOLE_BYTES the page reads only a window past the head.
    bool alike =
        size > SOUND_WHOLE_BYTES ||
        (paged.known == listed.known && std::strcmp(paged.type, listed.type) == 0 &&
         paged.facts.rate == listed.facts.rate && paged.facts.duration == listed.facts.duration);
    if (!alike) {
        std::abort(); // the page and the listing disagree
    }
    return 0;
}
