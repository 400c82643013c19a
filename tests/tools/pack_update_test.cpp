// archive_pack --like: rebuilding an original pair from the files archive_unpack
// wrote, byte for byte the same when nothing changed, and with only what
// changed rewritten when something did.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct original_case {
    const char *label;
    std::string index;
    std::string data;
    int unpack_status; // archive_unpack stops at a record it refuses
};

const std::string DATA = "0123456789abcdefghijklmnopqrstuvwxyz";

const original_case ORIGINALS[] = {
    {"empty", "", "", 0},
    {"gaps_and_entries_out_of_data_order",
     record_bytes(5, 20, 4, "b.wav") + record_bytes(3, 2, 5, "a.wav"), DATA, 0},
    {"overlapping_and_shared_ranges",
     record_bytes(1, 0, 8, "a") + record_bytes(2, 4, 8, "b") + record_bytes(3, 0, 8, "c"), DATA, 0},
    {"duplicate_names_the_later_wins",
     record_bytes(1, 0, 3, "x.wav") + record_bytes(2, 10, 5, "x.wav") +
         record_bytes(3, 0, 3, "./x.wav"),
     DATA, 0},
    {"reserved_word_and_bytes_after_the_zero",
     raw_record_bytes(7, 1, 3, 0xDEADBEEF, 9, std::string("a.wav\0zzz", 9)) +
         raw_record_bytes(8, 4, 0, 1, 256, "b.wav" + std::string(251, '\0')),
     DATA, 0},
    {"trailing_bytes", record_bytes(1, 0, 2, "a") + "\x01\x02\x03", DATA, 0},
    {"empty_entry_past_the_end", record_bytes(1, 0xFFFFFFF0, 0, "e") + record_bytes(2, 0, 1, "f"),
     DATA, 0},
    {"folders", record_bytes(1, 0, 2, "sfx/a") + record_bytes(2, 2, 2, "sfx/deep/b"), DATA, 0},
    {"unsafe_name_last", record_bytes(1, 0, 2, "a") + record_bytes(2, 2, 2, "../evil"), DATA, 1},
    {"name_of_the_archive_last",
     record_bytes(1, 0, 2, "a") + record_bytes(2, 2, 2, "./soundgc.big"), DATA, 1},
    {"range_past_the_end_of_the_data_last", record_bytes(1, 30, 10, "short"), DATA, 1},
    // Names of no file: kept as the refused ones are, never looked up (the
    // empty name once failed the update).
    {"empty_name_last", record_bytes(1, 0, 2, "a") + raw_record_bytes(2, 2, 2, 0, 0, ""), DATA, 1},
    {"name_of_a_folder_last", record_bytes(1, 0, 2, "s/a") + record_bytes(2, 2, 2, "s/"), DATA, 1},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const original_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_unchanged : public testing::TestWithParam<original_case> {};

// Unpack in the archive's folder, pack back like the original: the same bytes,
// both files.
TEST_P(pack_unchanged, gives_byte_identical_files) {
    scratch_folder folder;
    write_archive(folder, GetParam().index, GetParam().data);
    tool_result unpacked = run_tool(folder);
    ASSERT_EQ(unpacked.status, GetParam().unpack_status) << unpacked.output;
    fs::create_directory(folder.outer + "/out");
    tool_result packed = run_pack(folder, {"-v", "--like", ".", "-o", "../out"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.errors,
              "archive_pack: wrote a new pair in ../out ; . is unchanged (-o . updates it)\n");
    EXPECT_EQ(read_file(folder.outer + "/out/soundgc.fat"), GetParam().index);
    EXPECT_EQ(read_file(folder.outer + "/out/soundgc.big"), GetParam().data);
    if (GetParam().unpack_status == 0) {
        EXPECT_EQ(packed.output, listing_only(unpacked.output));
    }
    // In place, nothing is appended either.
    tool_result in_place = run_pack(folder, {"-f", "--like", "."});
    ASSERT_EQ(in_place.status, 0) << in_place.errors;
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), GetParam().index);
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(update, pack_unchanged, testing::ValuesIn(ORIGINALS),
                         [](const testing::TestParamInfo<original_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

TEST(pack_update, archive_it_made_itself_comes_back_identical) {
    scratch_folder folder;
    write_tree(folder.path, {{"a.wav", "aa"}, {"s/b.wav", "b"}, {"s/c.wav", "aa"}});
    ASSERT_EQ(run_pack(folder, {"--align", "16", "-o", "..", "."}).status, 0);
    fs::create_directory(folder.outer + "/again");
    tool_result packed = run_pack(folder, {"--like", "..", "-o", "../again"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(read_file(folder.outer + "/again/soundgc.fat"),
              read_file(folder.outer + "/soundgc.fat"));
    EXPECT_EQ(read_file(folder.outer + "/again/soundgc.big"),
              read_file(folder.outer + "/soundgc.big"));
}

// An original with entries at multiples of 16: a, b, and c and d sharing one range.
const std::string EDIT_INDEX = record_bytes(1, 0, 8, "a.wav") + record_bytes(2, 16, 8, "b.wav") +
                               record_bytes(3, 32, 8, "c.wav") + record_bytes(4, 32, 8, "d.wav");
const std::string EDIT_DATA = "AAAAAAAA--------BBBBBBBB--------CCCCCCCC";

struct edit_case {
    const char *label;
    file_tree edits;
    std::string expected_listing; // of an update into another folder
    std::string expected_data;
    std::string in_place_listing = {}; // in place: changed entries are appended; empty: the same
    std::string in_place_data = {};
};

const edit_case EDITS[] = {
    {"smaller_is_written_in_place",
     {{"a.wav", "xyz"}},
     "1 a.wav \t start: 00000000\tsize: 3\n"
     "2 b.wav \t start: 00000010\tsize: 8\n"
     "3 c.wav \t start: 00000020\tsize: 8\n"
     "4 d.wav \t start: 00000020\tsize: 8\n",
     "xyzAAAAA--------BBBBBBBB--------CCCCCCCC",
     "1 a.wav \t start: 00000030\tsize: 3\n"
     "2 b.wav \t start: 00000010\tsize: 8\n"
     "3 c.wav \t start: 00000020\tsize: 8\n"
     "4 d.wav \t start: 00000020\tsize: 8\n",
     EDIT_DATA + std::string(8, '\0') + "xyz"},
    {"larger_is_appended_at_the_kept_alignment",
     {{"b.wav", "123456789"}},
     "1 a.wav \t start: 00000000\tsize: 8\n"
     "2 b.wav \t start: 00000030\tsize: 9\n"
     "3 c.wav \t start: 00000020\tsize: 8\n"
     "4 d.wav \t start: 00000020\tsize: 8\n",
     EDIT_DATA + std::string(8, '\0') + "123456789"},
    {"shared_range_is_appended_and_the_other_keeps_its_bytes",
     {{"c.wav", "cc"}},
     "1 a.wav \t start: 00000000\tsize: 8\n"
     "2 b.wav \t start: 00000010\tsize: 8\n"
     "3 c.wav \t start: 00000030\tsize: 2\n"
     "4 d.wav \t start: 00000020\tsize: 8\n",
     EDIT_DATA + std::string(8, '\0') + "cc"},
    {"emptied_file_keeps_its_start",
     {{"b.wav", ""}},
     "1 a.wav \t start: 00000000\tsize: 8\n"
     "2 b.wav \t start: 00000010\tsize: 0\n"
     "3 c.wav \t start: 00000020\tsize: 8\n"
     "4 d.wav \t start: 00000020\tsize: 8\n",
     EDIT_DATA},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const edit_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_edit : public testing::TestWithParam<edit_case> {};

// The new pair lists and holds exactly what the rules say, and unpacks to the
// edited tree.
// The new pair lists and holds exactly what the rules say, and unpacks to the
// edited tree: written into another folder, and in place, where the data file
// stays the same file, its old bytes untouched, and only grows.
TEST_P(pack_edit, rewrites_only_what_changed) {
    const edit_case &tested = GetParam();
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "into another folder");
        scratch_folder folder;
        write_archive(folder, EDIT_INDEX, EDIT_DATA);
        ASSERT_EQ(run_tool(folder).status, 0);
        write_tree(folder.path, tested.edits);
        std::string out = in_place ? folder.path : folder.outer + "/out";
        fs::create_directories(out);
        struct stat before {};
        ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &before), 0);
        tool_result packed = run_pack(folder, {"-v", "-f", "--like", ".", "-o", out});
        ASSERT_EQ(packed.status, 0) << packed.errors;
        bool appended = in_place && !tested.in_place_listing.empty();
        EXPECT_EQ(packed.output, appended ? tested.in_place_listing : tested.expected_listing);
        std::string data = read_file(out + "/soundgc.big");
        EXPECT_EQ(data, appended ? tested.in_place_data : tested.expected_data);
        if (in_place) {
            struct stat after {};
            ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(data.substr(0, EDIT_DATA.size()), EDIT_DATA);
        }
        file_tree edited = files_of(folder.path);
        file_tree unpacked;
        EXPECT_EQ(unpack_pair(folder, out, unpacked).status, 0);
        EXPECT_EQ(unpacked, edited);
    }
}

INSTANTIATE_TEST_SUITE_P(update, pack_edit, testing::ValuesIn(EDITS),
                         [](const testing::TestParamInfo<edit_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

TEST(pack_update, only_the_last_record_of_a_file_takes_it) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "x") + record_bytes(2, 3, 3, "x"), "abcdef");
    ASSERT_EQ(run_tool(folder).status, 0);
    write_file(folder.path + "/x", "XY");
    tool_result packed = run_pack(folder, {"-v", "--like", ".", "-o", ".."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "1 x \t start: 00000000\tsize: 3\n2 x \t start: 00000003\tsize: 2\n");
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"), "abcXYf");
}

TEST(pack_update, compact_lays_the_data_out_anew) {
    scratch_folder folder;
    write_archive(folder, EDIT_INDEX, EDIT_DATA);
    ASSERT_EQ(run_tool(folder).status, 0);
    write_file(folder.path + "/a.wav", "BBBBBBBB"); // now the same bytes as b.wav
    tool_result packed =
        run_pack(folder, {"-v", "--compact", "--align", "1", "--like", ".", "-o", ".."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "1 a.wav \t start: 00000000\tsize: 8\n"
                             "2 b.wav \t start: 00000000\tsize: 8\n"
                             "3 c.wav \t start: 00000008\tsize: 8\n"
                             "4 d.wav \t start: 00000008\tsize: 8\n");
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"), "BBBBBBBBCCCCCCCC");
}

TEST(pack_update, compact_keeps_the_original_alignment) {
    scratch_folder folder;
    write_archive(folder, EDIT_INDEX, EDIT_DATA);
    ASSERT_EQ(run_tool(folder).status, 0);
    write_file(folder.path + "/a.wav", "a");
    tool_result packed = run_pack(folder, {"-v", "--compact", "--like", ".", "-o", ".."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"),
              "a" + std::string(15, '\0') + "BBBBBBBB" + std::string(8, '\0') + "CCCCCCCC");
}

TEST(pack_update, paths_add_entries_after_the_original) {
    scratch_folder folder;
    write_archive(folder, record_bytes(9, 0, 2, "a") + record_bytes(4, 2, 2, "s/b"), "aabb");
    ASSERT_EQ(run_tool(folder).status, 0);
    write_tree(folder.path, {{"s/new", "nn"}, {"top", "t"}});
    tool_result packed = run_pack(folder, {"-v", "--like", ".", "-o", "..", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "9 a \t start: 00000000\tsize: 2\n"
                             "4 s/b \t start: 00000002\tsize: 2\n"
                             "10 top \t start: 00000004\tsize: 1\n"
                             "11 s/new \t start: 00000006\tsize: 2\n");
    EXPECT_EQ(read_file(folder.outer + "/soundgc.big"), std::string("aabbt\0nn", 8));
}

// A folder that the original's records give a file of its own draws no
// warning when PATHs add files under it.
TEST(pack_update, added_files_under_an_original_folder_need_no_warning) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "s/b"), "bb");
    ASSERT_EQ(run_tool(folder).status, 0);
    write_tree(folder.path, {{"s/x/new", "nn"}});
    tool_result packed = run_pack(folder, {"-v", "--like", ".", "-o", "..", "s/x/new"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.errors,
              "archive_pack: wrote a new pair in .. ; . is unchanged (-o . updates it)\n");
    EXPECT_EQ(packed.output, "1 s/b \t start: 00000000\tsize: 2\n"
                             "2 s/x/new \t start: 00001000\tsize: 2\n");
}

// Added PATHs never lead through a symbolic link, as in create.
TEST(pack_update, added_path_through_a_linked_folder_is_refused) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a"), "aa");
    ASSERT_EQ(run_tool(folder).status, 0);
    write_tree(folder.outer + "/outside", {{"sub/secret.txt", "secret"}});
    fs::create_directory_symlink("../outside", folder.path + "/linkdir");
    fs::create_directory(folder.outer + "/out");
    tool_result packed = run_pack(folder, {"--like", ".", "-o", "../out", "linkdir/sub"});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors,
              "archive_pack: linkdir: not a regular file (the archive holds only regular files)\n");
    EXPECT_TRUE(fs::is_empty(folder.outer + "/out"));
}

struct update_error_case {
    const char *label;
    std::string index; // of the original in ../orig; its files are made here by hand
    file_tree files;
    std::string expected_errors;
};

const update_error_case UPDATE_ERRORS[] = {
    {"index_cut_inside_a_record",
     record_bytes(1, 0, 1, "a") + word_bytes(2) + word_bytes(0),
     {{"a", "0"}},
     "archive_pack: ../orig/soundgc.fat: unexpected end of soundgc.fat\n"},
    {"name_length_above_256",
     record_bytes(1, 0, 1, "a") + raw_record_bytes(2, 0, 1, 0, 257, ""),
     {{"a", "0"}},
     "archive_pack: ../orig/soundgc.fat: name too long in soundgc.fat\n"},
    {"missing_file",
     record_bytes(1, 0, 1, "a") + record_bytes(2, 1, 1, "gone.wav"),
     {{"a", "0"}},
     "archive_pack: gone.wav: No such file or directory (to drop it from the archive, give "
     "--delete NAME, or -A to pack the tree as it stands)\n"},
    // Names that are also folders, as archive_unpack leaves them: one of the
    // two records has no file, which the message did not say how to drop.
    {"name_that_is_a_folder_here",
     record_bytes(1, 0, 1, "s") + record_bytes(2, 1, 1, "s/b"),
     {{"s/b", "1"}},
     "archive_pack: s: Is a directory (to drop it from the archive, give --delete NAME)\n"},
    {"name_under_a_file_here",
     record_bytes(1, 0, 1, "s") + record_bytes(2, 1, 1, "s/b"),
     {{"s", "0"}},
     "archive_pack: s/b: Not a directory (to drop it from the archive, give --delete NAME)\n"},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const update_error_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_update_error : public testing::TestWithParam<update_error_case> {};

TEST_P(pack_update_error, reports_and_writes_nothing) {
    scratch_folder folder;
    write_tree(folder.outer + "/orig", {{"soundgc.fat", GetParam().index}, {"soundgc.big", "01"}});
    write_tree(folder.path, GetParam().files);
    fs::create_directory(folder.outer + "/out");
    write_file(folder.outer + "/out/soundgc.fat", "old");
    std::map<std::string, std::string> before = snapshot_tree(folder.outer);
    tool_result packed = run_pack(folder, {"-f", "--like", "../orig", "-o", "../out"});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, GetParam().expected_errors);
    EXPECT_EQ(snapshot_tree(folder.outer), before);
}

INSTANTIATE_TEST_SUITE_P(update, pack_update_error, testing::ValuesIn(UPDATE_ERRORS),
                         [](const testing::TestParamInfo<update_error_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// A FIFO in place of either file of the original is refused, not waited on.
TEST(pack_update, fifo_as_an_original_file_is_refused) {
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        SCOPED_TRACE(name);
        scratch_folder folder;
        write_tree(folder.outer + "/orig",
                   {{"soundgc.fat", record_bytes(1, 0, 1, "a")}, {"soundgc.big", "0"}});
        fs::remove(folder.outer + "/orig/" + name);
        ASSERT_EQ(mkfifo((folder.outer + "/orig/" + name).c_str(), 0644), 0);
        write_tree(folder.path, {{"a", "0"}});
        fs::create_directory(folder.outer + "/out");
        tool_result packed = run_pack(folder, {"--like", "../orig", "-o", "../out"});
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(packed.errors, "archive_pack: ../orig/" + std::string(name) +
                                     ": not a regular file (the archive holds only regular "
                                     "files)\n");
        EXPECT_TRUE(fs::is_empty(folder.outer + "/out"));
    }
}

TEST(pack_update, original_folder_needs_force_to_be_replaced) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a"), "aa");
    ASSERT_EQ(run_tool(folder).status, 0);
    tool_result refused = run_pack(folder, {"--like", "."});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "archive_pack: soundgc.fat: File exists (-f replaces it)\n");
    write_file(folder.path + "/a", "AAA");
    tool_result packed = run_pack(folder, {"-f", "--like", "."});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    // Every non-empty start is 0, which any power of two divides: a page it is.
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), "aa" + std::string(4094, '\0') + "AAA");
    EXPECT_EQ(snapshot_tree(folder.path).size(), 3U); // no temporary left
}

} // namespace

