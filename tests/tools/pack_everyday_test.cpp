// archive_pack for everyday modding: deleting entries, excluding files, a dry
// run, the files an update leaves out said aloud, nothing to pack, working in
// another folder, and the messages that say what to do; each run's output,
// errors, status and the pair it leaves compared exactly.
#include "archive_fixture.h"
#include "pack_fixture.h"
#include "test_seeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder holding GAME_TREE and the pair made of it, as after archive_unpack.
void make_unpacked(const scratch_folder &folder) {
    write_tree(folder.path, GAME_TREE);
    ASSERT_EQ(run_pack(folder, {"-o", ".", "."}).status, 0);
}

// The entries the pair in folder holds, by name.
file_tree entries_of(const scratch_folder &folder) {
    file_tree unpacked;
    EXPECT_EQ(unpack_pair(folder, folder.path, unpacked).status, 0);
    return unpacked;
}

file_tree without(file_tree tree, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        tree.erase(name);
    }
    return tree;
}

struct update_case {
    const char *label;
    std::vector<std::string> removed; // from the tree, before the run
    file_tree written;                // into the tree, before the run
    std::vector<std::string> arguments;
    std::string expected_output;
    std::string expected_errors;
    int expected_status;
    file_tree expected_entries; // what the pair holds afterwards
};

