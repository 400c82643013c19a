// archive_unpack given arguments: listing, picking by name and pattern,
// unpacking elsewhere, to standard output, keeping old files, JSON, testing,
// dropped archives and the command line, each run's output, errors, status
// and files compared exactly.
#include "archive_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using file_tree = std::map<std::string, std::string>;

// The bytes are chosen so that an offset can be read off the value: 0 to 9 stand at offsets 0 to 9
// and the letters follow from 10. The four ranges of INDEX tile these 20 bytes without a gap, 5 +
// 4 + 3 + 8, so the entry at 12 of size 8 is "cdefghij" and ends exactly at the end of the data.
const std::string DATA = "0123456789abcdefghij";

// readme.txt, two sounds in sfx (one a folder deeper), one in music.
const std::string INDEX =
    record_bytes(1, 0, 5, "readme.txt") + record_bytes(2, 5, 4, "sfx/ui/click.wav") +
    record_bytes(3, 9, 3, "sfx/shot.wav") + record_bytes(4, 12, 8, "music/theme.ogg", 7);

// A listing line gives the id, the name, the start as eight lowercase hex digits and the size in
// decimal. Start and size are thus in different bases, which shows first in LISTED_THEME, where
// start 12 is printed as 0000000c.
const std::string LISTED_README = "1 readme.txt \t start: 00000000\tsize: 5\n";
const std::string LISTED_CLICK = "2 sfx/ui/click.wav \t start: 00000005\tsize: 4\n";
const std::string LISTED_SHOT = "3 sfx/shot.wav \t start: 00000009\tsize: 3\n";
// The record of this entry is the one in INDEX built with a fifth argument, 7, which the JSON rows
// show as its reserved word. A reserved word other than zero adds the second line to the listing,
// so both lines belong to this one entry and must move together.
const std::string LISTED_THEME = "4 music/theme.ogg \t start: 0000000c\tsize: 8\n***nonzero?\n";
// The order is that of the records in INDEX, since the tool lists in index order whatever order
// the patterns come in. Strings at namespace scope are initialised from top to bottom within a
// file, so the parts must stay above this line, and this line above the table that uses it.
const std::string LISTED_ALL = LISTED_README + LISTED_CLICK + LISTED_SHOT + LISTED_THEME;

// Compared with a snapshot that records folders as well as files, so each folder needs an entry of
// its own with the value DIRECTORY. Leaving out "sfx/ui", for instance, would fail the comparison
// even with all four files right.
const file_tree ALL_FILES = {{"readme.txt", "01234"},        {"sfx", DIRECTORY},
                             {"sfx/ui", DIRECTORY},          {"sfx/ui/click.wav", "5678"},
                             {"sfx/shot.wav", "9ab"},        {"music", DIRECTORY},
                             {"music/theme.ogg", "cdefghij"}};

// The first bytes of each sound format, one after another; the last is the
// frame header of AAC's ADTS, which is no MP3.
const std::string SOUNDS = std::string("RIFF\x04\0\0\0WAVE", 12) + "OggS" + "fLaC" + "ID3" +
                           "\xff\xfb\x90" +
                           std::string("FORM\0\0\0\x04"
                                       "AIFF",
                                       12) +
                           "\xff\xf1\x50";

// A mono 16-bit WAVE of 8 samples at 8 kHz; cut to 52 bytes, its data chunk
// claims more than the entry holds.
const std::string WAVE_8_KHZ =
    std::string("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0"
                "data\x10\0\0\0",
                44) +
    std::string(16, '\x11');

// The same sound behind a list chunk longer than the head the facts are read
// from first: its fmt chunk is found by walking the chunks by their sizes.
const std::string WAVE_PAST_A_LONG_CHUNK = std::string("RIFF\xc4\x13\0\0WAVELIST\x88\x13\0\0", 20) +
                                           std::string(5000, 'L') + WAVE_8_KHZ.substr(12);

// The rows that expect this line are the ones with status 2, where the command line itself is
// refused. It is a plain pointer, so a row has to wrap it in std::string before joining it to a
// literal: two pointers cannot be added.
constexpr const char *TRY_HELP = "Try 'archive_unpack --help' for more information.\n";

// One run of the tool and all that is expected of it. The rows fill the fields by position, so a
// new field belongs at the end with a default, or every row shifts. The defaulted fields let most
// rows stop at the status; a row that needs its own data must also spell out the index and the
// earlier files before it.
struct option_case {
    const char *label;
    std::vector<std::string> arguments;
    std::string expected_output;
    std::string expected_errors;
    // Holds what must stand in the folder after the run, not only what the run wrote. A file from
    // "before" that survives is listed again here, as readme.txt with "mine" is in the row that
    // keeps old files, and folders are listed too.
    file_tree expected_files; // besides the archive, which stays as it was
    // The table uses three values: 0 when everything asked for was done, 1 when the run went ahead
    // but an entry, a name or the index failed, and 2 for a command line that is refused. An entry
    // kept because of -k counts as 1, although its message is only a warning.
    int expected_status;
    std::string index = INDEX;
    file_tree before = {}; // files there before the run
    std::string data = DATA;
};

