/*
 * Serves ranges from the bytes the last read_span left in a span; returned pointers point into it,
 * so a later read can overwrite what they show.
 */
#include "pack_span.h"

#include "core/entry_copy.h"

const unsigned char *held_in_span(const data_span &span, const byte_source &held) {
    // With start 100 and length 50, offset 120 and size 30 just fit, giving bytes + 20.
    if (held.offset >= span.start && held.offset + held.size <= span.start + span.length) {
        return span.bytes + (held.offset - span.start);
    }
    return nullptr;
}

const unsigned char *read_span(data_span &span, const byte_source &held, std::uint64_t end) {
    std::uint64_t length = end - held.offset;
    if (held.size > SPAN_ROOM || length > SPAN_ROOM) {
        return nullptr;
    }
    long long got =
        read_fully_at(held.file, span.bytes, static_cast<std::size_t>(length), held.offset);
    span.start = held.offset;
    // A failed read sets length to 0, so stale bytes are not taken for the new range.
    span.length = got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return span.length >= held.size ? span.bytes : nullptr;
}