const update_case UPDATES[] = {
    {"delete_one_entry",
     {"sfx/b.wav"},
     {},
     {"-f", "--like", ".", "--delete", "sfx/b.wav"},
     "",
     "",
     0,
     without(GAME_TREE, {"sfx/b.wav"})},
    {"delete_a_folder_by_its_name",
     {},
     {},
     {"-f", "--like", ".", "--delete", "sfx"},
     "",
     "",
     0,
     without(GAME_TREE, {"sfx/a.wav", "sfx/b.wav", "sfx/ui/click.wav"})},
    {"delete_by_a_pattern",
     {},
     {},
     {"-f", "--like", ".", "--delete", "sfx/ui/*.wav", "--delete", "*/theme.*"},
     "",
     "",
     0,
     without(GAME_TREE, {"music/theme.ogg", "sfx/ui/click.wav"})},
    {"deleting_what_a_folder_holds_of_its_own_is_said",
     {},
     {},
     {"-f", "--like", ".", "--delete", "sfx/*.wav"},
     "",
     "archive_pack: warning: 1 folder holds no file of its own, sfx: archive_unpack without "
     "arguments cannot recreate it in an empty folder, as it makes one level; any option (-q, "
     "-C DIR) makes every level\n",
     0,
     {}},
    {"delete_what_is_not_there",
     {},
     {},
     {"-f", "--like", ".", "--delete", "sfx/a.wav", "--delete", "nothere.wav"},
     "",
     "archive_pack: nothere.wav: not in the archive, so nothing is deleted\n",
     1,
     GAME_TREE},
    // An empty --delete picks only a record of an empty name (once refused
    // as no pattern); where none is, it is named as given.
    {"delete_an_empty_name_not_there",
     {},
     {},
     {"-f", "--like", ".", "--delete", ""},
     "",
     "archive_pack: --delete '': not in the archive, so nothing is deleted\n",
     1,
     GAME_TREE},
    {"missing_file_says_how_to_delete_it",
     {"sfx/b.wav"},
     {},
     {"-f", "--like", "."},
     "",
     "archive_pack: sfx/b.wav: No such file or directory (to drop it from the archive, give "
     "--delete NAME, or -A to pack the tree as it stands)\n",
     1,
     GAME_TREE},
    // Each run named only the first missing file: one more run for each.
    {"missing_files_are_named_at_once",
     {"music/theme.ogg", "sfx/b.wav"},
     {},
     {"-f", "--like", "."},
     "",
     "archive_pack: music/theme.ogg, sfx/b.wav: No such file or directory (to drop them from the "
     "archive, give --delete NAME for each, or -A to pack the tree as it stands)\n",
     1,
     GAME_TREE},
    {"all_packs_the_tree_as_it_stands",
     {"music/theme.ogg", "sfx/b.wav"},
     {{"sfx/new.wav", "new"}, {"voice/hello.wav", "hello"}, {"sfx/a.wav", "AAAA"}},
     {"-f", "-A", "--like", "."},
     "",
     "",
     0,
     {{"readme.txt", "read me"},
      {"sfx/a.wav", "AAAA"},
      {"sfx/ui/click.wav", "click"},
      {"sfx/new.wav", "new"},
      {"voice/hello.wav", "hello"}}},
    {"all_leaves_out_the_excluded",
     {},
     {{"sfx/a.wav~", "old"}, {"notes/x.txt", "n"}, {"sfx/ui/new.wav", "new"}},
     {"-f", "--all", "--like", ".", "--exclude", "*~", "--exclude", "notes"},
     "",
     "",
     0,
     [] {
         file_tree tree = GAME_TREE;
         tree["sfx/ui/new.wav"] = "new";
         return tree;
     }()},
    {"all_adds_no_file_named_as_a_pair_file",
     {},
     {{"backup/soundgc.fat", "index"}, {"backup/soundgc.big", "data"}, {"n.wav", "n"}},
     {"-f", "-A", "--like", "."},
     "",
     "",
     0,
     [] {
         file_tree tree = GAME_TREE;
         tree["n.wav"] = "n";
         return tree;
     }()},
    // A killed writable mount's folder of edits beside the pair, at any
    // depth: its files were added as entries of the archive.
    {"all_adds_nothing_of_a_mounts_folder_of_edits",
     {},
     {{".soundgc.big.42.0/sfx/a.wav", "edit"}, {"sfx/.soundgc.big.7.1/m", "m"}, {"n.wav", "n"}},
     {"-f", "-A", "--like", "."},
     "",
     "archive_pack: .soundgc.big.42.0: warning: not packed, it is named as archive_mount names "
     "the folder of its edits (a mount that was killed leaves one behind, which archive_pack "
     "--from applies)\n"
     "archive_pack: sfx/.soundgc.big.7.1: warning: not packed, it is named as archive_mount "
     "names the folder of its edits (a mount that was killed leaves one behind, which "
     "archive_pack --from applies)\n",
     0,
     [] {
         file_tree tree = GAME_TREE;
         tree["n.wav"] = "n";
         return tree;
     }()},
    {"all_dry_run_says_what_it_adds_and_deletes",
     {"sfx/b.wav"},
     {{"z.wav", "z"}, {"new/n.wav", "n"}},
     {"-n", "-f", "-A", "--like", "."},
     "added z.wav\nadded new/n.wav\ndeleted sfx/b.wav\n"
     "0 changed, 2 added, 1 deleted: 192 bytes would be written, in place\n",
     "",
     0,
     GAME_TREE},
    {"all_needs_like",
     {},
     {},
     {"-A", "."},
     "",
     "archive_pack: -A needs --like or --diff\n" + PACK_USAGE_HINT,
     2,
     GAME_TREE},
    // The compacted dry run skipped the comparison and counted no change.
    {"compacted_dry_run_counts_the_changes",
     {},
     {{"sfx/a.wav", "AAAAAAAA"}},
     {"-n", "-f", "--like", ".", "--compact"},
     "changed sfx/a.wav\n"
     "1 changed, 0 added, 0 deleted: 193 bytes would be written, into a new data file, at the "
     "most\n",
     "",
     0,
     GAME_TREE},
    // In the wrong folder it said only "soundgc.fat: No such file or directory".
    {"no_pair_here_says_where_to_run",
     {},
     {},
     {"-f", "-C", "sfx", "--like", "."},
     "",
     "archive_pack: soundgc.fat: No such file or directory (run it in the archive's folder, or "
     "give --like DIR)\n",
     1,
     GAME_TREE},
    {"no_pair_there_says_what_to_give",
     {},
     {},
     {"-f", "--like", "sfx"},
     "",
     "archive_pack: sfx/soundgc.fat: No such file or directory (give --like or --diff the "
     "archive's folder)\n",
     1,
     GAME_TREE},
    {"files_left_out_are_said",
     {},
     {{"sfx/new.wav", "new"}, {"notes.txt", "n"}},
     {"-f", "--like", "."},
     "",
     "archive_pack: 2 files: warning: not in the archive, and not added: notes.txt, sfx/new.wav "
     "(give them as PATHs to add them)\n",
     0,
     GAME_TREE},
    // A mount's folder of edits is no file left out: its files were named.
    {"files_left_out_are_none_of_a_mounts_folder_of_edits",
     {},
     {{".soundgc.big.42.0/sfx/a.wav", "edit"}, {"notes.txt", "n"}},
     {"-f", "--like", "."},
     "",
     "archive_pack: 1 file: warning: not in the archive, and not added: notes.txt (give them as "
     "PATHs to add them)\n",
     0,
     GAME_TREE},
    {"excluded_files_are_not_said",
     {},
     {{"sfx/a.wav~", "old"}, {"notes/x.txt", "n"}},
     {"-f", "--like", ".", "--exclude", "*~", "--exclude", "notes"},
     "",
     "",
     0,
     GAME_TREE},
    {"added_files_but_the_excluded",
     {},
     {{"new/n.wav", "n"}, {"new/n.wav~", "old"}, {"new/tmp/t.wav", "t"}},
     {"-f", "--like", ".", "--exclude", "*~", "--exclude", "new/tmp", "new"},
     "",
     "",
     0,
     [] {
         file_tree tree = GAME_TREE;
         tree["new/n.wav"] = "n";
         return tree;
     }()},
    {"dry_run_says_what_would_change",
     {"sfx/b.wav"},
     {{"sfx/a.wav", "AAAAAAAA"}, {"added.wav", "added"}},
     {"-n", "-f", "--like", ".", "--delete", "sfx/b.wav", "added.wav"},
     "changed sfx/a.wav\nadded added.wav\ndeleted sfx/b.wav\n"
     "1 changed, 1 added, 1 deleted: 177 bytes would be written, in place\n",
     "",
     0,
     GAME_TREE},
};