const option_case OPTION_CASES[] = {
    {"list_writes_nothing", {"-l"}, LISTED_ALL, "", {}, 0},
    {"list_quiet", {"-l", "-q"}, "", "", {}, 0},
    {"exact_name", {"-l", "sfx/shot.wav"}, LISTED_SHOT, "", {}, 0},
    {"name_in_another_spelling", {"-l", "./sfx//shot.wav"}, LISTED_SHOT, "", {}, 0},
    {"folder_picks_what_it_holds", {"-l", "sfx"}, LISTED_CLICK + LISTED_SHOT, "", {}, 0},
    {"dot_picks_everything", {"-l", "."}, LISTED_ALL, "", {}, 0},
    {"star_stays_in_its_folder",
     {"-l", "*.wav"},
     "",
     "archive_unpack: *.wav: not in the archive\n",
     {},
     1},
    {"star_in_a_folder", {"-l", "sfx/*.wav"}, LISTED_SHOT, "", {}, 0},
    {"double_star_across_folders", {"-l", "**/*.wav"}, LISTED_CLICK + LISTED_SHOT, "", {}, 0},
    {"double_star_as_no_folder", {"-l", "sfx/**/shot.wav"}, LISTED_SHOT, "", {}, 0},
    {"question_mark_and_set", {"-l", "sfx/?hot.[vw]a[!x]"}, LISTED_SHOT, "", {}, 0},
    {"several_patterns_in_index_order",
     {"-l", "music/*", "readme.txt"},
     LISTED_README + LISTED_THEME,
     "",
     {},
     0},
    {"unmatched_pattern_after_the_rest",
     {"-l", "readme.txt", "sfx/none", "Readme.txt"},
     LISTED_README,
     "archive_unpack: sfx/none: not in the archive\n"
     "archive_unpack: Readme.txt: not in the archive\n",
     {},
     1},
    // "." picked every record before the names were looked up, and the
    // names were then reported as not in the archive.
    {"a_name_beside_dot_is_not_reported_missing", {"-l", "sfx", "."}, LISTED_ALL, "", {}, 0},
    {"patterns_sharing_their_first_steps",
     {"-l", "sfx/*", "sfx/?hot.wav", "sfx/u*/c*", "sfx/*", "sfx/x*", "sfx"},
     LISTED_CLICK + LISTED_SHOT,
     "archive_unpack: sfx/x*: not in the archive\n",
     {},
     1},
    {"unpack_everything", {"-q", "."}, "", "", ALL_FILES, 0},
    {"unpack_lists_without_create_dir",
     {"sfx"},
     LISTED_CLICK + LISTED_SHOT,
     "",
     {{"sfx", DIRECTORY},
      {"sfx/ui", DIRECTORY},
      {"sfx/ui/click.wav", "5678"},
      {"sfx/shot.wav", "9ab"}},
     0},
    {"first_entry_two_folders_deep_is_unpacked",
     {"-q", "deep"},
     "",
     "",
     {{"deep", DIRECTORY}, {"deep/er", DIRECTORY}, {"deep/er/x.wav", "012"}},
     0,
     record_bytes(1, 0, 3, "deep/er/x.wav")},
    {"into_a_folder_made_with_its_parents",
     {"-q", "-C", "out/here", "music"},
     "",
     "",
     {{"out", DIRECTORY},
      {"out/here", DIRECTORY},
      {"out/here/music", DIRECTORY},
      {"out/here/music/theme.ogg", "cdefghij"}},
     0},
    {"to_standard_output", {"-O", "sfx", "readme.txt"}, "0123456789ab", "", {}, 0},
    {"keep_old_files",
     {"-k", "-q", "readme.txt", "sfx/shot.wav"},
     "",
     "archive_unpack: readme.txt: warning: kept as it is, a file is there already (-k)\n",
     {{"readme.txt", "mine"}, {"sfx", DIRECTORY}, {"sfx/shot.wav", "9ab"}},
     1,
     INDEX,
     {{"readme.txt", "mine"}}},
    {"existing_file_is_replaced",
     {"-q", "readme.txt"},
     "",
     "",
     {{"readme.txt", "01234"}},
     0,
     INDEX,
     {{"readme.txt", "a longer file"}}},
    {"unsafe_name_and_the_rest",
     {"-q"},
     "",
     "archive_unpack: ../up.wav: unsafe path, not written (it would leave the folder)\n",
     {{"after.wav", "012"}},
     1,
     record_bytes(1, 0, 2, "../up.wav") + record_bytes(2, 0, 3, "after.wav")},
    {"archive_file_named",
     {"-q"},
     "",
     "archive_unpack: ./soundgc.big: names a file of the archive itself, not written\n",
     {},
     1,
     record_bytes(1, 0, 2, "./soundgc.big")},
    {"data_cut_short",
     {"-q"},
     "",
     "archive_unpack: part.wav: unexpected end of soundgc.big\n",
     {{"part.wav", "ij"}, {"next.wav", "0"}},
     1,
     record_bytes(1, 18, 5, "part.wav") + record_bytes(2, 0, 1, "next.wav")},
    {"json_lines",
     {"--json", "-l", "readme.txt", "music"},
     "{\"id\":1,\"name\":\"readme.txt\",\"start\":0,\"size\":5,\"reserved\":0,\"type\":\"unknown\"}"
     "\n"
     "{\"id\":4,\"name\":\"music/theme.ogg\",\"start\":12,\"size\":8,\"reserved\":7,"
     "\"type\":\"unknown\"}\n",
     "",
     {},
     0},
    {"json_of_names_that_are_not_utf8",
     {"--json", "-l"},
     "{\"id\":4294967295,\"name\":\"caf\\\\xe9 "
     "\xc3\xa9.wav\",\"name_hex\":\"636166e920c3a92e776176\","
     "\"start\":0,\"size\":0,\"reserved\":0,\"type\":\"unknown\"}\n"
     "{\"id\":2,\"name\":\"q\\\"b\\\\s\\u0001\",\"start\":1,\"size\":2,\"reserved\":0,"
     "\"type\":\"unknown\"}\n",
     "",
     {},
     0,
     record_bytes(0xFFFFFFFF, 0, 0, "caf\xe9 \xc3\xa9.wav") + record_bytes(2, 1, 2, "q\"b\\s\x01")},
    {"json_types_from_the_first_bytes",
     {"--json"},
     "{\"id\":1,\"name\":\"a\",\"start\":0,\"size\":12,\"reserved\":0,\"type\":\"wav\"}\n"
     "{\"id\":2,\"name\":\"b\",\"start\":12,\"size\":4,\"reserved\":0,\"type\":\"ogg\"}\n"
     "{\"id\":3,\"name\":\"c\",\"start\":16,\"size\":4,\"reserved\":0,\"type\":\"flac\"}\n"
     "{\"id\":4,\"name\":\"d\",\"start\":20,\"size\":3,\"reserved\":0,\"type\":\"mp3\"}\n"
     "{\"id\":5,\"name\":\"e\",\"start\":23,\"size\":3,\"reserved\":0,\"type\":\"mp3\"}\n"
     "{\"id\":6,\"name\":\"f\",\"start\":26,\"size\":12,\"reserved\":0,\"type\":\"aiff\"}\n"
     "{\"id\":7,\"name\":\"g\",\"start\":38,\"size\":3,\"reserved\":0,\"type\":\"unknown\"}\n"
     "{\"id\":8,\"name\":\"h\",\"start\":1,\"size\":11,\"reserved\":0,\"type\":\"unknown\"}\n",
     "",
     {{"a", SOUNDS.substr(0, 12)},
      {"b", "OggS"},
      {"c", "fLaC"},
      {"d", "ID3"},
      {"e", "\xff\xfb\x90"},
      {"f", SOUNDS.substr(26, 12)},
      {"g", "\xff\xf1\x50"},
      {"h", SOUNDS.substr(1, 11)}},
     0,
     record_bytes(1, 0, 12, "a") + record_bytes(2, 12, 4, "b") + record_bytes(3, 16, 4, "c") +
         record_bytes(4, 20, 3, "d") + record_bytes(5, 23, 3, "e") + record_bytes(6, 26, 12, "f") +
         record_bytes(7, 38, 3, "g") + record_bytes(8, 1, 11, "h"),
     {},
     SOUNDS},
    {"json_sound_facts_where_the_headers_give_them",
     {"--json", "-l"},
     "{\"id\":1,\"name\":\"a.wav\",\"start\":0,\"size\":60,\"reserved\":0,\"type\":\"wav\","
     "\"duration\":0.001,\"rate\":8000,\"channels\":1}\n"
     "{\"id\":2,\"name\":\"lies.wav\",\"start\":0,\"size\":52,\"reserved\":0,\"type\":\"wav\"}\n"
     "{\"id\":3,\"name\":\"long.wav\",\"start\":60,\"size\":5068,\"reserved\":0,"
     "\"type\":\"wav\",\"duration\":0.001,\"rate\":8000,\"channels\":1}\n",
     "",
     {},
     0,
     record_bytes(1, 0, 60, "a.wav") + record_bytes(2, 0, 52, "lies.wav") +
         record_bytes(3, 60, 5068, "long.wav"),
     {},
     WAVE_8_KHZ + WAVE_PAST_A_LONG_CHUNK},
    {"damaged_index_after_what_it_holds",
     {"-l"},
     "1 a \t start: 00000000\tsize: 1\n",
     "archive_unpack: soundgc.fat: name too long in soundgc.fat\n",
     {},
     1,
     record_bytes(1, 0, 1, "a") + raw_record_bytes(2, 0, 1, 0, 257, std::string(257, 'b'))},
    // A folder two deep that no earlier entry makes: only the run without
    // arguments, which makes one level, cannot unpack it (a warning, said
    // once at the end; -v says it on the record's line).
    {"test_of_a_sound_archive",
     {"-t", "-q"},
     "",
     "archive_unpack: warning: archive_unpack without arguments cannot make 1 folder, sfx/ui "
     "for id 2 (sfx/ui/click.wav): it makes one level, and any option (-q, -C DIR) makes every "
     "level; -v names each\n",
     {},
     0},
    {"test_names_each_folder_too_deep",
     {"-t", "-q", "-v"},
     "",
     "archive_unpack: id 2 (sfx/ui/click.wav): warning: archive_unpack without arguments "
     "cannot make its folder sfx/ui (it makes one level, and sfx is not made before it; -q or "
     "-C DIR makes every level)\n",
     {},
     0},
    {"test_lists_what_it_reads", {"-t", "readme.txt"}, LISTED_README, "", {}, 0},
    // An empty operand, as "$UNSET" gives, would pick every entry.
    {"empty_operand",
     {"-q", "-C", "out", ""},
     "",
     "archive_unpack: an empty NAME or PATTERN (it would pick every entry)\n" +
         std::string(TRY_HELP),
     {},
     2},
    {"folder_not_made_when_nothing_is_picked",
     {"-C", "out", "nothing.wav"},
     "",
     "archive_unpack: nothing.wav: not in the archive\n",
     {},
     1},
    {"file_of_the_pair_as_a_name",
     {"soundgc.fat"},
     "",
     "archive_unpack: soundgc.fat: not in the archive (to unpack this pair here, give no "
     "argument, or -C DIR; a drop gives the absolute path of soundgc.fat)\n",
     {},
     1},
    {"two_modes",
     {"-l", "-t"},
     "",
     "archive_unpack: -l, -t and -O go one at a time\n" + std::string(TRY_HELP),
     {},
     2},
    {"json_to_standard_output",
     {"--json", "-O"},
     "",
     "archive_unpack: --json cannot go with -O, whose standard output is the entries' bytes\n" +
         std::string(TRY_HELP),
     {},
     2},
    {"folder_option_without_a_folder",
     {"-C"},
     "",
     "archive_unpack: option requires an argument -- 'C'\n" + std::string(TRY_HELP),
     {},
     2},
    {"empty_folder_option",
     {"-C", ""},
     "",
     "archive_unpack: -C takes a folder\n" + std::string(TRY_HELP),
     {},
     2},
    {"unknown_option",
     {"--bogus\n"},
     "",
     "archive_unpack: unrecognized option '--bogus\\n'\n" + std::string(TRY_HELP),
     {},
     2},
    {"option_that_takes_no_value",
     {"--list=yes"},
     "",
     "archive_unpack: option '--list' doesn't allow an argument\n" + std::string(TRY_HELP),
     {},
     2},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of option_case. Without it, a failure would dump the raw bytes of the struct
// instead of the label.
void PrintTo(const option_case &tested, std::ostream *out) {
    *out << tested.label;
}

// Adds the pair to the expected tree, with the bytes it had before the run, so that one comparison
// also proves the archive was left alone. The tree is taken by value because ALL_FILES and the
// table rows are const and shared: ALL_FILES has 7 entries, and the copy returned has 9.
file_tree with_archive(file_tree files, const std::string &index, const std::string &data) {
    files["soundgc.fat"] = index;
    files["soundgc.big"] = data;
    return files;
}

// Writes a tree of files under a root that need not exist yet. Each value is written as the
// content of a file, so the tree must name files only: an entry marked DIRECTORY would become a
// file holding that marker. Folders come from the paths of the files in them.
void write_files(const std::string &root, const file_tree &files) {
    for (const auto &[name, bytes] : files) {
        // For a name without a slash the parent is the root itself, which is how "/game" or
        // "/pair" comes into being in the tests below. A folder that is there already is no error,
        // so files that share a folder can come in any order.
        fs::create_directories((fs::path(root) / name).parent_path());
        write_file(root + "/" + name, bytes);
    }
}

class unpack_options : public testing::TestWithParam<option_case> {};

// Each row gets a scratch folder of its own, so no row sees what another wrote. The pair and the
// earlier files are put in place first, then the tool runs once. The checks are EXPECT rather than
// ASSERT, so a failing row shows its output, errors, status and files together.
TEST_P(unpack_options, print_write_and_end_as_expected) {
    const option_case &tested = GetParam();
    scratch_folder folder;
    write_archive(folder, tested.index, tested.data);
    write_files(folder.path, tested.before);
    tool_run how;
    how.arguments = tested.arguments;
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.output, tested.expected_output);
    EXPECT_EQ(result.errors, tested.expected_errors);
    EXPECT_EQ(result.status, tested.expected_status);
    // Comparing the whole tree catches what a check of single files would miss: a temporary file
    // left behind, a changed archive, or a folder made for nothing. The row where "nothing.wav"
    // matches no entry relies on this, since an empty folder "out" would make the two trees
    // differ.
    EXPECT_EQ(snapshot_tree(folder.path),
              with_archive(tested.expected_files, tested.index, tested.data));
}

