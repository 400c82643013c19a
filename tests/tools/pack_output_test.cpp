// archive_pack and the output folder: runs at the same time, something other
// than a file where the pair goes, and a listing that cannot be written, each
// leaving one whole pair or the folder as it was.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two trees whose pairs differ in both files.
const file_tree FIRST_TREE = {{"a.wav", std::string(70000, 'a')}, {"s/b.wav", "first"}};
const file_tree SECOND_TREE = {{"c.wav", std::string(90000, 'c')}, {"s/d.wav", "second"}};

struct pair_bytes {
    std::string index;
    std::string data;
    bool operator==(const pair_bytes &other) const {
        return index == other.index && data == other.data;
    }
};

pair_bytes read_pair(const std::string &folder) {
    return {read_file(folder + "/soundgc.fat"), read_file(folder + "/soundgc.big")};
}

// Packs tree, from its own folder beside the run folder, into out.
tool_run pack_from(const scratch_folder &folder, const std::string &tree,
                   std::vector<std::string> arguments) {
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = std::move(arguments);
    how.in_folder = folder.outer + "/" + tree;
    return how;
}

class pack_parallel : public testing::TestWithParam<bool> {};

// Two runs into one folder at once leave one run's whole pair, never one's
// index beside the other's data file; without -f only one of them succeeds.
TEST_P(pack_parallel, leaves_one_whole_pair) {
    bool force = GetParam();
    scratch_folder folder;
    write_tree(folder.outer + "/first", FIRST_TREE);
    write_tree(folder.outer + "/second", SECOND_TREE);
    std::string out = folder.outer + "/out";
    fs::create_directory(out);
    ASSERT_EQ(run_tool(folder, pack_from(folder, "first", {"-o", out, "."})).status, 0);
    pair_bytes first = read_pair(out);
    ASSERT_EQ(run_tool(folder, pack_from(folder, "second", {"-f", "-o", out, "."})).status, 0);
    pair_bytes second = read_pair(out);

    std::vector<std::string> arguments = {"-o", out, "."};
    if (force) {
        arguments.insert(arguments.begin(), "-f");
    }
    for (int round = 0; round < 50; ++round) {
        if (!force) {
            fs::remove(out + "/soundgc.fat");
            fs::remove(out + "/soundgc.big");
        }
        tool_result one{};
        tool_result other{};
        std::thread racing([&] { one = run_tool(folder, pack_from(folder, "first", arguments)); });
        other = run_tool(folder, pack_from(folder, "second", arguments));
        racing.join();
        pair_bytes left = read_pair(out);
        ASSERT_TRUE(left == first || left == second) << "round " << round;
        if (force) {
            ASSERT_EQ(one.status, 0) << one.errors;
            ASSERT_EQ(other.status, 0) << other.errors;
        } else {
            ASSERT_EQ(one.status + other.status, 1) << one.errors << other.errors;
            ASSERT_EQ(left == first ? one.status : other.status, 0);
        }
        ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2)
            << "round " << round << ": a temporary left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(runs, pack_parallel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &case_info) {
                             return case_info.param ? "with_force" : "without_force";
                         });

struct in_the_way_case {
    const char *label;
    const char *name; // what stands there is made by the test
    std::string expected_errors;
};

