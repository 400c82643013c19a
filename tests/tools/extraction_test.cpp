// End-to-end: the built tool runs in a fresh folder on archives made here, and
// its output, exit status and every file it leaves are compared exactly.
#include "archive_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace {

using file_tree = std::map<std::string, std::string>;

// Twenty bytes whose values tell their offsets: 0 to 9 are the digits, 10 is 'a' and 19 is 'j'. An
// entry with start 10 and size 3 must therefore hold "abc", and 20 is the first start with nothing
// left to read.
const std::string DATA = "0123456789abcdefghij";

// What a run prints, writes and ends with.
struct outcome {
    std::string output;
    file_tree files; // besides the archive's own files, which must stay as they were
    // As run_tool reports it: the exit status, or 128 plus the signal number, so a crash cannot
    // pass for the expected 1.
    int status;
};

struct extraction_case {
    const char *label;
    // An empty string is not the same as absent: "" writes an index of zero bytes, which lists
    // nothing and ends with 0, while std::nullopt leaves the file out and the run ends with 1.
    std::optional<std::string> index; // absent: no soundgc.fat
    std::optional<std::string> data;  // absent: no soundgc.big
    std::string expected_output;
    file_tree expected_files; // besides the archive's own files, which must stay as they were
    int expected_status;
    // When set, it replaces the output, files and status together, so it must spell out the whole
    // outcome. Rows that leave it out expect the same on both platforms.
    std::optional<outcome> on_windows = std::nullopt; // where Windows reads a name otherwise
};

// The folder part keeps the last component at 253 bytes, below the 255 that common Linux file
// systems allow for one name. The whole path is 2 + 253 = 255 bytes.
const std::string LONG_NAME_255 = "d/" + std::string(253, 'n');
// One byte longer, 2 + 254 = 256, to fill the longest accepted name length with no room for a
// closing zero; 257 is refused in a case below.
const std::string LONG_NAME_256 = "e/" + std::string(254, 'x');