INSTANTIATE_TEST_SUITE_P(cases, unpack_options, testing::ValuesIn(OPTION_CASES),
                         [](const testing::TestParamInfo<option_case> &case_info) {
                             // The label becomes part of the test's name, so GoogleTest requires
                             // it to be unique within the table and made of letters, digits and
                             // underscores only.
                             return std::string(case_info.param.label);
                         });

} // namespace

namespace {

// Every problem -t finds, and every warning, one line each in index order,
// the same on Linux and on Windows: it checks the names under both systems'
// rules.
TEST(unpack_test, names_each_problem_and_warning) {
    scratch_folder folder;
    std::string index =
        record_bytes(1, 0, 2, "ok.wav") + record_bytes(2, 2, 2, "../up.wav") +
        record_bytes(3, 4, 2, "aux.wav") + record_bytes(4, 6, 2, "SOUNDGC.BIG") +
        record_bytes(5, 38, 5, "past.wav") + record_bytes(6, 8, 2, "dup.wav") +
        record_bytes(7, 10, 2, "dup.wav") + record_bytes(8, 12, 2, "Case.wav") +
        record_bytes(9, 14, 2, "case.wav") + record_bytes(10, 16, 2, "file") +
        record_bytes(11, 18, 2, "file/inner.wav") + record_bytes(12, 20, 4, "shared.wav") +
        record_bytes(13, 20, 4, "same.wav", 1) + record_bytes(14, 22, 4, "lap.wav") +
        raw_record_bytes(15, 26, 1, 0, 1, std::string(1, '\0')) + record_bytes(16, 27, 1, "sfx/") +
        record_bytes(17, 30, 4, "q") + record_bytes(18, 32, 4, "f") + record_bytes(19, 32, 4, "r") +
        record_bytes(20, 28, 1, "what?.wav") +
        record_bytes(21, 28, 1,
                     "a\x01"
                     "b");
    write_archive(folder, index, std::string(40, 'd'));
    tool_run how;
    how.arguments = {"-t", "-q"};
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "archive_unpack: id 2 (../up.wav): unsafe path on every system\n"
              "archive_unpack: id 3 (aux.wav): unsafe path on Windows (it would leave the "
              "folder there, or name a device)\n"
              "archive_unpack: id 4 (SOUNDGC.BIG): names a file of the archive itself\n"
              "archive_unpack: id 5 (past.wav): runs past the end of soundgc.big (3 bytes "
              "missing)\n"
              "archive_unpack: id 7 (dup.wav): warning: the same name as id 6 (dup.wav), "
              "which it replaces when unpacking\n"
              "archive_unpack: id 9 (case.wav): warning: on Windows the same name as id 8 "
              "(Case.wav), which it replaces when unpacking\n"
              "archive_unpack: id 10 (file): a file where id 11 (file/inner.wav) needs a "
              "folder\n"
              "archive_unpack: id 14 (lap.wav): warning: its range overlaps in part that of "
              "id 12 (shared.wav)\n"
              "archive_unpack: id 15 (empty name): no name to write the entry to\n"
              "archive_unpack: id 16 (sfx/): no name to write the entry to\n"
              "archive_unpack: id 18 (f): warning: its range overlaps in part that of id "
              "17 (q)\n"
              "archive_unpack: id 19 (r): warning: its range overlaps in part that of id "
              "17 (q)\n"
              "archive_unpack: id 20 (what?.wav): unsafe path on Windows (it would leave the "
              "folder there, or name a device)\n"
              "archive_unpack: id 21 (a\\x01b): unsafe path on Windows (it would leave the "
              "folder there, or name a device)\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(snapshot_tree(folder.path).size(), 2U) << "-t wrote something";

    // Warnings alone leave the status at 0.
    how.arguments = {"-t", "-q", "dup.wav", "ok.wav"};
    result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: id 7 (dup.wav): warning: the same name as "
                             "id 6 (dup.wav), which it replaces when unpacking\n");
    EXPECT_EQ(result.status, 0);
}