void PrintTo(const update_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_everyday : public testing::TestWithParam<update_case> {};

TEST_P(pack_everyday, updates_as_asked) {
    const update_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    pair_bytes before = read_pair(folder.path);
    for (const std::string &name : tested.removed) {
        fs::remove(folder.path + "/" + name);
    }
    write_tree(folder.path, tested.written);
    tool_result packed = run_pack(folder, tested.arguments);
    EXPECT_EQ(packed.output, tested.expected_output);
    EXPECT_EQ(packed.errors, tested.expected_errors);
    EXPECT_EQ(packed.status, tested.expected_status);
    if (tested.expected_status != 0 || tested.expected_output.rfind("changed", 0) == 0) {
        EXPECT_TRUE(read_pair(folder.path) == before) << "the pair changed";
    }
    if (!tested.expected_entries.empty()) {
        EXPECT_EQ(entries_of(folder), tested.expected_entries);
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(folder.path)) {
        std::string name = entry.path().filename().string();
        bool written =
            std::any_of(tested.written.begin(), tested.written.end(),
                        [&](const auto &file) { return file.first.rfind(name + "/", 0) == 0; });
        EXPECT_TRUE(name[0] != '.' || written) << "left: " << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(update, pack_everyday, testing::ValuesIn(UPDATES),
                         [](const testing::TestParamInfo<update_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// The records that --delete leaves in keep every field, and in place their
// bytes stay where they were.
TEST(pack_everyday, deleting_keeps_the_other_records_as_they_were) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    pair_bytes before = read_pair(folder.path);
    tool_result packed = run_pack(folder, {"-f", "-v", "--like", ".", "--delete", "sfx/a.wav"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "0 readme.txt \t start: 00000000\tsize: 7\n"
                             "1 music/theme.ogg \t start: 00000007\tsize: 5\n"
                             "3 sfx/b.wav \t start: 00000010\tsize: 4\n"
                             "4 sfx/ui/click.wav \t start: 00000014\tsize: 5\n");
    EXPECT_EQ(read_pair(folder.path).data, before.data);
}

// --delete keeps the original's alignment: the records it drops count too,
// so that dropping the only entry at an odd start does not move what is
// appended to a page.
TEST(pack_everyday, deleting_keeps_the_original_alignment) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 4096, "a.wav") + record_bytes(2, 4098, 2, "odd.wav"),
                  std::string(4100, 'x'));
    write_tree(folder.path, {{"a.wav", "changed"}});
    tool_result packed = run_pack(folder, {"-f", "-v", "--like", ".", "--delete", "odd.wav"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    EXPECT_EQ(packed.output, "1 a.wav \t start: 00001004\tsize: 7\n");
}

struct create_case {
    const char *label;
    file_tree tree;
    std::vector<std::string> arguments;
    std::string expected_output;
    std::string expected_errors;
    int expected_status;
    file_tree expected_entries; // nothing when no pair may be written
};

const create_case CREATES[] = {
    {"excluded_files_and_folders",
     {{"a.wav", "a"}, {"a.wav~", "old"}, {"tmp/x.wav", "x"}, {"sfx/tmp/y.wav", "y"}},
     {"--exclude", "*~", "--exclude", "tmp", "."},
     "",
     "",
     0,
     {{"a.wav", "a"}}},
    {"excluded_by_a_whole_name",
     {{"a.wav", "a"}, {"tmp/x.wav", "x"}, {"sfx/tmp/y.wav", "y"}},
     {"--exclude", "sfx/tmp", "."},
     "",
     "",
     0,
     {{"a.wav", "a"}, {"tmp/x.wav", "x"}}},
    {"empty_folder", {}, {"."}, "", "archive_pack: nothing to pack\n", 1, {}},
    {"everything_excluded",
     {{"a.wav~", "old"}},
     {"--exclude", "*~", "."},
     "",
     "archive_pack: nothing to pack\n",
     1,
     {}},
    {"dry_run",
     {{"a.wav", "aaa"}, {"sfx/b.wav", "bb"}},
     {"--dry-run", "."},
     "added a.wav\nadded sfx/b.wav\n"
     "0 changed, 2 added, 0 deleted: 61 bytes would be written, into a new pair, at the most\n",
     "",
     0,
     {}},
    {"delete_without_like",
     {{"a.wav", "a"}},
     {"--delete", "a.wav", "."},
     "",
     "archive_pack: --delete needs --like\n" + PACK_USAGE_HINT,
     2,
     {}},
    {"empty_exclude",
     {{"a.wav", "a"}},
     {"--exclude", "", "."},
     "",
     "archive_pack: --exclude takes a pattern\n" + PACK_USAGE_HINT,
     2,
     {}},
};

void PrintTo(const create_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_creating : public testing::TestWithParam<create_case> {};

TEST_P(pack_creating, stores_what_is_asked) {
    const create_case &tested = GetParam();
    scratch_folder folder;
    write_tree(folder.path, tested.tree);
    fs::create_directories(folder.path);
    std::vector<std::string> arguments = {"-o", ".."};
    arguments.insert(arguments.end(), tested.arguments.begin(), tested.arguments.end());
    tool_result packed = run_pack(folder, arguments);
    EXPECT_EQ(packed.output, tested.expected_output);
    EXPECT_EQ(packed.errors, tested.expected_errors);
    EXPECT_EQ(packed.status, tested.expected_status);
    bool written = fs::exists(folder.outer + "/soundgc.fat");
    EXPECT_EQ(written, !tested.expected_entries.empty());
    if (written) {
        file_tree unpacked;
        (void)unpack_pair(folder, folder.outer, unpacked);
        EXPECT_EQ(unpacked, tested.expected_entries);
    }
}

INSTANTIATE_TEST_SUITE_P(create, pack_creating, testing::ValuesIn(CREATES),
                         [](const testing::TestParamInfo<create_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// -C works in another folder, where the names and the output folder are
// read from; run from elsewhere without it, the run says where files are
// read from.
TEST(pack_everyday, working_in_another_folder) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    write_file(folder.path + "/sfx/a.wav", "changed");
    tool_run elsewhere;
    elsewhere.program = ARCHIVE_PACK_PATH;
    elsewhere.in_folder = folder.outer;
    elsewhere.arguments = {"-f", "--like", "run"};
    tool_result lost = run_tool(folder, elsewhere);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.errors, "archive_pack: readme.txt: No such file or directory (files are read "
                           "from the current folder: run it in the unpacked folder, or give -C "
                           "DIR)\n");
    // Where none of the records' files is found, not even beside the pair
    // (as after a drop, which unpacks into a folder of its own), the run
    // says the same, not to delete the entry.
    scratch_folder bare;
    write_archive(bare, read_pair(folder.path).index, read_pair(folder.path).data);
    tool_result nothing_here = run_pack(bare, {"-f", "--like", "."});
    EXPECT_EQ(nothing_here.status, 1);
    EXPECT_EQ(nothing_here.errors, lost.errors);
    elsewhere.arguments = {"-C", "run", "-f", "--like", "."};
    tool_result found = run_tool(folder, elsewhere);
    EXPECT_EQ(found.status, 0) << found.errors;
    EXPECT_EQ(entries_of(folder)["sfx/a.wav"], "changed");
    elsewhere.arguments = {"-C", "nowhere", "."};
    tool_result nowhere = run_tool(folder, elsewhere);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.errors, "archive_pack: nowhere: No such file or directory\n");
}

// An update run in the unpacked folder with --like the game's folder wrote
// a new pair there, silently, and the dry run said only "into a copy of the
// data file": whenever the pair goes elsewhere than the original's folder,
// the last line says where, and how to update the original instead.
TEST(pack_everyday, a_pair_written_elsewhere_says_where_it_went) {
    struct where_case {
        std::vector<std::string> arguments;
        std::string last_line; // empty: none
        bool written_in_work;
    };
    const std::string said = "archive_pack: wrote a new pair in . ; ../game is unchanged (-o "
                             "../game updates it)\n";
    const where_case cases[] = {
        {{"-f", "--like", "../game"}, said, true},
        {{"-f", "--like", "../game", "-o", "."}, said, true},
        {{"-n", "-f", "--like", "../game"},
         "archive_pack: would write a new pair in . ; ../game is unchanged (-o ../game updates "
         "it)\n",
         false},
        {{"-f", "--like", "../game", "-o", "../game"}, "", false},
        {{"-f", "--like", "../game", "-o", "../game/"}, "", false},
    };
    for (const where_case &tested : cases) {
        SCOPED_TRACE(tested.arguments.back());
        scratch_folder folder;
        ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
        fs::create_directory(folder.path + "/game");
        fs::create_directory(folder.path + "/work");
        for (const char *name : {"soundgc.fat", "soundgc.big"}) {
            fs::rename(folder.path + "/" + name, folder.path + "/game/" + name);
        }
        file_tree edited = GAME_TREE;
        edited["sfx/a.wav"] = "changed";
        write_tree(folder.path + "/work", edited);
        std::vector<std::string> arguments = {"-C", "work"};
        arguments.insert(arguments.end(), tested.arguments.begin(), tested.arguments.end());
        tool_result packed = run_pack(folder, arguments);
        EXPECT_EQ(packed.status, 0) << packed.errors;
        EXPECT_EQ(packed.errors, tested.last_line);
        EXPECT_EQ(fs::exists(folder.path + "/work/soundgc.fat"), tested.written_in_work);
    }
}

// The hint's -o folder is quoted as the shell takes it back: a folder with a
// blank, given bare, made the suggested command update another.
TEST(pack_everyday, a_pair_written_elsewhere_quotes_the_folder_to_give) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    const std::string game = "my game's";
    fs::create_directory(folder.path + "/" + game);
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::rename(folder.path + "/" + name, folder.path + "/" + game + "/" + name);
    }
    tool_result packed = run_pack(folder, {"-n", "-f", "--like", game});
    EXPECT_EQ(packed.status, 0) << packed.errors;
    const std::string quoted = TOOLS_FOR_WINDOWS ? "\"my game's\"" : "'my game'\\''s'";
    EXPECT_EQ(packed.errors, "archive_pack: would write a new pair in . ; my game's is unchanged "
                             "(-o " +
                                 quoted + " updates it)\n");
}

// Every gone file is named once, on one line; past what a line holds, with
// how many there are in all.
TEST(pack_everyday, gone_files_are_named_once_on_one_line) {
    scratch_folder folder;
    write_archive(folder,
                  record_bytes(1, 0, 1, "a.wav") + record_bytes(2, 1, 1, "keep.wav") +
                      record_bytes(3, 2, 1, "a.wav"),
                  "xyz");
    write_tree(folder.path, {{"keep.wav", "y"}});
    tool_result packed = run_pack(folder, {"-f", "--like", "."});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, "archive_pack: a.wav: No such file or directory (to drop it from the "
                             "archive, give --delete NAME, or -A to pack the tree as it stands)\n");
    std::string index = record_bytes(0, 0, 1, "keep.wav");
    for (std::uint32_t id = 1; id <= 300; ++id) {
        index += record_bytes(id, 0, 1, "sfx/a_long_name_of_a_sound_" + std::to_string(id));
    }
    write_archive(folder, index, "y");
    packed = run_pack(folder, {"-f", "--like", "."});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors.rfind("archive_pack: sfx/a_long_name_of_a_sound_1, "
                                  "sfx/a_long_name_of_a_sound_2, ",
                                  0),
              0U);
    EXPECT_NE(packed.errors.find(", ... (300 records in all): No such file or directory (to drop "
                                 "them from the archive, give --delete NAME for each, or -A to "
                                 "pack the tree as it stands)\n"),
              std::string::npos)
        << packed.errors;
    EXPECT_EQ(std::count(packed.errors.begin(), packed.errors.end(), '\n'), 1);
}

