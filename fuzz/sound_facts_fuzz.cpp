// Feeds arbitrary bytes, as an entry, to the sound-type check and the readers
// of the sound headers, as the listing and the page call them: they must
// always end, stay inside the bytes given (under AddressSanitizer), ask for a
// second stretch inside the entry, and give no fact out of range.
#include "core/sound_facts.h"
#include "core/sound_type.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::size_t head = size < SOUND_HEAD_BYTES ? size : SOUND_HEAD_BYTES;
    // A copy of exactly the head, so that a read past it is caught.
    std::vector<unsigned char> first(bytes, bytes + head);
    (void)sound_type(first.data(), head < SOUND_TYPE_BYTES ? head : SOUND_TYPE_BYTES);
    sound_read second = sound_second_read(first.data(), head, size);
    if (second.count > 0 && second.offset + second.count > size) {
        std::abort();
    }
    std::vector<unsigned char> more(bytes + second.offset, bytes + second.offset + second.count);
    sound_facts facts;
    if (read_sound_facts(first.data(), head, more.data(), more.size(), size, facts)) {
        if (facts.rate == 0 || facts.channels == 0 || !std::isfinite(facts.duration)) {
            std::abort();
        }
        char text[DURATION_TEXT_ROOM];
        (void)duration_text(facts.duration, text);
    }
    return 0;
}