TEST(unpack_command_line, help_and_version_read_and_write_nothing) {
    scratch_folder folder;
    // The folder holds no archive and "-l" alone would fail there, so status 0 shows that the
    // request for help wins over the option after it and is answered before the pair is looked
    // for.
    for (const char *asked : {"--help", "-h"}) {
        tool_run how;
        how.arguments = {asked, "-l"};
        tool_result result = run_tool(folder, how);
        // Searching backwards from position 0 can match only at position 0, so this asks whether
        // the output starts with the text. Any other result is npos, which differs from 0.
        EXPECT_EQ(result.output.rfind("Usage: archive_unpack\n", 0), 0U) << asked;
        EXPECT_NE(result.output.find("Examples:"), std::string::npos);
        // The examples are written as the system's own shell takes them.
        EXPECT_NE(result.output.find(TOOLS_FOR_WINDOWS ? "archive_unpack \"sfx/**/*.wav\""
                                                       : "archive_unpack 'sfx/**/*.wav'"),
                  std::string::npos);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
    }
    tool_run version;
    version.arguments = {"--version"};
    tool_result result = run_tool(folder, version);
    EXPECT_EQ(result.output, "archive_unpack 1.0.0\n");
    EXPECT_EQ(result.status, 0);
    // On Windows this spelling asks for help. Elsewhere it is an ordinary argument, so the run
    // goes on to the pair, which this empty folder lacks, and ends with the error for a missing
    // index.
    tool_run windows_help;
    windows_help.arguments = {"/?"};
    result = run_tool(folder, windows_help);
    if (TOOLS_FOR_WINDOWS) {
        EXPECT_EQ(result.output.rfind("Usage: archive_unpack\n", 0), 0U);
        EXPECT_EQ(result.status, 0);
    } else {
        EXPECT_EQ(result.errors, "archive_unpack: soundgc.fat: No such file or directory (run it "
                                 "in the archive's folder, or give -a PATH)\n");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_TRUE(fs::is_empty(folder.path));
}

// Where the pair is: here, in a folder -a names, or beside a file of it.
TEST(unpack_command_line, archive_elsewhere) {
    scratch_folder folder;
    write_files(folder.path + "/pair", {{"soundgc.fat", INDEX}, {"soundgc.big", DATA}});
    write_files(folder.path, {{"other.txt", "x"}});
    // Four spellings of one place: the folder with and without a slash at its end, and either file
    // of the pair. Naming the data file must find the index beside it, as the listing comes from
    // the index.
    for (const char *where : {"pair", "pair/", "pair/soundgc.fat", "pair/soundgc.big"}) {
        tool_run how;
        how.arguments = {"-a", where, "-l", "readme.txt"};
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.output, LISTED_README) << where;
        EXPECT_EQ(result.errors, "") << where;
        EXPECT_EQ(result.status, 0) << where;
    }
    // Three failures with different messages: a file that exists but is not of the pair, a path
    // that does not exist, and no -a at all. The last run starts in a folder whose subfolder
    // "pair" holds an archive, so it also shows that the tool does not search below the current
    // folder. The hint to give -a appears only where it was not given.
    tool_run how;
    how.arguments = {"-a", "other.txt", "-l"};
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: other.txt: not an archive (soundgc.fat or "
                             "soundgc.big, or a folder that holds them)\n");
    EXPECT_EQ(result.status, 1);
    how.arguments = {"-a", "nowhere", "-l"};
    result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: nowhere: No such file or directory\n");
    how.arguments = {"-l"};
    result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: soundgc.fat: No such file or directory (run it in "
                             "the archive's folder, or give -a PATH)\n");
    EXPECT_EQ(result.status, 1);
}