// Each row gives the index, the data, then the exact output, files and status. The listing prints
// start as eight hex digits and size as a signed decimal, and an entry's line comes before any
// message about it. The first failing entry ends the run with 1: later entries are neither listed
// nor written, but files already written stay. For example, start 18 and size 5 print as 00000012
// and 5; only bytes 18 and 19 exist, so "part" keeps "ij" and the output ends with "unexpected end
// of soundgc.big".
const extraction_case EXTRACTION_CASES[] = {
    {"empty_index_extracts_nothing", "", DATA, "", {}, 0},
    {"one_entry_is_listed_and_written",
     record_bytes(1, 2, 5, "one.wav"),
     DATA,
     "1 one.wav \t start: 00000002\tsize: 5\n",
     {{"one.wav", "23456"}},
     0},
    {"entries_out_of_order_and_overlapping_use_their_own_start",
     record_bytes(1, 10, 5, "b") + record_bytes(2, 0, 12, "a") + record_bytes(3, 8, 4, "c"),
     DATA,
     "1 b \t start: 0000000a\tsize: 5\n"
     "2 a \t start: 00000000\tsize: 12\n"
     "3 c \t start: 00000008\tsize: 4\n",
     {{"b", "abcde"}, {"a", "0123456789ab"}, {"c", "89ab"}},
     0},
    {"missing_parent_directory_is_created",
     record_bytes(7, 0, 3, "sfx/hit.wav"),
     DATA,
     "7 sfx/hit.wav \t start: 00000000\tsize: 3\ncreate dir sfx\n",
     {{"sfx", DIRECTORY}, {"sfx/hit.wav", "012"}},
     0},
    {"existing_directory_needs_no_message",
     record_bytes(1, 0, 1, "sfx/a") + record_bytes(2, 1, 1, "sfx/b"),
     DATA,
     "1 sfx/a \t start: 00000000\tsize: 1\ncreate dir sfx\n"
     "2 sfx/b \t start: 00000001\tsize: 1\n",
     {{"sfx", DIRECTORY}, {"sfx/a", "0"}, {"sfx/b", "1"}},
     0},
    {"only_the_immediate_parent_is_created",
     record_bytes(1, 0, 1, "top.wav") + record_bytes(2, 0, 1, "a/b/c.wav") +
         record_bytes(3, 0, 1, "never.wav"),
     DATA,
     "1 top.wav \t start: 00000000\tsize: 1\n"
     "2 a/b/c.wav \t start: 00000000\tsize: 1\ncreate dir a/b\nerror opening a/b/c.wav\n",
     {{"top.wav", "0"}},
     1},
    {"earlier_entry_makes_the_upper_level",
     record_bytes(1, 0, 1, "a/x") + record_bytes(2, 1, 1, "a/b/y"),
     DATA,
     "1 a/x \t start: 00000000\tsize: 1\ncreate dir a\n"
     "2 a/b/y \t start: 00000001\tsize: 1\ncreate dir a/b\n",
     {{"a", DIRECTORY}, {"a/x", "0"}, {"a/b", DIRECTORY}, {"a/b/y", "1"}},
     0},
    {"nonzero_reserved_warns_and_still_extracts",
     record_bytes(3, 4, 2, "w", 1),
     DATA,
     "3 w \t start: 00000004\tsize: 2\n***nonzero?\n",
     {{"w", "45"}},
     0},
    {"entry_id_prints_signed",
     record_bytes(0xffffffff, 10, 3, "m") + record_bytes(0x80000000, 0, 0, "n"),
     DATA,
     "-1 m \t start: 0000000a\tsize: 3\n-2147483648 n \t start: 00000000\tsize: 0\n",
     {{"m", "abc"}, {"n", ""}},
     0},
    // Had size been taken as signed, nothing would be copied and the short data would pass unseen.
    {"size_from_2_gib_prints_negative_and_copies_unsigned",
     record_bytes(5, 15, 0x80000000, "big"),
     DATA,
     "5 big \t start: 0000000f\tsize: -2147483648\nunexpected end of soundgc.big\n",
     {{"big", "fghij"}},
     1},
    {"size_zero_is_an_empty_file_wherever_start_lies",
     record_bytes(1, 0xfffffff0, 0, "empty") + record_bytes(2, 20, 0, "at_end"),
     DATA,
     "1 empty \t start: fffffff0\tsize: 0\n2 at_end \t start: 00000014\tsize: 0\n",
     {{"empty", ""}, {"at_end", ""}},
     0},
    {"trailing_fragment_of_three_bytes_is_the_end",
     record_bytes(1, 0, 2, "a") + "\x01\x02\x03",
     DATA,
     "1 a \t start: 00000000\tsize: 2\n",
     {{"a", "01"}},
     0},
    {"name_length_257_stops_the_run",
     record_bytes(1, 0, 1, "a") + raw_record_bytes(2, 0, 1, 0, 257, std::string(257, 'b')) +
         record_bytes(3, 0, 1, "c"),
     DATA,
     "1 a \t start: 00000000\tsize: 1\nname too long in soundgc.fat\n",
     {{"a", "0"}},
     1},
    {"name_length_all_ones_stops_the_run",
     raw_record_bytes(2, 0, 1, 0, 0xffffffff, "b"),
     DATA,
     "name too long in soundgc.fat\n",
     {},
     1},
    {"header_cut_after_entry_id",
     record_bytes(1, 0, 1, "a") + word_bytes(2) + "\x05",
     DATA,
     "1 a \t start: 00000000\tsize: 1\nunexpected end of soundgc.fat\n",
     {{"a", "0"}},
     1},
    {"name_cut_short",
     raw_record_bytes(1, 0, 1, 0, 10, "abc"),
     DATA,
     "unexpected end of soundgc.fat\n",
     {},
     1},
    {"name_length_256_is_accepted",
     record_bytes(1, 0, 2, LONG_NAME_255),
     DATA,
     "1 " + LONG_NAME_255 + " \t start: 00000000\tsize: 2\ncreate dir d\n",
     {{"d", DIRECTORY}, {LONG_NAME_255, "01"}},
     0},
    {"256_name_bytes_without_zero_are_the_name",
     raw_record_bytes(1, 0, 3, 0, 256, LONG_NAME_256),
     DATA,
     "1 " + LONG_NAME_256 + " \t start: 00000000\tsize: 3\ncreate dir e\n",
     {{"e", DIRECTORY}, {LONG_NAME_256, "012"}},
     0},
    {"earlier_longer_name_never_leaks_into_a_later_one",
     record_bytes(1, 0, 1, "longname") + raw_record_bytes(2, 1, 1, 0, 2, "xy"),
     DATA,
     "1 longname \t start: 00000000\tsize: 1\n2 xy \t start: 00000001\tsize: 1\n",
     {{"longname", "0"}, {"xy", "1"}},
     0},
    {"name_ends_at_its_first_zero",
     raw_record_bytes(1, 0, 2, 0, 6, std::string("ab\0cd\0", 6)),
     DATA,
     "1 ab \t start: 00000000\tsize: 2\n",
     {{"ab", "01"}},
     0},
    {"empty_name_cannot_be_opened",
     raw_record_bytes(1, 0, 1, 0, 0, ""),
     DATA,
     "1  \t start: 00000000\tsize: 1\nerror opening \n",
     {},
     1},
    {"absolute_name_is_unsafe",
     record_bytes(1, 0, 1, "/tmp/x"),
     DATA,
     "1 /tmp/x \t start: 00000000\tsize: 1\nunsafe path /tmp/x\n",
     {},
     1},
    {"leading_dot_dot_is_unsafe",
     record_bytes(1, 0, 1, "../x"),
     DATA,
     "1 ../x \t start: 00000000\tsize: 1\nunsafe path ../x\n",
     {},
     1},
    {"inner_dot_dot_is_unsafe_after_the_warning",
     record_bytes(1, 0, 1, "a/../../x", 9),
     DATA,
     "1 a/../../x \t start: 00000000\tsize: 1\n***nonzero?\nunsafe path a/../../x\n",
     {},
     1},
    {"trailing_dot_dot_is_unsafe",
     record_bytes(1, 0, 1, "sub/.."),
     DATA,
     "1 sub/.. \t start: 00000000\tsize: 1\nunsafe path sub/..\n",
     {},
     1},
    {"dot_forms_and_double_slash_stay_allowed",
     record_bytes(1, 0, 1, "./dot") + record_bytes(2, 1, 1, "a/first") +
         record_bytes(3, 2, 1, "a/./b") + record_bytes(4, 3, 1, "a//c") +
         record_bytes(5, 4, 1, "..x/..."),
     DATA,
     "1 ./dot \t start: 00000000\tsize: 1\n"
     "2 a/first \t start: 00000001\tsize: 1\ncreate dir a\n"
     "3 a/./b \t start: 00000002\tsize: 1\n"
     "4 a//c \t start: 00000003\tsize: 1\n"
     "5 ..x/... \t start: 00000004\tsize: 1\ncreate dir ..x\n",
     {{"dot", "0"},
      {"a", DIRECTORY},
      {"a/first", "1"},
      {"a/b", "2"},
      {"a/c", "3"},
      {"..x", DIRECTORY},
      {"..x/...", "4"}},
     0,
     // Windows drops a component's trailing dots: "..." is no plain name there.
     outcome{"1 ./dot \t start: 00000000\tsize: 1\n"
             "2 a/first \t start: 00000001\tsize: 1\ncreate dir a\n"
             "3 a/./b \t start: 00000002\tsize: 1\n"
             "4 a//c \t start: 00000003\tsize: 1\n"
             "5 ..x/... \t start: 00000004\tsize: 1\nunsafe path ..x/...\n",
             {{"dot", "0"}, {"a", DIRECTORY}, {"a/first", "1"}, {"a/b", "2"}, {"a/c", "3"}},
             1}},
    {"index_is_not_overwritten",
     record_bytes(1, 0, 1, "soundgc.fat"),
     DATA,
     "1 soundgc.fat \t start: 00000000\tsize: 1\nrefusing to overwrite soundgc.fat\n",
     {},
     1},
    {"data_file_under_another_spelling_is_not_overwritten",
     record_bytes(1, 0, 1, "./soundgc.big"),
     DATA,
     "1 ./soundgc.big \t start: 00000000\tsize: 1\nrefusing to overwrite ./soundgc.big\n",
     {},
     1},
    {"data_ending_inside_an_entry_keeps_what_exists",
     record_bytes(1, 18, 5, "part"),
     DATA,
     "1 part \t start: 00000012\tsize: 5\nunexpected end of soundgc.big\n",
     {{"part", "ij"}},
     1},
    {"start_at_the_end_of_the_data_gives_an_empty_file",
     record_bytes(1, 20, 1, "none"),
     DATA,
     "1 none \t start: 00000014\tsize: 1\nunexpected end of soundgc.big\n",
     {{"none", ""}},
     1},
    {"start_past_the_end_of_the_data_gives_an_empty_file",
     record_bytes(1, 0, 1, "a") + record_bytes(2, 0x7fffffff, 4, "far") +
         record_bytes(3, 0, 1, "c"),
     DATA,
     "1 a \t start: 00000000\tsize: 1\n2 far \t start: 7fffffff\tsize: 4\n"
     "unexpected end of soundgc.big\n",
     {{"a", "0"}, {"far", ""}},
     1},
    {"later_entry_of_the_same_name_wins",
     record_bytes(1, 0, 10, "x") + record_bytes(2, 10, 3, "x"),
     DATA,
     "1 x \t start: 00000000\tsize: 10\n2 x \t start: 0000000a\tsize: 3\n",
     {{"x", "abc"}},
     0},
    {"missing_index", std::nullopt, DATA, "error opening soundgc.fat\n", {}, 1},
    {"missing_index_and_data", std::nullopt, std::nullopt, "error opening soundgc.fat\n", {}, 1},
    {"missing_data",
     record_bytes(1, 0, 1, "a"),
     std::nullopt,
     "error opening soundgc.big\n",
     {},
     1},
};

