// Writes the fuzzers' seed corpora: valid archives and each damaged form, made
// with the tests' archive builder.
//
//   make_seed_corpus INDEX_FOLDER RUN_FOLDER PACK_FOLDER SOUND_FOLDER
//
// INDEX_FOLDER gets bare indexes, for the index reader. RUN_FOLDER gets whole
// archives: two bytes giving the index length, the index, then the data.
// PACK_FOLDER gets the same archives after one byte that chooses the edits.
// SOUND_FOLDER gets the first bytes of a sound of each format.
#include "archive_fixture.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

namespace {

struct seed {
    const char *name;
    std::string index;
    std::string data;
};

std::string two_bytes(std::size_t value) {
    return std::string{static_cast<char>(value & 0xFFU), static_cast<char>((value >> 8U) & 0xFFU)};
}

// Entries listed folder by folder, as archive_pack lists a tree, then an
// entry named as an earlier folder and one of a folder two deep; with
// file_first, a file named as a later folder before them.
std::string by_folder(bool file_first) {
    std::string index;
    std::uint32_t id = 1;
    for (const char *folder : {"a", "b", "c", "d"}) {
        for (const char *file : {"x", "y", "z"}) {
            index += record_bytes(id, id % 30, id % 7, std::string(folder) + "/" + file);
            id += 1;
        }
    }
    std::string first = file_first ? record_bytes(id, 0, 1, "c") : "";
    return first + index + record_bytes(id + 1, 0, 1, "e/f/g") + record_bytes(id + 2, 0, 1, "b");
}

// A string of every byte of a literal, zeros included.
template <std::size_t N> std::string bytes_of(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Heads of each sound format whose headers give facts.
const seed SOUNDS[] = {
    {"wav",
     bytes_of("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0"
              "data\x04\0\0\0abcd"),
     ""},
    {"opus",
     bytes_of("OggS\0\x02\0\0\0\0\0\0\0\0\x09\0\0\0\0\0\0\0\0\0\0\0\x01\x13"
              "OpusHead\x01\x02\x38\x01\x44\xac\0\0\0\0\0"),
     ""},
    {"flac", bytes_of("fLaC\x80\0\0\x22\x10\0\x10\0\0\0\0\0\0\0\x0a\xc4\x42\xf0\0\x01\x58\x88"),
     ""},
    {"mp3",
     bytes_of("ID3\x04\0\0\0\0\0\x02\0\0\xff\xfb\x90\x44") + std::string(32, '\0') +
         bytes_of("Xing\0\0\0\x01\0\0\0\x64"),
     ""},
    {"aiff",
     bytes_of("FORM\0\0\0\x1e"
              "AIFFCOMM\0\0\0\x12\0\x02\0\0\x56\x22\0\x10\x40\x0e\xac\x44\0\0\0\0\0\0"),
     ""},
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::cerr << "usage: make_seed_corpus INDEX_FOLDER RUN_FOLDER PACK_FOLDER SOUND_FOLDER\n";
        return 2;
    }
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string valid = record_bytes(1, 0, 4, "a.wav") + record_bytes(2, 4, 6, "sfx/b.wav") +
                              record_bytes(3, 10, 0, "sfx/empty");
    const seed seeds[] = {
        {"valid", valid, data},
        {"nested_folders", record_bytes(1, 0, 2, "a/b") + record_bytes(2, 2, 2, "a/b/c"), data},
        {"trailing_fragment", valid + "\x01\x02", data},
        {"reserved_not_zero", record_bytes(7, 0, 3, "r", 5), data},
        {"negative_values", record_bytes(0xFFFFFFFFU, 0, 0x80000000U, "neg"), data},
        {"name_too_long", raw_record_bytes(1, 0, 1, 0, 257, std::string(257, 'n')), data},
        {"name_without_zero", raw_record_bytes(1, 0, 1, 0, 256, std::string(256, 'z')), data},
        {"name_with_early_zero", raw_record_bytes(1, 0, 1, 0, 6, std::string("ab\0cd\0", 6)), data},
        {"header_cut", valid + word_bytes(9) + word_bytes(0), data},
        {"name_cut", valid + raw_record_bytes(9, 0, 1, 0, 10, "abc"), data},
        {"absolute_path", record_bytes(1, 0, 1, "/tmp/x"), data},
        {"parent_path", record_bytes(1, 0, 1, "../x"), data},
        {"parent_path_inside", record_bytes(1, 0, 1, "a/b") + record_bytes(2, 0, 1, "a/../../x"),
         data},
        {"archive_itself", record_bytes(1, 0, 1, "./soundgc.big"), data},
        {"data_short", record_bytes(1, 30, 20, "short"), data},
        {"start_past_end", record_bytes(1, 0xFFFFFF00U, 1, "far"), data},
        {"empty_name", record_bytes(1, 0, 1, ""), data},
        {"same_name_twice", record_bytes(1, 0, 5, "x") + record_bytes(2, 5, 1, "x"), data},
        {"empty_index", "", data},
        {"by_folder", by_folder(false), data},
        {"file_before_its_folder", by_folder(true), data},
        {"gaps_and_shared_ranges",
         record_bytes(1, 16, 4, "g/a") + record_bytes(2, 0, 8, "g/b") + record_bytes(3, 4, 8, "c") +
             record_bytes(4, 16, 4, "d"),
         data},
    };
    try {
        for (const seed &each : seeds) {
            write_file(std::string(argv[1]) + "/" + each.name, each.index);
            std::string archive = two_bytes(each.index.size()) + each.index + each.data;
            write_file(std::string(argv[2]) + "/" + each.name, archive);
            write_file(std::string(argv[3]) + "/" + each.name, "\x05" + archive);
        }
        for (const seed &each : SOUNDS) {
            write_file(std::string(argv[4]) + "/" + each.name, each.index);
        }
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