// A path as the tools under test take it: under Wine, on the drive that
// holds Linux's root.
std::string tool_path(const std::string &linux_path) {
    if (!TOOLS_FOR_WINDOWS) {
        return linux_path;
    }
    // Only the separators change, so "/tmp/x/game" becomes "Z:\tmp\x\game". The tests pass their
    // expected paths through this function too, because the tool prints a path in the form it was
    // given.
    std::string windows = "Z:" + linux_path;
    for (char &byte : windows) {
        byte = byte == '/' ? '\\' : byte;
    }
    return windows;
}

// What a file dropped on the program gives it: the absolute path of a file
// of the pair, or of its folder. The pair unpacks into a new folder soundgc
// beside it, from wherever the program was started, and the last line says
// where. (On Windows the tool would then wait for a key, but only on a
// console of its own, which a test never gives it.)
TEST(unpack_command_line, dropped_archive_unpacks_beside_itself) {
    for (const char *dropped : {"/game/soundgc.fat", "/game/soundgc.big", "/game"}) {
        SCOPED_TRACE(dropped);
        // A new folder for each round is needed, not just tidy: with "soundgc" left from the round
        // before, the next drop would go to "soundgc-2" and the expected line would be wrong.
        scratch_folder folder;
        write_files(folder.path + "/game", {{"soundgc.fat", INDEX}, {"soundgc.big", DATA}});
        tool_run how;
        how.arguments = {tool_path(folder.path + dropped)};
        // The tool starts outside the folder of the pair, so a result placed relative to the
        // current folder instead of beside the archive would not be found by the checks below.
        how.in_folder = folder.outer;
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.output, LISTED_ALL);
        EXPECT_EQ(result.errors, "archive_unpack: unpacked into " +
                                     tool_path(folder.path + "/game/soundgc") + "\n");
        EXPECT_EQ(result.status, 0);
        file_tree written = snapshot_tree(folder.path + "/game/soundgc");
        EXPECT_EQ(written, ALL_FILES);
    }
}

