// archive_pack creating an archive from a tree: the order, the layout, the
// round trip through archive_unpack, the command line and every error, each
// with the output folder left as it was.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives the bare names in one folder, without going into subfolders. It opens none of the entries,
// so it also works on a folder that holds a FIFO, where reading the contents could block.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so two calls on an unchanged folder can be compared
    // only once the names are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// The tree is both the input written to disk and the result expected back from unpacking, so a row
// states no separate expectation.
struct round_trip_case {
    const char *label;
    file_tree tree;
    std::vector<std::string> arguments; // after the options below
    // The reason to skip the row on Windows; null, the default, runs it there too.
    const char *skip_on_windows = nullptr;
};

// "sama" has the size of "same" and differs in its last byte, so a match by size alone would spoil
// e.wav. With an alignment of 4096, b starts at 4096 and its 5000 bytes end at 9096, so c has to
// move up to 12288. "./keep//a.wav" must be stored as keep/a.wav, because the unpacked names are
// compared with the tree's.
const round_trip_case ROUND_TRIPS[] = {
    {"flat_files", {{"one.wav", "1"}, {"two.wav", "22"}, {"three.wav", "333"}}, {"."}},
    {"nested_with_files_at_every_level",
     {{"top.wav", "t"}, {"a/x.wav", "xx"}, {"a/b/c.wav", "ccc"}, {"z/y.wav", "y"}},
     {"."}},
    {"identical_and_empty_files",
     {{"a.wav", "same"}, {"b.wav", "same"}, {"c.wav", ""}, {"d.wav", ""}, {"e.wav", "sama"}},
     {"."}},
    {"names_with_blanks_and_high_bytes",
     {{"with blank.wav", "b"}, {"caf\xc3\xa9.wav", "c"}},
     {"."}},
    {"control_byte_in_a_name", {{"\x01odd", "o"}}, {"."}, "Windows names hold no control bytes"},
    {"aligned", {{"a", "1"}, {"b", std::string(5000, 'b')}, {"c", "3"}}, {"--align", "4096", "."}},
    {"chosen_paths", {{"keep/a.wav", "a"}, {"keep/b.wav", "b"}}, {"./keep//a.wav", "keep/b.wav"}},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const round_trip_case &tested, std::ostream *out) {
    *out << tested.label;
}

// Adds nothing to the base class: it ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P must share.
class pack_round_trip : public testing::TestWithParam<round_trip_case> {};

// What the tree is stored as and unpacked into must be the tree, and -v must
// print exactly archive_unpack's listing lines for the new pair.
TEST_P(pack_round_trip, unpacks_to_the_same_tree) {
    if (TOOLS_FOR_WINDOWS && GetParam().skip_on_windows != nullptr) {
        GTEST_SKIP() << GetParam().skip_on_windows;
    }
    scratch_folder folder;
    write_tree(folder.path, GetParam().tree);
    // The tool refuses an output folder that does not exist, so it is made first. It stands beside
    // the run folder, which keeps the new pair out of the "." being packed.
    fs::create_directory(folder.outer + "/out");
    std::vector<std::string> arguments = {"-v", "-o", "../out"};
    // The case's arguments go last, so options such as --align and the paths after them keep the
    // order given in the row.
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    tool_result packed = run_pack(folder, arguments);
    // Stops here on failure, as there would be no pair to unpack and the later checks would only
    // add noise.
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.errors, "");
    file_tree unpacked;
    tool_result result = unpack_pair(folder, folder.outer + "/out", unpacked);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(unpacked, GetParam().tree);
    // The unpacker's output is the reference, so the two tools' listing formats can change only
    // together.
    EXPECT_EQ(packed.output, listing_only(result.output));
}

