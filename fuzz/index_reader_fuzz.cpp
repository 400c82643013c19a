// Feeds arbitrary bytes to read_index_record as an index and checks that it
// always ends, never yields a name longer than the buffer allows, and (under
// AddressSanitizer) never reads or writes outside its buffers.
#include "core/index_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size == 0) {
        return 0; // fmemopen wants at least one byte
    }
    // A copy of exactly size bytes, so that reading past it is caught.
    auto *copy = static_cast<char *>(std::malloc(size));
    std::memcpy(copy, bytes, size);
    std::FILE *index = fmemopen(copy, size, "rb");
    if (index == nullptr) {
        std::abort();
    }
    index_record record{};
    name_buffer name;
    std::memset(name, 'x', sizeof name); // no zero left over from the last input
    // Each record takes at least the 20 header bytes, so there are at most
    // size / 20 of them before the reader must stop.
    std::size_t records = 0;
    while (read_index_record(index, record, name) == index_read_result::record_read) {
        if (record.name_length > MAX_NAME_LENGTH || std::strlen(name) > MAX_NAME_LENGTH ||
            ++records > size / 20) {
            std::abort();
        }
    }
    (void)std::fclose(index); // a memory stream: nothing to lose
    std::free(copy);
    return 0;
}
