/*
 * Converts index records between index_record and their stored form, five little-endian 32-bit
 * words followed by name_length bytes of name, reading from a stream and appending to a string.
 */
#include "index_record.h"

#include <cstddef>

namespace {

constexpr std::size_t ENTRY_ID_SIZE = 4;

// Each byte is widened before shifting, since a promoted int could not hold 0x80 shifted by 24.
std::uint32_t little_endian_word(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
           static_cast<std::uint32_t>(bytes[2]) << 16U |
           static_cast<std::uint32_t>(bytes[3]) << 24U;
}

// Lowest byte first, as little_endian_word reads it: 0x210 becomes 10 02 00 00.
void append_word(std::string &index, std::uint32_t word) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        index += static_cast<char>((word >> shift) & 0xFFU);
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
        // Without the ferror test, a read failing at a record boundary would pass for a complete
        // index.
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
    // Checked before the name is read, because this length from the file decides how many bytes
    // fread puts into name.
    if (record.name_length > MAX_NAME_LENGTH) {
        return index_read_result::name_too_long;
    }
    // A length of zero passes here and gives an empty name.
    if (std::fread(name, 1, record.name_length, index) < record.name_length) {
        return short_read_result(index);
    }
    name[record.name_length] = '\0';
    return index_read_result::record_read;
}

void append_index_record(std::string &index, const index_record &record, const char *name_field) {
    append_word(index, record.entry_id);
    append_word(index, record.start);
    append_word(index, record.size);
    append_word(index, record.reserved);
    append_word(index, record.name_length);
    // Copied by count, so name_field needs no terminator but must hold name_length bytes.
    index.append(name_field, record.name_length);
}