namespace {

// A record whose range runs past the end of the data must never take the bytes
// of an entry written after it: new bytes go past the end of every range.
struct past_the_end_case {
    const char *label;
    std::vector<std::string> arguments;
    file_tree changes;
    std::string expected_listing;
};

const past_the_end_case PAST_THE_END[] = {
    {"edited_entry",
     {"-v", "--like", ".", "-o", "../out"},
     {{"b.wav", std::string(300, 'B')}},
     "1 b.wav \t start: 00000260\tsize: 300\n"
     "2 a.wav \t start: 00000190\tsize: 200\n"},
    {"added_path",
     {"-v", "--like", ".", "-o", "../out", "c.wav"},
     {{"c.wav", std::string(300, 'C')}},
     "1 b.wav \t start: 00000000\tsize: 10\n"
     "2 a.wav \t start: 00000190\tsize: 200\n"
     "3 c.wav \t start: 00000260\tsize: 300\n"},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const past_the_end_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_past_the_end : public testing::TestWithParam<past_the_end_case> {};

TEST_P(pack_past_the_end, new_bytes_go_after_every_range) {
    scratch_folder folder;
    std::string data(500, '\0');
    for (std::size_t at = 0; at < data.size(); ++at) {
        data[at] = static_cast<char>('a' + at % 26);
    }
    write_archive(folder, record_bytes(1, 0, 10, "b.wav") + record_bytes(2, 400, 200, "a.wav"),
                  data);
    ASSERT_EQ(run_tool(folder).status, 1); // a.wav runs past the end of the data
    write_tree(folder.path, GetParam().changes);
    fs::create_directory(folder.outer + "/out");
    tool_result packed = run_pack(folder, GetParam().arguments);
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, GetParam().expected_listing);
    std::string new_data = read_file(folder.outer + "/out/soundgc.big");
    // a.wav's range holds its own bytes and, past the old end, zeros: nothing of the new entry.
    EXPECT_EQ(new_data.substr(400, 200), data.substr(400) + std::string(100, '\0'));
    EXPECT_EQ(new_data.substr(0, 500), data);
}

INSTANTIATE_TEST_SUITE_P(update, pack_past_the_end, testing::ValuesIn(PAST_THE_END),
                         [](const testing::TestParamInfo<past_the_end_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

} // namespace

namespace {

// An update in place appends to the original data file only where that can
// change neither what the old pair means nor another file; otherwise it
// copies the data file as an update into another folder does, and the old
// file is left as it was under any other name it has.
struct copy_instead_case {
    const char *label;
    std::string index;
    std::vector<std::string> extra_arguments;
    bool hard_link;
};

const copy_instead_case COPY_INSTEAD[] = {
    {"data_file_with_another_name", EDIT_INDEX, {}, true},
    {"record_past_the_end_of_the_data", EDIT_INDEX + record_bytes(5, 38, 10, "e.wav"), {}, false},
    {"compact", EDIT_INDEX, {"--compact"}, false},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const copy_instead_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_copy_instead : public testing::TestWithParam<copy_instead_case> {};

TEST_P(pack_copy_instead, of_appending_in_place) {
    scratch_folder folder;
    write_archive(folder, GetParam().index, EDIT_DATA);
    (void)run_tool(folder); // the record past the end stops archive_unpack there
    write_file(folder.path + "/b.wav", "larger than it was");
    if (GetParam().hard_link) {
        ASSERT_EQ(link((folder.path + "/soundgc.big").c_str(), (folder.path + "/keep.big").c_str()),
                  0);
    }
    struct stat before {};
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &before), 0);
    std::vector<std::string> arguments = {"-f", "--like", "."};
    arguments.insert(arguments.end(), GetParam().extra_arguments.begin(),
                     GetParam().extra_arguments.end());
    tool_result packed = run_pack(folder, arguments);
    ASSERT_EQ(packed.status, 0) << packed.errors;
    struct stat after {};
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    if (GetParam().hard_link) {
        EXPECT_EQ(read_file(folder.path + "/keep.big"), EDIT_DATA);
    }
    file_tree unpacked;
    (void)unpack_pair(folder, folder.path, unpacked);
    EXPECT_EQ(unpacked["b.wav"], "larger than it was");
}

INSTANTIATE_TEST_SUITE_P(update, pack_copy_instead, testing::ValuesIn(COPY_INSTEAD),
                         [](const testing::TestParamInfo<copy_instead_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

} // namespace

namespace {

// An update in place always appends; near 4 GiB it cannot, and then copies,
// which writes a changed entry over its old range where it fits, and says
// so. A change that fits nowhere below 4 GiB fails with a word of --compact.
struct near_4_gib_case {
    const char *label;
    std::string new_b;
    int status;
    std::string errors;
};

const near_4_gib_case NEAR_4_GIB[] = {
    {"same_size_edit_is_copied_over_its_range", "BBBB", 0,
     "archive_pack: soundgc.big: warning: appended in place it would pass 4 GiB, so it is "
     "copied instead, changed entries over their old bytes where they fit\n"},
    {"larger_edit_cannot_fit", "BBBBBBBB", 1,
     "archive_pack: b.wav: would start past 4 GiB, which the index cannot hold (--compact lays "
     "the data out anew, without the bytes no record holds)\n"},
};

void PrintTo(const near_4_gib_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_near_4_gib : public testing::TestWithParam<near_4_gib_case> {};

TEST_P(pack_near_4_gib, in_place_falls_back_to_the_copy) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the Windows tools would copy 4 GiB of holes as zeros";
    }
    const near_4_gib_case &tested = GetParam();
    scratch_folder folder;
    constexpr off_t FAR = 0xFFFFFFF0;
    int data = open((folder.path + "/soundgc.big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(data, 0);
    ASSERT_EQ(pwrite(data, "bbbb", 4, 0), 4);
    ASSERT_EQ(pwrite(data, "aaaa", 4, FAR), 4);
    ASSERT_EQ(close(data), 0);
    std::string index = record_bytes(1, 0xFFFFFFF0, 4, "a.wav") + record_bytes(2, 0, 4, "b.wav");
    write_file(folder.path + "/soundgc.fat", index);
    write_tree(folder.path, {{"a.wav", "aaaa"}, {"b.wav", tested.new_b}});
    tool_result packed = run_pack(folder, {"-f", "--like", "."});
    EXPECT_EQ(packed.status, tested.status);
    EXPECT_EQ(packed.errors, tested.errors);
    struct stat written {};
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &written), 0);
    EXPECT_EQ(written.st_size, FAR + 4);
    EXPECT_LT(written.st_blocks * 512, 1 << 20) << "the holes were filled in";
    int check = open((folder.path + "/soundgc.big").c_str(), O_RDONLY);
    char first[4] = {};
    EXPECT_EQ(pread(check, first, 4, 0), 4);
    EXPECT_EQ(close(check), 0);
    EXPECT_EQ(std::string(first, 4), tested.status == 0 ? tested.new_b : "bbbb");
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), index); // the same records, still
}

INSTANTIATE_TEST_SUITE_P(update, pack_near_4_gib, testing::ValuesIn(NEAR_4_GIB),
                         [](const testing::TestParamInfo<near_4_gib_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

} // namespace