// What the run folder must hold afterwards: the given files plus the archive, untouched.
file_tree with_archive(file_tree files, const std::optional<std::string> &index,
                       const std::optional<std::string> &data) {
    // Tests presence, not content, so an empty index is still expected as an empty file. An absent
    // one gets no entry, and the comparison fails if the tool creates it. Since files is a copy,
    // the caller's table stays unchanged.
    if (index) {
        files["soundgc.fat"] = *index;
    }
    if (data) {
        files["soundgc.big"] = *data;
    }
    return files;
}

// Nothing may appear beside the run folder, but the tool's own copy for unprivileged runs.
void expect_nothing_outside(const scratch_folder &folder) {
    file_tree outside = snapshot_tree(folder.outer);
    for (auto entry = outside.begin(); entry != outside.end();) {
        // Paths are relative to the outer folder and the snapshot is recursive, so the run folder
        // shows both as "run" and as "run/one.wav" and the like. rfind with position 0 is a prefix
        // test; the slash in it keeps a stray "run2" from being taken for the run folder.
        bool ours = entry->first == "run" || entry->first.rfind("run/", 0) == 0 ||
                    entry->first == "archive_unpack";
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and has
        // no step of its own.
        entry = ours ? outside.erase(entry) : std::next(entry);
    }
    // Comparing with an empty map, rather than testing for emptiness, makes a failure print the
    // stray paths.
    EXPECT_EQ(outside, file_tree{});
}