// A run, the dry run too, that waits for another holding the folder says
// once what it waits for, and how to stop waiting: it said no "Ctrl-C".
TEST(pack_everyday, a_dry_run_says_what_it_waits_for) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the Windows tools' lock is not the one flock takes here";
    }
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    int held = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread letting_go([&] {
        for (int tries = 0; tries < 3000 && !waits_for_the_lock_of(folder.path); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)close(held); // lets it go, whether the run waits or not: checked below
    });
    tool_result packed = run_pack(folder, {"-n", "-f", "--like", "."});
    letting_go.join();
    EXPECT_EQ(packed.status, 0) << packed.errors;
    const std::string whom = TOOLS_USE_LINUX_CALLS ? "[^ ]+ \\(process [0-9]+\\)" : "another run";
    EXPECT_TRUE(std::regex_search(packed.errors,
                                  std::regex("^archive_pack: \\.: waiting for " + whom +
                                             ", which holds this folder; Ctrl-C to stop\n$")))
        << packed.errors;
}

// A random tree, packed, and the same tree edited at random: files removed
// and changed, files added in its folders and in new ones; one file of the
// tree is kept.
struct random_round {
    file_tree packed;
    file_tree edited;
};

// A name of letters, with now and then a blank (never last), a '-', or
// (where names are bytes) a capital or a byte that is not UTF-8.
std::string random_name(std::mt19937 &random) {
    const std::string odd = TOOLS_FOR_WINDOWS ? " -" : " -AZ\xff";
    std::string name(1 + random() % 5, 'a');
    for (char &letter : name) {
        letter =
            random() % 8 == 0 ? odd[random() % odd.size()] : static_cast<char>('a' + random() % 26);
    }
    if (name.back() == ' ') {
        name.back() = 'b'; // a folder's name ending in a blank, Windows reads as another
    }
    return name;
}