// A second drop never writes into the folder the first one made, where its
// files may have been edited since, nor into anything else of that name: it
// unpacks into the next free name and says where.
TEST(unpack_command_line, a_drop_never_writes_into_a_folder_that_stands) {
    scratch_folder folder;
    write_files(folder.path + "/game", {{"soundgc.fat", INDEX}, {"soundgc.big", DATA}});
    tool_run how;
    how.arguments = {tool_path(folder.path + "/game/soundgc.fat")};
    how.in_folder = folder.outer;
    ASSERT_EQ(run_tool(folder, how).status, 0);
    // The edit has to come between the two runs. It gives readme.txt bytes that the archive does
    // not hold, so if the second drop wrote into the first folder, the file would be back at
    // "01234".
    write_file(folder.path + "/game/soundgc/readme.txt", "edited");
    tool_result again = run_tool(folder, how);
    EXPECT_EQ(again.errors,
              "archive_unpack: unpacked into " + tool_path(folder.path + "/game/soundgc-2") + "\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file(folder.path + "/game/soundgc/readme.txt"), "edited");
    EXPECT_EQ(snapshot_tree(folder.path + "/game/soundgc-2"), ALL_FILES);
    // A plain file takes the next name, so a search that looked only for folders would settle on
    // "soundgc-3" and fail or overwrite it. With "soundgc" and "soundgc-2" taken by the earlier
    // runs, the first free name is "soundgc-4".
    write_file(folder.path + "/game/soundgc-3", "a file in the way");
    tool_result third = run_tool(folder, how);
    EXPECT_EQ(third.errors,
              "archive_unpack: unpacked into " + tool_path(folder.path + "/game/soundgc-4") + "\n");
    EXPECT_EQ(read_file(folder.path + "/game/soundgc-3"), "a file in the way");
}

// Several pairs named: each is unpacked, whatever became of the one before;
// a failed entry makes the status 1 at the end.
TEST(unpack_command_line, every_pair_named_is_unpacked) {
    // The first pair fails in its first record and still has to deliver its second, the bytes 2
    // and 3 of "xxyy". The failure is in the pair named first, so the complete tree of the second
    // pair shows that the run went on, and the status of 1 that the later success did not hide the
    // earlier error.
    scratch_folder folder;
    write_files(folder.path + "/p1", {{"soundgc.fat", record_bytes(1, 0, 2, "../bad") +
                                                          record_bytes(2, 2, 2, "one.wav")},
                                      {"soundgc.big", "xxyy"}});
    write_files(folder.path + "/p2", {{"soundgc.fat", INDEX}, {"soundgc.big", DATA}});
    tool_run how;
    how.arguments = {"-q", tool_path(folder.path + "/p1/soundgc.fat"),
                     tool_path(folder.path + "/p2/soundgc.fat")};
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(folder.path + "/p1/soundgc/one.wav"), "yy");
    EXPECT_EQ(snapshot_tree(folder.path + "/p2/soundgc"), ALL_FILES);
    EXPECT_NE(result.errors.find("../bad: unsafe path"), std::string::npos) << result.errors;
}