// Failures name the case rather than dumping its bytes.
void PrintTo(const extraction_case &tested, std::ostream *out) {
    *out << tested.label;
}

class extraction_test : public testing::TestWithParam<extraction_case> {};

// Every case gets its own scratch folder, so no file from one can affect another. The checks are
// EXPECT, not ASSERT, so one failing run reports its output, status and files together.
TEST_P(extraction_test, prints_writes_and_ends_as_expected) {
    const extraction_case &tested = GetParam();
    outcome expected{tested.expected_output, tested.expected_files, tested.expected_status};
    // At present only the case with "..x/..." differs: the Windows tool stops at that fifth entry
    // with status 1, before making the folder "..x".
    if (TOOLS_FOR_WINDOWS && tested.on_windows) {
        expected = *tested.on_windows;
    }
    scratch_folder folder;
    write_archive(folder, tested.index, tested.data);
    tool_result result = run_tool(folder);
    EXPECT_EQ(result.output, expected.output);
    // Holds for failing cases too: messages such as "error opening soundgc.fat" are expected on
    // standard output, in order with the listing.
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, expected.status);
    // The whole tree is compared, so a leftover temporary file or a changed archive fails the case
    // just as a wrong entry does.
    EXPECT_EQ(snapshot_tree(folder.path), with_archive(expected.files, tested.index, tested.data));
    expect_nothing_outside(folder);
}