random_round random_round_of(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> folders = {"", "sfx/", "sfx/ui/", "music/"};
    random_round made;
    for (unsigned long file = 0, files = 2 + random() % 12; file < files; ++file) {
        made.packed[folders[random() % folders.size()] + random_name(random) + ".wav"] =
            std::string(random() % 40, static_cast<char>('a' + random() % 26));
    }
    for (const auto &[name, bytes] : made.packed) {
        unsigned long fate = random() % 5;
        if (fate == 0) {
            continue; // removed
        }
        made.edited[name] = fate == 1 ? bytes + "edited" : bytes;
    }
    // With no record's file left the run is in the wrong folder, -A too.
    made.edited.insert(*made.packed.begin());
    folders.push_back(random_name(random) + "/");
    folders.push_back("sfx/" + random_name(random) + "/");
    for (unsigned long file = 0, added = random() % 6; file < added; ++file) {
        made.edited[folders[random() % folders.size()] + random_name(random) + ".wav"] =
            "new " + std::to_string(file);
    }
    return made;
}

// The explicit form of -A for a round: a --delete for each record whose file
// is gone, and each new file as a PATH, after "--".
std::vector<std::string> explicit_form(const random_round &made) {
    std::vector<std::string> arguments;
    for (const auto &[name, bytes] : made.packed) {
        if (made.edited.count(name) == 0) {
            arguments.insert(arguments.end(), {"--delete", name});
        }
    }
    arguments.push_back("--"); // a name may start with '-'
    for (const auto &[name, bytes] : made.edited) {
        if (made.packed.count(name) == 0) {
            arguments.push_back(name);
        }
    }
    return arguments;
}

