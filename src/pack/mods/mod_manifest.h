// The manifest of a mod folder, MANIFEST_NAME at its top: the archive the
// mod was made for and what it changes there, in lines that a person can
// read and a script can write:
//
//   archive_pack mod 1
//   index <size> <XXH3-128 of the original index>
//   data <size of the original data file>
//   replace <XXH3-64 of the entry's original bytes> <XXH3-64 of the file> <name>
//   add <XXH3-64 of the file> <name>
//   delete <XXH3-64 of the entry's original bytes> <name>
//   end
//
// Sizes are decimal; hashes are XXH3 (seed 0) of the whole content, in
// lower-case hex, 16 digits or 32 (the 128-bit one as its canonical form,
// high half first). A name is the rest of its line: a '\' in it is written
// "\\", and control bytes and DEL as \n, \t, \r or \xNN, so that every name
// keeps to its line and comes back byte for byte. replace and add name a
// file of the mod by its path in it, as names are stored; delete names a
// record by its name as the index holds it. "end" closes a whole manifest.
// Read back, a line may end in CR LF as well, and a byte may be written as
// \xNN whatever it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char *MANIFEST_NAME = "soundgc.mod";

enum class mod_change {
    replace, // the record of that name takes the file
    add,     // the file is a new entry
    remove,  // the records of that name leave the index
};

struct manifest_line {
    mod_change change;
    std::uint64_t original_hash; // replace, remove
    std::uint64_t file_hash;     // replace, add
    std::string name;
};

struct mod_manifest {
    std::uint64_t index_size = 0;
    std::uint64_t index_hash_high = 0;
    std::uint64_t index_hash_low = 0;
    std::uint64_t data_size = 0;
    std::vector<manifest_line> lines;
};

std::string encode_manifest(const mod_manifest &manifest);

// Reads a whole manifest from text: 0 when it is one, otherwise the number
// (from 1) of the first line that is not as it should be (a line after "end"
// is one), or of the line after the last when "end" is missing.
std::size_t decode_manifest(const std::string &text, mod_manifest &manifest);
