/*
 * Turns plain numbers and names into index records and moves whole files to and from disk.
 * record_bytes works out the stored name and its length, then passes them to raw_record_bytes,
 * which joins five words and the name unchecked.
 */
#include "archive_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

std::string word_bytes(std::uint32_t word) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        // Shifting gives the same order on any host: 0x80000004 becomes 04 00 00 80.
        bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

std::string raw_record_bytes(std::uint32_t entry_id, std::uint32_t start, std::uint32_t size,
                             std::uint32_t reserved, std::uint32_t name_length,
                             const std::string &name_bytes) {
    return word_bytes(entry_id) + word_bytes(start) + word_bytes(size) + word_bytes(reserved) +
           word_bytes(name_length) + name_bytes;
}

std::string record_bytes(std::uint32_t entry_id, std::uint32_t start, std::uint32_t size,
                         const std::string &name, std::uint32_t reserved) {
    std::string stored = name + '\0';
    // The size includes the zero byte, so "a" is stored with length 2 in a 22-byte record.
    return raw_record_bytes(entry_id, start, size, reserved,
                            static_cast<std::uint32_t>(stored.size()), stored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check after it also sees late write errors.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