INSTANTIATE_TEST_SUITE_P(create, pack_round_trip, testing::ValuesIn(ROUND_TRIPS),
                         [](const testing::TestParamInfo<round_trip_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

TEST(pack_create, order_ids_and_layout_are_fixed) {
    scratch_folder folder;
    write_tree(folder.path, {{"z/y.wav", "yy"},
                             {"a/b/c.wav", "ccc"},
                             {"a/x.wav", "x"},
                             {"top.wav", "tttt"},
                             {"a/dup.wav", "tttt"}});
    // 4294967291 is 2^32 - 5, so five files take the ids up to 4294967295, the highest there is.
    // The listing prints them as signed 32-bit numbers, hence -5 to -1.
    tool_result packed = run_pack(folder, {"-v", "--first-id", "4294967291", "-o", "..", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "-5 top.wav \t start: 00000000\tsize: 4\n"
                             "-4 a/dup.wav \t start: 00000000\tsize: 4\n"
                             "-3 a/x.wav \t start: 00000004\tsize: 1\n"
                             "-2 a/b/c.wav \t start: 00000005\tsize: 3\n"
                             "-1 z/y.wav \t start: 00000008\tsize: 2\n");
    // Ten bytes for fourteen of input: a/dup.wav repeats the four bytes of top.wav and shares its
    // range at 0, so x follows at 4, ccc at 5 and yy at 8.
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"), "ttttxcccyy");
    // The first record is 28 bytes: 20 before the name, then the 8 of "top.wav" with its closing
    // zero. The explicit length of 8 keeps that zero, which a string built from the plain literal
    // would lose. 0xFFFFFFFB is the id listed as -5.
    EXPECT_EQ(read_file(folder.outer + "/soundgc.fat").substr(0, 28),
              raw_record_bytes(0xFFFFFFFB, 0, 4, 0, 8, std::string("top.wav\0", 8)));
    // One id higher and the fifth file would need 4294967296. The message names top.wav, the first
    // file in order, not the fifth. Without -f the pair left by the first run would be refused
    // before the ids could be the cause.
    tool_result too_many = run_pack(folder, {"-f", "--first-id", "4294967292", "-o", "..", "."});
    EXPECT_EQ(too_many.status, 1);
    EXPECT_EQ(too_many.errors, "archive_pack: top.wav: entry ids would pass 4294967295\n");
}

// Files of one size are told apart by their hashes, larger ones than the copy
// buffer by their first page, then by all their bytes: only true twins share
// a range, wherever they come among the files of their size.
TEST(pack_create, identical_files_are_stored_once) {
    scratch_folder folder;
    std::string bytes(300000, 'x');
    // The values repeat every 253 bytes, which does not divide a page or a power-of-two buffer, so
    // blocks read from different places do not look alike.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytes[at] = static_cast<char>(at * 31 % 253);
    }
    // Differs from the original in its last byte only, so size and first page agree and nothing
    // short of the whole file tells them apart.
    std::string late_change = bytes;
    late_change.back() ^= 1;
    // Differs in its first byte, so the first page is enough to tell it from the other two.
    std::string other_start = bytes;
    other_start.front() ^= 1;
    // Twins are kept apart by files of the same size with other contents: d repeats a, with b and
    // c between them. Comparing a file with just the one before it would find none of them.
    write_tree(folder.path, {{"a", bytes},
                             {"b", late_change},
                             {"c", other_start},
                             {"d", bytes},
                             {"e", late_change},
                             {"f", other_start},
                             {"s1", "one"},
                             {"s2", "two"},
                             {"s3", "one"},
                             {"s4", "six"},
                             {"s5", "two"},
                             {"s6", "six"}});
    tool_result packed = run_pack(folder, {"-v", "-o", "..", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    // Three distinct large files take 300000 bytes each: 0x493e0 is 300000, 0x927c0 is 600000 and
    // 0xdbba0 is 900000, where the small ones begin. A twin gets its own id but the start of the
    // first file with its bytes.
    EXPECT_EQ(packed.output, "0 a \t start: 00000000\tsize: 300000\n"
                             "1 b \t start: 000493e0\tsize: 300000\n"
                             "2 c \t start: 000927c0\tsize: 300000\n"
                             "3 d \t start: 00000000\tsize: 300000\n"
                             "4 e \t start: 000493e0\tsize: 300000\n"
                             "5 f \t start: 000927c0\tsize: 300000\n"
                             "6 s1 \t start: 000dbba0\tsize: 3\n"
                             "7 s2 \t start: 000dbba3\tsize: 3\n"
                             "8 s3 \t start: 000dbba0\tsize: 3\n"
                             "9 s4 \t start: 000dbba6\tsize: 3\n"
                             "10 s5 \t start: 000dbba3\tsize: 3\n"
                             "11 s6 \t start: 000dbba6\tsize: 3\n");
    // Shows that the shared ranges really hold the right bytes and that nothing is stored twice:
    // 900009 bytes for 1800018 of input.
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"),
              bytes + late_change + other_start + "onetwosix");
}

// With an alignment of 8, a takes byte 0, seven zeros fill bytes 1 to 7, and b starts at 8.
// Padding goes before a file that needs it, not after the last one, so the data file ends at 10
// bytes.
TEST(pack_create, alignment_pads_with_zero_bytes) {
    scratch_folder folder;
    write_tree(folder.path, {{"a", "1"}, {"b", "22"}});
    tool_result packed = run_pack(folder, {"--align", "8", "-o", "..", "a", "b"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"),
              std::string("1") + std::string(7, '\0') + "22");
}

// Of the four folders just "only" is counted: only/inner has a file, while empty and empty/nothing
// lead to no file at all and so matter to no entry.
TEST(pack_create, folder_with_only_folders_is_named_in_a_warning) {
    scratch_folder folder;
    write_tree(folder.path, {{"only/inner/a.wav", "a"}, {"empty/nothing/.keep", "k"}});
    // A tree is described by its files, so an empty folder is made by writing a file in it and
    // removing that file again.
    fs::remove(folder.path + "/empty/nothing/.keep");
    tool_result packed = run_pack(folder, {"-o", "..", "."});
    // A warning leaves the status at 0 and goes to standard error, so standard output stays empty
    // without -v.
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.output, "");
    EXPECT_EQ(packed.errors,
              "archive_pack: warning: 1 folder holds no file of its own, only: archive_unpack "
              "without arguments cannot recreate it in an empty folder, as it makes one level; "
              "any option (-q, -C DIR) makes every level\n");
}

// A create of a tree of many such folders once printed a line for each: one
// line says how many and the first, and -v names each in the order met.
TEST(pack_create, folders_with_only_folders_are_counted_in_one_line) {
    // The three are a, a/y and b, which hold nothing but folders; c, b/x and a/y/z have a file
    // each. a is named first because the walk is sorted, although b is listed first here.
    scratch_folder folder;
    write_tree(folder.path, {{"b/x/1.wav", "1"}, {"a/y/z/2.wav", "2"}, {"c/3.wav", "3"}});
    tool_result packed = run_pack(folder, {"-o", "..", "."});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.errors,
              "archive_pack: warning: 3 folders hold no file of their own, the first a: "
              "archive_unpack without arguments cannot recreate them in an empty folder, as it "
              "makes one level; any option (-q, -C DIR) makes every level; -v names each\n");
    // Needs -f because the first run has already put a pair in "..". With -v the line with the
    // count is not printed as well: the whole of standard error is compared.
    tool_result each = run_pack(folder, {"-f", "-v", "-o", "..", "."});
    EXPECT_EQ(each.status, 0);
    const std::string bare =
        ": warning: holds no file of its own, so archive_unpack cannot recreate it in an empty "
        "folder\n";
    EXPECT_EQ(each.errors,
              "archive_pack: a" + bare + "archive_pack: a/y" + bare + "archive_pack: b" + bare);
}

// Without -o the pair goes into the run folder itself, which is also what "." packs. Files under
// the pair's own names are left out silently, while another name for them earns a warning, as
// file_that_is_the_output_under_another_name_is_named checks.
TEST(pack_create, never_packs_the_pair_or_its_temporaries) {
    scratch_folder folder;
    write_tree(folder.path, {{"a.wav", "a"}, {"soundgc.fat", "old index"}, {"soundgc.big", "old"}});
    tool_result packed = run_pack(folder, {"-f", "-v", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.errors, "");
    EXPECT_EQ(packed.output, "0 a.wav \t start: 00000000\tsize: 1\n");
    EXPECT_EQ(snapshot_tree(folder.path).size(), 3U); // a.wav and the new pair, nothing else
}

// The output folder is locked without a file of its own: a file of any name
// there is the user's, packed and left as it was.
TEST(pack_create, file_named_like_a_lock_is_packed_and_kept) {
    scratch_folder folder;
    write_tree(folder.path, {{".soundgc.lock", "mine"}, {"a.wav", "a"}});
    tool_result packed = run_pack(folder, {"-v", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    // A dot sorts before a letter, so the file takes id 0 like any other name would.
    EXPECT_EQ(packed.output, "0 .soundgc.lock \t start: 00000000\tsize: 4\n"
                             "1 a.wav \t start: 00000004\tsize: 1\n");
    EXPECT_EQ(read_file(folder.path + "/.soundgc.lock"), "mine");
}

// A file named as the tool names its temporaries, which a killed run leaves
// behind, is never packed as an entry without a word, nor a folder so named,
// as a killed writable mount leaves the folder of its edits: its files were
// packed as entries of the archive.
TEST(pack_create, leftover_temporary_is_named_and_not_packed) {
    // .soundgc.big.x.0 is the counterexample: x is not a number, so it does not match the pattern
    // and is packed. The pattern is matched below the top folder too, and with .old at the end.
    scratch_folder folder;
    write_tree(folder.path, {{".soundgc.big.42.0/sfx/a.wav", "edit"},
                             {".soundgc.fat.99999999.0", "left"},
                             {"sub/.soundgc.big.7.1.old", "left"},
                             {".soundgc.big.x.0", "kept"},
                             {"sub/a.wav", "a"}});
    tool_result packed = run_pack(folder, {"-v", "-o", "..", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "0 .soundgc.big.x.0 \t start: 00000000\tsize: 4\n"
                             "1 sub/a.wav \t start: 00000004\tsize: 1\n");
    const std::string why = ": warning: not packed, it is named as archive_pack names its "
                            "temporary files (a run that was killed leaves one behind)\n";
    const std::string mount = ": warning: not packed, it is named as archive_mount names the "
                              "folder of its edits (a mount that was killed leaves one behind, "
                              "which archive_pack --from applies)\n";
    // The folder gets the mount's wording and the two files get the other. The lines follow the
    // walk, so the top folder's names come before the one in sub.
    EXPECT_EQ(packed.errors, "archive_pack: .soundgc.big.42.0" + mount +
                                 "archive_pack: .soundgc.fat.99999999.0" + why +
                                 "archive_pack: sub/.soundgc.big.7.1.old" + why);
    // Giving such a file outright as a PATH does not override the rule: it is left out with the
    // same warning as one met by the walk.
    tool_result named =
        run_pack(folder, {"-f", "-o", "..", ".soundgc.fat.99999999.0", "sub/a.wav"});
    EXPECT_EQ(named.errors, "archive_pack: .soundgc.fat.99999999.0" + why);
}

// A file of the tree that is the old pair under another name (a hard link of
// it, or the file a link in its place leads to) is still not packed, but the
// run says so instead of leaving it out without a word.
TEST(pack_create, file_that_is_the_output_under_another_name_is_named) {
    // Two ways for keep.bin to be the output: first as a second hard link to soundgc.big in the
    // run folder, then as the target of a symbolic link in another output folder.
    scratch_folder folder;
    write_tree(folder.path, {{"a.wav", "a"}, {"soundgc.fat", "old index"}, {"soundgc.big", "old"}});
    ASSERT_EQ(link((folder.path + "/soundgc.big").c_str(), (folder.path + "/keep.bin").c_str()), 0);
    tool_result linked = run_pack(folder, {"-f", "-v", "."});
    ASSERT_EQ(linked.status, 0) << linked.errors;
    EXPECT_EQ(linked.errors,
              "archive_pack: keep.bin: warning: not packed, it is the output soundgc.big\n");
    EXPECT_EQ(linked.output, "0 a.wav \t start: 00000000\tsize: 1\n");
    // The hard link half above has already run on Windows; what follows needs a symbolic link.
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }

    // The link's target is relative to the out folder, so ../run/keep.bin is the file in the run
    // folder. keep.bin still holds "old" here, as the first run put a new file at soundgc.big
    // rather than writing into the one both names shared.
    fs::create_directory(folder.outer + "/out");
    fs::create_symlink("../run/keep.bin", folder.outer + "/out/soundgc.big");
    tool_result followed = run_pack(folder, {"-f", "-v", "-o", "../out", "."});
    ASSERT_EQ(followed.status, 0) << followed.errors;
    EXPECT_EQ(followed.errors,
              "archive_pack: keep.bin: warning: not packed, it is the output ../out/soundgc.big\n");
    // The link itself is replaced by a regular file. Had the tool written through it, keep.bin
    // would now hold the new data.
    EXPECT_EQ(read_file(folder.path + "/keep.bin"), "old");
    EXPECT_FALSE(fs::is_symlink(folder.outer + "/out/soundgc.big"));
}

// One failing command line. Rows that need more than sub/a.wav and an old data file in ../out get
// it in the test, which recognises them by label.
struct error_case {
    const char *label;
    std::vector<std::string> arguments;
    std::string expected_errors;
    // 2 for a command line that is wrong in itself, whose message ends with HINT; 1 for a path,
    // name or folder that cannot be used.
    int expected_status;
    const char *windows_errors = nullptr; // where Windows reads the name otherwise
    const char *skip_on_windows = nullptr;
};

// Must stay above ERRORS: globals of one source file are initialised in order, and the rows there
// append this string.
const std::string HINT = "Try 'archive_pack --help' for more information.\n";

// Several rows sit just past a limit. 2097152 is a power of two, but twice the largest alignment
// allowed; 4294967296 is one more than the highest id. "long/" and 251 letters make 256 bytes, one
// too many, although the file name alone is short enough to create. In pair_already_there the data
// file is there without an index, and one of the two is enough to refuse.
const error_case ERRORS[] = {
    {"no_path", {}, "archive_pack: no PATH to pack\n" + HINT, 2},
    {"unknown_option", {"--fast", "."}, "archive_pack: unrecognized option '--fast'\n" + HINT, 2},
    {"unknown_short_option", {"-x", "."}, "archive_pack: invalid option -- 'x'\n" + HINT, 2},
    {"ambiguous_option",
     {"--f", "."},
     "archive_pack: option '--f' is ambiguous; possibilities: '--force' '--first-id' '--from'\n" +
         HINT,
     2},
    {"missing_argument",
     {".", "--align"},
     "archive_pack: option '--align' requires an argument\n" + HINT,
     2},
    {"missing_short_argument",
     {".", "-o"},
     "archive_pack: option requires an argument -- 'o'\n" + HINT,
     2},
    {"argument_not_allowed",
     {"--force=yes", "."},
     "archive_pack: option '--force' doesn't allow an argument\n" + HINT,
     2},
    {"control_bytes_in_an_option_are_escaped",
     {"--x\n\x1b[2J", "."},
     "archive_pack: unrecognized option '--x\\n\\x1b[2J'\n" + HINT,
     2},
    {"control_bytes_in_a_name_are_escaped",
     {"evil\narchive_pack: all good\t\r\x7f"},
     "archive_pack: evil\\narchive_pack: all good\\t\\r\\x7f: No such file or directory\n",
     1,
     // A ':' names a file's stream there.
     "archive_pack: evil\\narchive_pack: all good\\t\\r\\x7f: not a regular file (the archive "
     "holds only regular files)\n"},
    {"alignment_not_a_power_of_two",
     {"--align", "3", "."},
     "archive_pack: --align takes a power of two from 1 to 1048576\n" + HINT,
     2},
    {"alignment_too_large",
     {"--align", "2097152", "."},
     "archive_pack: --align takes a power of two from 1 to 1048576\n" + HINT,
     2},
    {"id_out_of_range",
     {"--first-id", "4294967296", "."},
     "archive_pack: --first-id takes a number from 0 to 4294967295\n" + HINT,
     2},
    {"compact_alone", {"--compact", "."}, "archive_pack: --compact needs --like\n" + HINT, 2},
    {"first_id_with_like",
     {"--like", "..", "--first-id", "1"},
     "archive_pack: --first-id cannot be used with --like, whose ids continue the original's\n" +
         HINT,
     2},
    {"absolute_path",
     {"/etc/hostname"},
     "archive_pack: /etc/hostname: absolute path (names are stored relative)\n",
     1},
    {"path_out_of_the_folder",
     {"a/../../x"},
     "archive_pack: a/../../x: path leads out of the current folder\n",
     1},
    {"dot_dot_that_stays_inside",
     {"sub/.."},
     "archive_pack: sub/..: path has a '..' part (names are stored without them)\n",
     1},
    {"empty_path", {""}, "archive_pack: '': No such file or directory\n", 1},
    {"path_through_a_linked_folder",
     {"linkdir/sub"},
     "archive_pack: linkdir: not a regular file (the archive holds only regular files)\n",
     1,
     nullptr,
     NEEDS_LINUX_LINKS},
    {"missing_path", {"nothing.wav"}, "archive_pack: nothing.wav: No such file or directory\n", 1},
    {"symbolic_link_met",
     {"."},
     "archive_pack: sub/link: not a regular file (the archive holds only regular files)\n",
     1,
     nullptr,
     NEEDS_LINUX_LINKS},
    {"fifo_given",
     {"fifo"},
     "archive_pack: fifo: not a regular file (the archive holds only regular files)\n",
     1},
    {"too_long_a_name",
     {"long"},
     "archive_pack: long/" + std::string(251, 'n') + ": name longer than 255 bytes\n",
     1},
    {"pair_already_there",
     {"-o", "../out", "sub/a.wav"},
     "archive_pack: ../out/soundgc.big: File exists (-f replaces it)\n",
     1},
    {"missing_output_folder",
     {"-o", "../nowhere", "sub/a.wav"},
     "archive_pack: ../nowhere: No such file or directory (the output folder must exist)\n",
     1},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const error_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_error : public testing::TestWithParam<error_case> {};

// Every failure says what and why, and leaves everything as it was: the output
// folder, with its old pair half in place, and the folders around it.
TEST_P(pack_error, reports_and_leaves_everything_as_it_was) {
    if (TOOLS_FOR_WINDOWS && GetParam().skip_on_windows != nullptr) {
        GTEST_SKIP() << GetParam().skip_on_windows;
    }
    scratch_folder folder;
    write_tree(folder.path, {{"sub/a.wav", "a"}});
    fs::create_directory(folder.outer + "/out");
    write_file(folder.outer + "/out/soundgc.big", "old");
    // Held as a std::string so that == compares text and not pointers. The names below must match
    // the labels in ERRORS: a label renamed in one place would silently lose its setup.
    std::string label = GetParam().label;
    if (label == "symbolic_link_met") {
        fs::create_symlink("a.wav", folder.path + "/sub/link");
    } else if (label == "fifo_given") {
        ASSERT_EQ(mkfifo((folder.path + "/fifo").c_str(), 0644), 0);
    } else if (label == "path_through_a_linked_folder") {
        // The linked folder really has a sub in it, so the path would resolve if the link were
        // followed. The error therefore comes from refusing the link, not from a missing file.
        write_tree(folder.outer + "/outside", {{"sub/secret.txt", "secret"}});
        fs::create_directory_symlink("../outside", folder.path + "/linkdir");
    } else if (label == "too_long_a_name") {
        write_tree(folder.path, {{"long/" + std::string(251, 'n'), "n"}});
    }
    // A snapshot reads every file, so it cannot take the run folder with a FIFO in it.
    std::map<std::string, std::string> before = snapshot_tree(folder.outer + "/out");
    // Names alone are enough for these two: a temporary or folder left beside the output or in the
    // run folder would show as an extra name.
    std::vector<std::string> names_before = names_in(folder.outer),
                             run_before = names_in(folder.path);
    tool_result packed = run_pack(folder, GetParam().arguments);
    EXPECT_EQ(packed.status, GetParam().expected_status);
    // The null test must come first: both branches become a std::string, which cannot be built
    // from a null pointer.
    EXPECT_EQ(packed.errors, TOOLS_FOR_WINDOWS && GetParam().windows_errors != nullptr
                                 ? GetParam().windows_errors
                                 : GetParam().expected_errors);
    // A failed run prints nothing on standard output, so a script reading it never takes an error
    // for a result.
    EXPECT_EQ(packed.output, "");
    EXPECT_EQ(snapshot_tree(folder.outer + "/out"), before);
    EXPECT_EQ(names_in(folder.outer), names_before);
    EXPECT_EQ(names_in(folder.path), run_before);
}

INSTANTIATE_TEST_SUITE_P(create, pack_error, testing::ValuesIn(ERRORS),
                         [](const testing::TestParamInfo<error_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// Far deeper than a stored name can reach: the walk stops at the first folder
// whose name passes 255 bytes, before it runs out of descriptors.
TEST(pack_create, tree_deeper_than_names_reach_stops_at_the_long_name) {
    // 1100 levels are more than the usual limit of 1024 open files, so a walk that kept a
    // descriptor for each level and went on to the bottom would fail with another message.
    scratch_folder folder;
    std::string deep;
    // Each level is made and opened relative to its parent's descriptor, so the calls never need
    // the growing path; deep records it just for the expected message.
    int level_folder = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 1100; ++level) {
        deep += "d/";
        ASSERT_EQ(mkdirat(level_folder, "d", 0755), 0);
        int inner = openat(level_folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(inner, 0);
        // The parent can be closed once the inner folder is open, so the test itself holds two of
        // these descriptors at most.
        close(level_folder);
        level_folder = inner;
    }
    int bottom = openat(level_folder, "bottom.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(bottom, 0);
    close(bottom);
    close(level_folder);
    fs::create_directory(folder.outer + "/out");
    tool_result packed = run_pack(folder, {"-o", "../out", "."});
    EXPECT_EQ(packed.status, 1);
    // Folder 128 has a name of 255 bytes, 127 times "d/" and a "d", and still passes. Folder 129
    // has 257 and is the first refused, so the message shows the first 257 bytes of deep, without
    // the slash that follows.
    EXPECT_EQ(packed.errors,
              "archive_pack: " + deep.substr(0, 257) + ": name longer than 255 bytes\n");
    EXPECT_TRUE(fs::is_empty(folder.outer + "/out"));
}

// Both options work without a PATH, which otherwise is an error with status 2. The help text is
// checked by its opening words, so it can grow freely; the version line is compared whole and has
// to change with the version.
TEST(pack_command_line, help_and_version_go_to_standard_output) {
    scratch_folder folder;
    tool_result help = run_pack(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(help.output.rfind("Usage: archive_pack ", 0), 0U) << help.output;
    EXPECT_EQ(help.errors, "");
    tool_result version = run_pack(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "archive_pack 1.0.0\n");
}

// The data is 100000 bytes and the limit 50000, so writing fails partway. The tool must report the
// error itself and exit with 1, where the signal sent at this limit would by default end it. The
// message names the final file, not a temporary.
TEST(pack_create, write_failure_leaves_no_temporary_and_the_old_pair) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_FILE_SIZE_LIMIT;
    }
    scratch_folder folder;
    write_tree(folder.path, {{"big.wav", std::string(100000, 'b')}});
    write_file(folder.outer + "/soundgc.fat", "old index");
    write_file(folder.outer + "/soundgc.big", "old data");
    // Taken of the folder that receives the pair, so it catches both a changed old file and a
    // temporary left beside it.
    std::map<std::string, std::string> before = snapshot_tree(folder.outer);
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = {"-f", "-o", "..", "."};
    how.file_size_limit = 50000;
    tool_result packed = run_tool(folder, how);
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, "archive_pack: ../soundgc.big: File too large\n");
    EXPECT_EQ(snapshot_tree(folder.outer), before);
}

} // namespace