// The names of -v's listing lines, sorted.
std::set<std::string> listed_names(const std::string &listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::size_t from = line.find(' ') + 1;
        names.insert(line.substr(from, line.find(" \t") - from));
    }
    return names;
}

std::set<std::string> listed_names_of(const file_tree &tree) {
    std::set<std::string> names;
    for (const auto &[name, bytes] : tree) {
        names.insert(name);
    }
    return names;
}

// A folder holding the pair made of the round's tree, edited since.
void make_edited(const scratch_folder &folder, const random_round &made) {
    write_tree(folder.path, made.packed);
    ASSERT_EQ(run_pack(folder, {"-o", ".", "."}).status, 0);
    for (const auto &[name, bytes] : made.packed) {
        fs::remove(folder.path + "/" + name);
    }
    write_tree(folder.path, made.edited);
    fs::create_directories(folder.path + "/empty/er"); // nothing to add, nothing said
}

// -A packs exactly the tree, as the explicit form does, byte for byte: a mod
// of --diff, then the pair packed back in place, with the same words.
TEST(pack_everyday, all_matches_the_explicit_form_on_random_edits) {
    for (std::uint32_t seed : test_seeds(8)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        random_round made = random_round_of(seed);
        std::vector<std::string> spelled_out = explicit_form(made);
        scratch_folder all;
        scratch_folder spelled;
        ASSERT_NO_FATAL_FAILURE(make_edited(all, made));
        ASSERT_NO_FATAL_FAILURE(make_edited(spelled, made));
        for (bool diff : {true, false}) {
            std::vector<std::string> arguments =
                diff ? std::vector<std::string>{"--diff", ".", "-o", "../mod"}
                     : std::vector<std::string>{"-f", "-v", "--like", "."};
            tool_result by_all = run_pack(all, [&] {
                std::vector<std::string> with_all = arguments;
                with_all.push_back("-A");
                return with_all;
            }());
            arguments.insert(arguments.end(), spelled_out.begin(), spelled_out.end());
            tool_result by_hand = run_pack(spelled, arguments);
            EXPECT_EQ(by_all.status, by_hand.status) << by_all.errors << by_hand.errors;
            EXPECT_EQ(by_all.output, by_hand.output);
            EXPECT_EQ(by_all.errors, by_hand.errors);
            if (!diff) {
                EXPECT_EQ(listed_names(by_all.output), listed_names_of(made.edited));
            }
        }
        EXPECT_TRUE(files_of(all.outer + "/mod") == files_of(spelled.outer + "/mod"));
        EXPECT_TRUE(read_pair(all.path) == read_pair(spelled.path));
        if (HasFailure()) {
            ADD_FAILURE() << "replay: ARCHIVE_TEST_FIRST_SEED=" << seed << " ARCHIVE_TEST_SEEDS=1";
            break;
        }
    }
}

