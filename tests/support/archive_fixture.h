// Builds archive files for the tests and the example: records of the index
// "soundgc.fat" as bytes, and plain file writes.
#pragma once

#include <cstdint>
#include <string>

// A 32-bit word as it stands in the index: four bytes, least significant first.
std::string word_bytes(std::uint32_t word);

// A well-formed record: the name followed by its zero byte, name_length counting both.
std::string record_bytes(std::uint32_t entry_id, std::uint32_t start, std::uint32_t size,
                         const std::string &name, std::uint32_t reserved = 0);

// A record exactly as given, for damaged and hostile indexes: name_length need
// not match name_bytes, and nothing is added to them.
std::string raw_record_bytes(std::uint32_t entry_id, std::uint32_t start, std::uint32_t size,
                             std::uint32_t reserved, std::uint32_t name_length,
                             const std::string &name_bytes);

// Writes bytes to path, replacing what was there; throws on failure.
void write_file(const std::string &path, const std::string &bytes);

// The whole of the file at path; throws on failure.
std::string read_file(const std::string &path);