// A FIFO in place of a file of the pair is no file of it: every run says so
// at once rather than wait for a writer that never comes.
TEST(unpack_command_line, a_fifo_in_place_of_the_pair_is_refused_at_once) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "a FIFO is a Linux file";
    }
    // Two files and three ways to call the tool make six runs. Five are refused; the exception is
    // "-l" with the FIFO in place of the data file.
    for (const char *fifo : {"soundgc.fat", "soundgc.big"}) {
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"-l"},
              std::vector<std::string>{"-t"}}) {
            SCOPED_TRACE(std::string(fifo) + " " + (arguments.empty() ? "" : arguments[0]));
            scratch_folder folder;
            write_archive(folder, INDEX, DATA);
            fs::remove(folder.path + "/" + fifo);
            ASSERT_EQ(mkfifo((folder.path + "/" + fifo).c_str(), 0600), 0);
            tool_run how;
            how.arguments = arguments;
            // Opening a FIFO for reading blocks until something opens it for writing, and nothing
            // here does. The limit of ten seconds turns such a wait into a failed status check
            // instead of a test run that hangs.
            how.interrupt = SIGKILL; // should it wait after all
            how.interrupt_after_ms = 10000;
            tool_result result = run_tool(folder, how);
            if (arguments == std::vector<std::string>{"-l"} && fifo == std::string("soundgc.big")) {
                EXPECT_EQ(result.status, 0); // a listing reads no data
                continue;
            }
            EXPECT_EQ(result.status, 1);
            // Without arguments the tool reports on standard output in its short form; with any
            // argument it reports on standard error, with its name and a hint. Both forms are
            // compared exactly, so the two paths must stay apart.
            if (arguments.empty()) {
                EXPECT_EQ(result.output, "error opening " + std::string(fifo) + "\n");
            } else {
                EXPECT_EQ(result.errors, "archive_unpack: " + std::string(fifo) +
                                             ": not a regular file (run it in the archive's "
                                             "folder, or give -a PATH)\n");
            }
        }
    }
}