// A damaged original's record whose range runs past the end of its data
// reads as zeros there once an update appends anything: the run says so.
TEST(pack_everyday, record_past_the_end_is_said_to_read_zeros) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 4, "a.wav") + record_bytes(2, 6, 10, "short.wav"),
                  "aaaaSSSS");
    write_tree(folder.path, {{"a.wav", "aaaa"}, {"short.wav", "SS"}, {"new.wav", "new"}});
    tool_result packed = run_pack(folder, {"-f", "--like", ".", "new.wav"});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.errors, "archive_pack: short.wav: warning: its range runs past the end of "
                             "the original data: 8 of its bytes now read as zeros\n");
}

TEST(pack_everyday, help_has_examples_and_windows_asks_with_a_slash) {
    scratch_folder folder;
    tool_result help = run_pack(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    tool_result short_help = run_pack(folder, {"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.output, help.output);
    EXPECT_NE(help.output.find("--delete sfx/old.wav"), std::string::npos);
    EXPECT_NE(help.output.find("Examples:"), std::string::npos);
    // The examples are written as the system's own shell takes them.
    EXPECT_NE(help.output.find(TOOLS_FOR_WINDOWS ? "--diff C:\\Backup" : "--diff /backup/sound"),
              std::string::npos);
    tool_result slash = run_pack(folder, {"/?"});
    if (TOOLS_FOR_WINDOWS) {
        EXPECT_EQ(slash.output, help.output);
        EXPECT_EQ(slash.status, 0);
    } else {
        EXPECT_EQ(slash.errors, "archive_pack: /?: absolute path (names are stored relative)\n");
        EXPECT_EQ(slash.status, 1);
    }
}

} // namespace

namespace {

// Progress, asked for, is drawn on standard error and cleared at the end;
// unasked it never shows where standard error is no terminal.
TEST(pack_everyday, progress_is_drawn_and_cleared) {
    scratch_folder folder;
    write_tree(folder.path, {{"a.wav", "a"}, {"b.wav", "b"}});
    tool_result shown = run_pack(folder, {"--progress", "-o", "..", "."});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.errors.rfind("\r0 of 2 entries, 0.0 MiB, 0.0 MiB/s", 0), 0U) << shown.errors;
    EXPECT_EQ(shown.errors.back(), '\r');
    tool_result unasked = run_pack(folder, {"-f", "-o", "..", "."});
    EXPECT_EQ(unasked.errors, "");
}

// An update's progress moves through the comparison of the records' files
// too, which is all an update of an unchanged tree does.
TEST(pack_everyday, an_update_shows_progress_through_the_comparison) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(make_unpacked(folder));
    pair_bytes before = read_pair(folder.path);
    tool_result shown = run_pack(folder, {"--progress", "-f", "--like", "."});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.errors.rfind("\r0 of 5 entries, 0.0 of 0.0 MiB", 0), 0U) << shown.errors;
    EXPECT_EQ(shown.errors.back(), '\r');
    EXPECT_EQ(read_pair(folder.path).data, before.data);
    // --delete's patterns are matched with a line of their own, first.
    shown = run_pack(folder, {"--progress", "-f", "--like", ".", "--delete", "sfx/?.wav"});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.errors.rfind("\r0 of 5 names matched", 0), 0U) << shown.errors;
    EXPECT_NE(shown.errors.find("\r0 of 3 entries"), std::string::npos) << shown.errors;
}

// A message takes the progress line away first, so that it starts a line of
// its own instead of being glued onto the line's end.
TEST(pack_everyday, messages_clear_the_progress_line) {
    scratch_folder folder;
    write_tree(folder.path, {{"deep/er/x.wav", "x"}});
    tool_result shown = run_pack(folder, {"--progress", "-o", "..", "."});
    EXPECT_EQ(shown.status, 0);
    std::size_t message = shown.errors.find("archive_pack: warning: 1 folder holds no file");
    ASSERT_NE(message, std::string::npos) << shown.errors;
    EXPECT_EQ(shown.errors[message - 1], '\r') << shown.errors;
}

} // namespace
