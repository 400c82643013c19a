/*
 * Converts between index records in memory and their bytes in the index. Reading takes a fixed
 * header first and then as many name bytes as its last word announces, so successive calls on one
 * stream walk through the records. Each short read is sorted into a normal end, a cut or a read
 * error.
 */
#include "index_record.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t ENTRY_ID_SIZE = 4;

std::uint32_t little_endian_word(const unsigned char *bytes) {
    // Built byte by byte, so the host's byte order and alignment do not matter: 01 02 00 00 gives
    // 513. The casts come before the shifts because a byte promoted to int could be shifted into
    // the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
           static_cast<std::uint32_t>(bytes[2]) << 16U |
           static_cast<std::uint32_t>(bytes[3]) << 24U;
}

void put_little_endian_word(unsigned char *bytes, std::uint32_t word) {
    for (unsigned at = 0; at < 4; ++at) {
        bytes[at] = static_cast<unsigned char>((word >> (8 * at)) & 0xFFU);
    }
}

index_read_result short_read_result(std::FILE *index) {
    return std::ferror(index) != 0 ? index_read_result::index_unreadable
                                   : index_read_result::index_cut_short;
}

} // namespace

index_read_result read_index_record(std::FILE *index, index_record &record, name_buffer &name) {
    // The five words come in one read: fewer than the four bytes of entry_id is
    // the end of the index, anything between that and a whole header is a cut.
    unsigned char header[RECORD_HEADER_SIZE];
    std::size_t got = std::fread(header, 1, sizeof header, index);
    if (got < sizeof header) {
        // One to three stray bytes also count as the end; the error flag is asked so that a failed
        // read does not pass for it.
        if (got < ENTRY_ID_SIZE && std::ferror(index) == 0) {
            return index_read_result::index_end;
        }
        return short_read_result(index);
    }
    record.entry_id = little_endian_word(header);
    record.start = little_endian_word(header + 4);
    record.size = little_endian_word(header + 8);
    record.reserved = little_endian_word(header + 12);
    record.name_length = little_endian_word(header + 16);
    // Must come before the name is read, since name_length comes from the file and name holds only
    // MAX_NAME_LENGTH + 1 bytes.
    if (record.name_length > MAX_NAME_LENGTH) {
        return index_read_result::name_too_long;
    }
    if (std::fread(name, 1, record.name_length, index) < record.name_length) {
        return short_read_result(index);
    }
    name[record.name_length] = '\0';
    return index_read_result::record_read;
}

// name_length is taken as given: name_field must hold that many bytes. A length of 5 yields 25
// bytes.
std::size_t encode_index_record(const index_record &record, const char *name_field,
                                unsigned char *bytes) {
    put_little_endian_word(bytes, record.entry_id);
    put_little_endian_word(bytes + 4, record.start);
    put_little_endian_word(bytes + 8, record.size);
    put_little_endian_word(bytes + 12, record.reserved);
    put_little_endian_word(bytes + 16, record.name_length);
    std::memcpy(bytes + RECORD_HEADER_SIZE, name_field, record.name_length);
    return RECORD_HEADER_SIZE + record.name_length;
}