const in_the_way_case IN_THE_WAY[] = {
    {"folder_as_data_file", "soundgc.big", "archive_pack: ../out/soundgc.big: Is a directory\n"},
    {"folder_as_index", "soundgc.fat", "archive_pack: ../out/soundgc.fat: Is a directory\n"},
    {"fifo_as_data_file", "soundgc.big",
     "archive_pack: ../out/soundgc.big: not a regular file (the archive holds only regular "
     "files)\n"},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const in_the_way_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_in_the_way : public testing::TestWithParam<in_the_way_case> {};

// -f replaces files only: a folder (and what it holds) or a FIFO stays.
TEST_P(pack_in_the_way, is_never_replaced) {
    scratch_folder folder;
    write_tree(folder.path, {{"a.wav", "a"}});
    std::string out = folder.outer + "/out";
    std::string label = GetParam().label;
    if (label.rfind("folder", 0) == 0) {
        write_tree(out + "/" + GetParam().name, {{"kept.txt", "kept"}});
    } else {
        fs::create_directory(out);
        ASSERT_EQ(mkfifo((out + "/" + GetParam().name).c_str(), 0644), 0);
    }
    std::vector<std::string> before = {};
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(out)) {
        before.push_back(entry.path().string());
    }
    tool_result packed = run_pack(folder, {"-f", "-o", "../out", "."});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, GetParam().expected_errors);
    std::vector<std::string> after = {};
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(out)) {
        after.push_back(entry.path().string());
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(output, pack_in_the_way, testing::ValuesIn(IN_THE_WAY),
                         [](const testing::TestParamInfo<in_the_way_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// A listing that cannot be written fails the run before the pair is renamed:
// status 1 keeps its promise that the folder is as it was.
// The same for a pipe that nobody reads any more: the run is not ended by a
// signal, and says what failed.
TEST(pack_output, listing_that_cannot_be_written_leaves_the_folder_as_it_was) {
    for (bool closed_pipe : {false, true}) {
        SCOPED_TRACE(closed_pipe ? "a closed pipe" : "a full disk");
        scratch_folder folder;
        write_tree(folder.path, {{"a.wav", "a"}});
        fs::create_directory(folder.outer + "/out");
        tool_run how;
        how.program = ARCHIVE_PACK_PATH;
        how.arguments = {"-v", "-o", "../out", "a.wav"};
        how.standard_output = closed_pipe ? nullptr : "/dev/full";
        how.output_to_closed_pipe = closed_pipe;
        tool_result packed = run_tool(folder, how);
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(packed.errors, std::string("archive_pack: standard output: ") +
                                     (closed_pipe ? "Broken pipe\n" : "No space left on device\n"));
        EXPECT_TRUE(fs::is_empty(folder.outer + "/out"));
    }
}

// The system refuses a call on the way to the new pair: the folder then holds
// the old pair or the new one, whatever it refuses, and nothing else is left
// but a file that a warning names.
struct refusal_case {
    const char *label;
    const char *faults;
    bool new_pair; // which pair the folder holds afterwards
    int status;
    const char *errors;    // a regular expression
    const char *left = ""; // a file left beside the pair, a regular expression
};

const refusal_case REFUSALS[] = {
    // Neither exchanged nor linked, the old data file is kept by a rename.
    {"old_data_file_renamed_aside", "renameat2=EINVAL;linkat:*.old=EPERM", true, 0, ""},
    // The pair was cut in two here: the new data file had replaced the old
    // one without keeping it, then was removed when the index failed.
    {"index_refused_after_the_old_data_file_was_renamed_aside",
     "renameat2=EINVAL;linkat:*.old=EMLINK;renameat:soundgc.fat=EIO", false, 1,
     "archive_pack: \\.\\./out/soundgc\\.fat: Input/output error\n"},
    {"index_refused_after_the_exchange", "renameat:soundgc.fat=EIO", false, 1,
     "archive_pack: \\.\\./out/soundgc\\.fat: Input/output error\n"},
    {"old_data_file_that_cannot_be_kept_is_not_replaced",
     "renameat2=EINVAL;linkat:*.old=EPERM;renameat:*.old=EXDEV", false, 1,
     "archive_pack: \\.\\./out/soundgc\\.big: Invalid cross-device link\n"},
    {"replaced_data_file_that_cannot_be_removed_is_named", "unlinkat:.soundgc.big.*=EIO", true, 0,
     "archive_pack: \\.\\./out/(\\.soundgc\\.big\\.[0-9]+\\.0(\\.old)?): warning: this file of "
     "the run could not be removed: Input/output error\n",
     "\\.soundgc\\.big\\.[0-9]+\\.0(\\.old)?"},
};

void PrintTo(const refusal_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_refused : public testing::TestWithParam<refusal_case> {};

TEST_P(pack_refused, leaves_the_old_pair_or_the_new_one) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    const refusal_case &tested = GetParam();
    scratch_folder folder;
    write_tree(folder.outer + "/first", FIRST_TREE);
    write_tree(folder.path, SECOND_TREE);
    std::string out = folder.outer + "/out";
    fs::create_directory(out);
    ASSERT_EQ(run_tool(folder, pack_from(folder, "first", {"-o", out, "."})).status, 0);
    pair_bytes old_pair = read_pair(out);
    fs::create_directory(folder.outer + "/reference");
    ASSERT_EQ(run_pack(folder, {"-o", "../reference", "."}).status, 0);
    pair_bytes new_pair = read_pair(folder.outer + "/reference");
    tool_run how = pack_from(folder, "run", {"-f", "-o", "../out", "."});
    how.faults = tested.faults;
    tool_result packed = run_tool(folder, how);
    EXPECT_EQ(packed.status, tested.status);
    EXPECT_TRUE(std::regex_match(packed.errors, std::regex(tested.errors))) << packed.errors;
    EXPECT_TRUE(read_pair(out) == (tested.new_pair ? new_pair : old_pair));
    for (const fs::directory_entry &entry : fs::directory_iterator(out)) {
        std::string name = entry.path().filename().string();
        if (name != "soundgc.fat" && name != "soundgc.big") {
            EXPECT_TRUE(std::regex_match(name, std::regex(tested.left))) << name << " left";
            EXPECT_EQ(read_file(entry.path().string()), old_pair.data) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(output, pack_refused, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

struct permissions {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

permissions permissions_of(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return {status.st_mode & 07777U, status.st_uid, status.st_gid};
}

// -f keeps the mode bits of the pair it replaces (and, run as root, its owner
// and group), into another folder and in place; a new pair gets the default
// ones, less the umask.
TEST(pack_output, replaced_pair_keeps_its_permissions) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "Windows files take their folder's permissions";
    }
    const struct passwd *nobody = getpwnam("nobody");
    bool as_root = geteuid() == 0 && nobody != nullptr;
    for (mode_t mode : {mode_t{0444}, mode_t{0664}}) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (in_place ? " in place" : " into another folder"));
            scratch_folder folder;
            write_tree(folder.path, {{"a.wav", "a"}});
            std::string out = in_place ? folder.path : folder.outer + "/out";
            fs::create_directories(out);
            ASSERT_EQ(run_pack(folder, {"-o", out, "a.wav"}).status, 0);
            permissions wanted{mode, as_root ? nobody->pw_uid : geteuid(),
                               as_root ? nobody->pw_gid : getegid()};
            for (const char *name : {"/soundgc.fat", "/soundgc.big"}) {
                ASSERT_EQ(chmod((out + name).c_str(), mode), 0);
                if (as_root) {
                    ASSERT_EQ(chown((out + name).c_str(), wanted.owner, wanted.group), 0);
                }
            }
            write_file(folder.path + "/a.wav", "changed");
            std::vector<std::string> arguments = {"-f", "-o", out, "a.wav"};
            if (in_place) {
                arguments = {"-f", "--like", "."};
            }
            tool_result packed = run_pack(folder, arguments);
            ASSERT_EQ(packed.status, 0) << packed.errors;
            for (const char *name : {"/soundgc.fat", "/soundgc.big"}) {
                permissions got = permissions_of(out + name);
                EXPECT_EQ(got.mode, wanted.mode) << name;
                EXPECT_EQ(got.owner, wanted.owner) << name;
                EXPECT_EQ(got.group, wanted.group) << name;
            }
        }
    }
    scratch_folder fresh;
    write_tree(fresh.path, {{"a.wav", "a"}});
    ASSERT_EQ(run_pack(fresh, {"-o", ".", "a.wav"}).status, 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(permissions_of(fresh.path + "/soundgc.fat").mode, 0666 & ~mask);
    EXPECT_EQ(permissions_of(fresh.path + "/soundgc.big").mode, 0666 & ~mask);
}

} // namespace