INSTANTIATE_TEST_SUITE_P(cases, extraction_test, testing::ValuesIn(EXTRACTION_CASES),
                         [](const testing::TestParamInfo<extraction_case> &case_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique within the suite, so labels have to
                             // keep to that.
                             return std::string(case_info.param.label);
                         });

// Names that Windows reads as leaving the folder, or as something other than
// a plain file there, one entry each. The Windows tools refuse each one after
// its listing line and create nothing; on Linux they are ordinary names.
struct windows_trick {
    const char *label;
    std::string name;
    const char *windows_line = nullptr; // when it is not "unsafe path <name>"
};

// Backslashes are doubled for C++, so the first name is a\..\..\x. "soundgc.big." belongs here
// because Windows drops the trailing dot and would reach the archive's own data file. A new name
// containing '/' should have only one folder level, since on_linux expects just one folder to be
// made.
const windows_trick WINDOWS_TRICKS[] = {
    {"backslash_dot_dot", "a\\..\\..\\x"},
    {"mixed_separators_dot_dot", "a/..\\x"},
    {"rooted_by_backslash", "\\x"},
    {"drive_absolute", "C:\\x"},
    {"drive_relative", "C:x"},
    {"drive_with_slash", "c:/x"},
    {"alternate_stream", "a.wav:hidden"},
    {"unc_share", "\\\\server\\share\\x"},
    {"long_path_prefix", "\\\\?\\C:\\x"},
    {"device_namespace", "\\\\.\\PhysicalDrive0"},
    {"unc_with_slashes", "//server/x"},
    {"dot_dot_with_a_trailing_space", ".. /x"},
    {"dot_dot_with_trailing_spaces", "..  \\x"},
    {"trailing_dot", "soundgc.big."},
    {"trailing_space", "x.wav "},
    {"device_in_a_folder", "sfx/nul.wav"},
    {"device_in_mixed_case", "Con"},
    {"device_with_an_extension", "aux.txt"},
    {"numbered_device", "COM1"},
    {"numbered_printer_with_an_extension", "lpt9.wav"},
    {"superscript_device", "com\xB9"},
    {"console_device", "CONOUT$"},
    {"archive_under_another_case", "SOUNDGC.BIG", "refusing to overwrite SOUNDGC.BIG"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// windows_trick.
void PrintTo(const windows_trick &tested, std::ostream *out) {
    *out << tested.label;
}

class windows_path_trick : public testing::TestWithParam<windows_trick> {};

// On Linux such a name is a file like any other, written where it says (one
// folder level made for it), unless it leaves the folder there too.
outcome on_linux(const windows_trick &tested, const std::string &listing) {
    const std::string &name = tested.name;
    // Only a forward slash makes a path absolute on Linux. "//server/x" is refused here, while
    // "\x" goes on and becomes a file whose name starts with a backslash.
    if (name[0] == '/') {
        return {listing + "unsafe path " + name + "\n", {}, 1};
    }
    std::size_t slash = name.rfind('/');
    // Without a '/', the entire name is one component: "C:\x" is a single file in the run folder.
    // Its bytes are "0123" because the test's entry has start 0 and size 4.
    if (slash == std::string::npos) {
        return {listing, {{name, "0123"}}, 0};
    }
    // For "a/..\x" this gives the folder "a" and in it a file named "..\x"; the dots are not a
    // component of their own, so Linux does not see a step upwards.
    std::string folder_name = name.substr(0, slash);
    return {listing + "create dir " + folder_name + "\n",
            {{folder_name, DIRECTORY}, {name, "0123"}},
            0};
}

TEST_P(windows_path_trick, is_refused_on_windows_only) {
    const windows_trick &tested = GetParam();
    std::string index = record_bytes(7, 0, 4, tested.name);
    std::string listing = "7 " + tested.name + " \t start: 00000000\tsize: 4\n";
    std::string refusal =
        tested.windows_line != nullptr ? tested.windows_line : "unsafe path " + tested.name;
    // The refusal follows the listing line, and the empty file map means that not even a parent
    // folder may be left behind, as for "sfx/nul.wav".
    outcome expected =
        TOOLS_FOR_WINDOWS ? outcome{listing + refusal + "\n", {}, 1} : on_linux(tested, listing);
    scratch_folder folder;
    write_archive(folder, index, DATA);
    tool_result result = run_tool(folder);
    EXPECT_EQ(result.output, expected.output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(snapshot_tree(folder.path), with_archive(expected.files, index, DATA));
    expect_nothing_outside(folder);
}

INSTANTIATE_TEST_SUITE_P(names, windows_path_trick, testing::ValuesIn(WINDOWS_TRICKS),
                         [](const testing::TestParamInfo<windows_trick> &case_info) {
                             return std::string(case_info.param.label);
                         });

// Enough entries that both the index and the listing run through their
// buffers many times over; the expected listing is formatted by printf.
TEST(extraction, long_index_is_listed_and_extracted_whole) {
    scratch_folder folder;
    std::string data;
    for (int i = 0; i < 5000; ++i) {
        // The values climb by 7 and wrap at 256: 3, 10, 17 and so on. As 7 and 256 share no
        // factor, a value comes back only after 256 bytes, so a copy starting a few bytes off
        // shows up.
        data += static_cast<char>(i * 7 + 3);
    }
    std::string index;
    std::string expected_output;
    file_tree expected_files;
    // The seed is fixed and the standard defines this generator's sequence, so every run builds
    // the same archive and a failure can be repeated.
    std::mt19937 generator(2024);
    auto random_word = [&generator] { return static_cast<std::uint32_t>(generator()); };
    for (std::uint32_t k = 0; k < 4000; ++k) {
        std::string folder_name = "group" + std::to_string(k % 9);
        std::string name = folder_name + "/entry_" + std::to_string(k) + ".wav";
        // The three draws are separate statements because C++ leaves the order of evaluating
        // function arguments open; drawn inside the call below, the values could differ between
        // compilers.
        std::uint32_t entry_id = random_word();
        // The highest start is 3999 and the largest size 999, so an entry ends at 4998 at the
        // latest, within the 5000 bytes of data. That is why the run can be expected to end with
        // 0.
        std::uint32_t start = random_word() % 4000;
        std::uint32_t size = random_word() % 1000;
        index += record_bytes(entry_id, start, size, name);
        char line[400];
        // Going through int32_t gives the signed form the tool prints: an entry_id of 0xffffffff
        // becomes -1. Converting straight to a 64-bit long would give 4294967295.
        std::snprintf(line, sizeof line, "%ld %s \t start: %08x\tsize: %ld\n",
                      static_cast<long>(static_cast<std::int32_t>(entry_id)), name.c_str(), start,
                      static_cast<long>(static_cast<std::int32_t>(size)));
        expected_output += line;
        // emplace reports true only for a folder not yet in the map, so the message follows the
        // first entry of each group: k = 0 to 8 add one, k = 9 finds "group0" already there.
        if (expected_files.emplace(folder_name, DIRECTORY).second) {
            expected_output += "create dir " + folder_name + "\n";
        }
        expected_files[name] = data.substr(start, size);
    }
    // Makes sure the test still does its job if the entries are changed: both texts must exceed
    // 131072 bytes, or the test stops before running the tool.
    ASSERT_GT(index.size(), 2 * 64 * 1024U);
    ASSERT_GT(expected_output.size(), 2 * 64 * 1024U);
    write_archive(folder, index, data);

    tool_result result = run_tool(folder);
    EXPECT_EQ(result.output, expected_output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(snapshot_tree(folder.path), with_archive(expected_files, index, data));
}

} // namespace
