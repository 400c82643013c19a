// archive_pack's format guard: a file that replaces an entry with a sound of
// another type, rate or channels is named in a warning with both formats,
// and how many at the end, in an update, its dry run, a mod's making and its
// applying; the run still writes.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string little_endian(std::uint32_t value, int bytes) {
    std::string text;
    for (int at = 0; at < bytes; ++at) {
        text += static_cast<char>((value >> (8U * static_cast<unsigned>(at))) & 0xFFU);
    }
    return text;
}

// A 16-bit PCM WAVE file of rate and channels holding samples bytes of sound.
std::string wave(std::uint32_t rate, std::uint32_t channels, std::size_t samples, char fill) {
    std::uint32_t block = 2 * channels;
    std::string format = little_endian(1, 2) + little_endian(channels, 2) + little_endian(rate, 4) +
                         little_endian(rate * block, 4) + little_endian(block, 2) +
                         little_endian(16, 2);
    std::string data(samples * block, fill);
    std::string body = "WAVEfmt " + little_endian(16, 4) + format + "data" +
                       little_endian(static_cast<std::uint32_t>(data.size()), 4) + data;
    return "RIFF" + little_endian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

const file_tree GAME = {{"voice/line1.wav", wave(22050, 1, 100, 'a')},
                        {"voice/line2.wav", wave(22050, 1, 100, 'b')},
                        {"voice/line3.wav", wave(22050, 1, 100, 'c')},
                        {"notes.txt", "notes"}};

const file_tree EDITS = {{"voice/line1.wav", wave(44100, 2, 80, 'x')},
                         {"voice/line2.wav", "not a sound at all"},
                         {"voice/line3.wav", wave(22050, 1, 50, 'y')},
                         {"notes.txt", "other notes"}};

const std::string WARNINGS =
    "archive_pack: voice/line1.wav: warning: the entry is wav, 22050 Hz, 1 channel; this file "
    "is wav, 44100 Hz, 2 channels\n"
    "archive_pack: voice/line2.wav: warning: the entry is wav, 22050 Hz, 1 channel; this file "
    "is unknown\n"
    "archive_pack: warning: 2 files differ from their entries in sound type, rate or "
    "channels\n";

// The last line of a run that writes its pair in ../out, or would.
const std::string WROTE_IN_OUT =
    "archive_pack: wrote a new pair in ../out ; ../game is unchanged (-o ../game updates it)\n";
const std::string WOULD_WRITE_IN_OUT = "archive_pack: would write a new pair in ../out ; ../game "
                                       "is unchanged (-o ../game updates it)\n";

// A game/ folder with its pair, and tree/ unpacked from it with EDITS made.
void make_game_and_edits(const scratch_folder &folder) {
    write_tree(folder.path + "/game", GAME);
    ASSERT_EQ(run_pack(folder, {"-C", "game", "-o", ".", "."}).status, 0);
    write_tree(folder.path + "/tree", GAME);
    write_tree(folder.path + "/tree", EDITS);
    fs::create_directories(folder.path + "/out");
}

struct guard_case {
    const char *label;
    std::vector<std::string> arguments; // run in the scratch folder
    std::string errors;                 // the guard's lines (and the mod's)
    std::string pair_written;           // where the run leaves a pair holding EDITS, or ""
};

const guard_case GUARD_CASES[] = {
    {"update", {"-C", "tree", "--like", "../game", "-o", "../out"}, WARNINGS + WROTE_IN_OUT, "out"},
    {"dry_run",
     {"-n", "-C", "tree", "--like", "../game", "-o", "../out"},
     WARNINGS + WOULD_WRITE_IN_OUT,
     ""},
    {"compact",
     {"-C", "tree", "--like", "../game", "--compact", "-o", "../out"},
     WARNINGS + WROTE_IN_OUT,
     "out"},
    {"making_a_mod", {"-C", "tree", "--diff", "../game", "-o", "../mod"}, WARNINGS, ""},
};

class pack_format_guard : public testing::TestWithParam<guard_case> {};

// Replacing a mono 22.05 kHz voice line by a stereo 44.1 kHz file, or by a
// text file, once said nothing.
TEST_P(pack_format_guard, names_each_file_of_another_format) {
    const guard_case &tested = GetParam();
    scratch_folder folder;
    make_game_and_edits(folder);
    tool_result packed = run_pack(folder, tested.arguments);
    EXPECT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.errors, tested.errors);
    if (!tested.pair_written.empty()) {
        file_tree unpacked;
        ASSERT_EQ(unpack_pair(folder, folder.path + "/" + tested.pair_written, unpacked).status, 0);
        EXPECT_EQ(unpacked, EDITS);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, pack_format_guard, testing::ValuesIn(GUARD_CASES),
                         [](const testing::TestParamInfo<guard_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// A mod's files are checked against the entries they replace when it is
// applied, and a file of the entry's format says nothing.
TEST(pack_format_guard, applying_a_mod_names_each_file_of_another_format) {
    scratch_folder folder;
    make_game_and_edits(folder);
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "--diff", "../game", "-o", "../mod"}).status, 0);
    tool_result applied = run_pack(folder, {"--like", "game", "--from", "mod", "-o", "out"});
    EXPECT_EQ(applied.status, 0) << applied.errors;
    std::string named_in_the_mod = WARNINGS;
    for (std::size_t at = 0; (at = named_in_the_mod.find(": voice/", at)) != std::string::npos;) {
        named_in_the_mod.replace(at, 2, ": mod/");
    }
    EXPECT_EQ(
        applied.errors,
        named_in_the_mod +
            "archive_pack: wrote a new pair in out ; game is unchanged (-o game updates it)\n");
}

} // namespace