// -k names what it keeps: a file, a folder, or what is no regular file.
TEST(unpack_command_line, keeping_says_what_stands_there) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }
    scratch_folder folder;
    write_archive(folder, INDEX, DATA);
    // The folder and the link take the very names of the two entries picked. The link points to
    // nothing, so a check that followed it would find no file and unpack over it; the name itself
    // has to be examined.
    fs::create_directory(folder.path + "/readme.txt");
    fs::create_directories(folder.path + "/sfx");
    fs::create_symlink("nowhere", folder.path + "/sfx/shot.wav");
    tool_run how;
    how.arguments = {"-k", "-q", "readme.txt", "sfx/shot.wav"};
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.errors,
              "archive_unpack: readme.txt: warning: kept as it is, a folder is there already "
              "(-k)\n"
              "archive_unpack: sfx/shot.wav: warning: kept as it is, something that is not a "
              "regular file (a link, a FIFO or a device) is there already (-k)\n");
    // Unlike in a run with -t, warnings do not leave the status at 0 here: an entry that was asked
    // for was not unpacked.
    EXPECT_EQ(result.status, 1);
}

// A folder that cannot be made is named, with why, instead of the entry's
// "No such file or directory".
TEST(unpack_command_line, a_folder_that_cannot_be_made_is_named) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "n/x.wav"), "xx");
    tool_run how;
    how.arguments = {"-q", "-C", "ro"};
    // The entry needs the folder "n" inside "ro", and the failure is injected into the call that
    // makes it. The expected message therefore names "ro/n", the folder refused, and not "ro" or
    // the file that was to go in it.
    how.faults = "mkdir:n=EACCES";
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: ro/n: Permission denied\n");
    EXPECT_EQ(result.status, 1);
}

// A progress line, asked for from the start, is drawn in place on standard
// error and cleared at the end, through the match of the operands too; unasked, it never shows
// where standard error is no terminal.
TEST(unpack_command_line, progress_is_drawn_and_cleared) {
    scratch_folder folder;
    write_archive(folder, INDEX, DATA);
    tool_run how;
    how.arguments = {"--progress", "-q", "-C", "out"};
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.status, 0);
    const std::string first = "\r0 of 4 entries, 0.0 of 0.0 MiB, 0.0 MiB/s";
    EXPECT_EQ(result.errors.rfind(first, 0), 0U) << result.errors;
    EXPECT_EQ(result.errors.back(), '\r');
    EXPECT_EQ(result.errors.find('\n'), std::string::npos);
    how.arguments = {"-q", "-C", "again"};
    EXPECT_EQ(run_tool(folder, how).errors, "");
    // Operands are matched with a line of their own, before the entries'.
    how.arguments = {"--progress", "-q", "-C", "picked", "sfx/*"};
    result = run_tool(folder, how);
    EXPECT_EQ(result.errors.rfind("\r0 of 4 names matched", 0), 0U) << result.errors;
    EXPECT_NE(result.errors.find("\r0 of 2 entries"), std::string::npos) << result.errors;
    // -t shows it again while it reads the data, after the entries; its
    // operands are matched as the index is read, with a line of the names
    // matched so far (main drew none: a long match was silent).
    how.arguments = {"--progress", "-t", "-q", "readme.txt"};
    result = run_tool(folder, how);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors.rfind("\r0 names matched", 0), 0U) << result.errors;
    std::size_t first_start = result.errors.find("\r0 of 1 entries");
    ASSERT_NE(first_start, std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("\r0 of 1 entries", first_start + 1), std::string::npos)
        << result.errors;
}

// A listing whose reader went away (archive_unpack -l | head) said
// "standard output: Broken pipe": it ends without a word, and fails; the
// run that unpacks goes on to the end. A full disk is still said.
TEST(unpack_command_line, listing_into_a_closed_pipe_fails_without_a_word) {
    const std::vector<std::string> runs[] = {{"-l"}, {"-l", "--json"}, {"-C", "out"}};
    for (const std::vector<std::string> &arguments : runs) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        scratch_folder folder;
        write_archive(folder, INDEX, DATA);
        fs::create_directory(folder.path + "/out");
        tool_run how;
        how.arguments = arguments;
        how.output_to_closed_pipe = true;
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 1);
        if (arguments.front() == "-C") {
            EXPECT_EQ(read_file(folder.path + "/out/music/theme.ogg"), "cdefghij");
        }
    }
    scratch_folder folder;
    write_archive(folder, INDEX, DATA);
    tool_run how;
    how.arguments = {"-l"};
    how.standard_output = "/dev/full";
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.errors, "archive_unpack: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace
