// Files read ahead: archive_pack reads the files of a folder side by side,
// in batches, before it stores them one by one. Each case runs it as it
// runs and, where calls can be made to fail, with no helper thread to be
// had, and expects the same pair, listing, messages and status.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string bytes_of(std::size_t which, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at) {
        bytes[at] = static_cast<char>((which * 131 + at * 7) % 253);
    }
    return bytes;
}

// Sizes about the edges a file read ahead meets: none, a page, the room it
// is read into, the largest file read into the stage.
constexpr std::size_t SIZES[] = {0, 1, 100, 4095, 4096, 4097, 65535, 65536, 65537, 262145};

// More files in one folder than a batch holds (twice over), with every size
// above, a few twins, and another folder.
file_tree tree_across_batches() {
    file_tree tree;
    for (std::size_t which = 0; which < 600; ++which) {
        char name[32];
        std::snprintf(name, sizeof name, "a/f%04zu", which);
        std::size_t size = which % 7 == 0 ? SIZES[(which / 7) % std::size(SIZES)] : 50 + which;
        tree[name] = bytes_of(which % 90 == 89 ? 1 : which, size); // every 90th a twin of file 1
    }
    tree["a/f0001"] = bytes_of(1, 50 + 89);
    for (std::size_t which = 0; which < 40; ++which) {
        tree["b/g" + std::to_string(which)] = bytes_of(which + 1000, which * 97);
    }
    tree["top"] = "t";
    return tree;
}

struct packed {
    tool_result result;
    pair_bytes pair;
    std::vector<std::string> temporaries;
};

packed pack_tree(const file_tree &tree, const std::vector<std::string> &arguments,
                 const std::string &faults) {
    scratch_folder folder;
    write_tree(folder.path, tree);
    fs::create_directory(folder.outer + "/out");
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = {"-v", "-o", "../out"};
    how.arguments.insert(how.arguments.end(), arguments.begin(), arguments.end());
    how.faults = faults;
    packed got{run_tool(folder, how), {}, temporaries_in(folder.outer + "/out")};
    if (got.result.status == 0) {
        got.pair = read_pair(folder.outer + "/out");
        file_tree unpacked;
        EXPECT_EQ(unpack_pair(folder, folder.outer + "/out", unpacked).status, 0);
        EXPECT_TRUE(unpacked == tree) << "the pair does not unpack to the tree";
    }
    return got;
}

// Packs both ways where it can, expects one outcome and returns it.
packed expect_same_without_helpers(const file_tree &tree, const std::vector<std::string> &arguments,
                                   const std::string &faults = {}) {
    packed ahead = pack_tree(tree, arguments, faults);
    if (!CAN_INJECT_FAULTS) {
        return ahead;
    }
    std::string alone = faults.empty() ? NO_HELPERS : faults + ";" + NO_HELPERS;
    packed plain = pack_tree(tree, arguments, alone);
    EXPECT_EQ(ahead.result.output, plain.result.output);
    EXPECT_EQ(ahead.result.errors, plain.result.errors);
    EXPECT_EQ(ahead.result.status, plain.result.status);
    EXPECT_TRUE(ahead.pair == plain.pair) << "the pairs differ";
    EXPECT_EQ(ahead.temporaries.size(), plain.temporaries.size()); // named after the process
    return ahead;
}

} // namespace

TEST(pack_read_ahead, a_tree_across_batches_packs_as_with_one_thread) {
    file_tree tree = tree_across_batches();
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"."}, std::vector<std::string>{"--align", "4096", "."},
          std::vector<std::string>{"top", "b", "a"}}) {
        SCOPED_TRACE(arguments.front());
        packed got = expect_same_without_helpers(tree, arguments);
        EXPECT_EQ(got.result.status, 0) << got.result.errors;
    }
}

// A file that fails in the middle of a batch stops the run there, with the
// message the plain way gives, and leaves no pair and no temporary.
TEST(pack_read_ahead, a_failure_inside_a_batch_is_reported_at_its_turn) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    struct failure {
        const char *faults;
        int status;
        const char *message;
    };
    const failure failures[] = {
        {"openat:f0300=EACCES", 1, "a/f0300: Permission denied\n"},
        {"openat:f0300=EIO", 1, "a/f0300: Input/output error\n"},
        // A link put in its place since the walk: never followed, and named
        // as any other file that is not a regular one.
        {"openat:f0300=ELOOP", 1,
         "a/f0300: not a regular file (the archive holds only regular files)\n"},
        {"openat:f0300=SIGINT", 128 + SIGINT, ""},
        {"openat:f0300=SIGKILL", 128 + SIGKILL, ""},
    };
    file_tree tree = tree_across_batches();
    for (const failure &one : failures) {
        SCOPED_TRACE(one.faults);
        packed got = expect_same_without_helpers(tree, {"."}, one.faults);
        EXPECT_EQ(got.result.status, one.status);
        EXPECT_NE(got.result.errors.find(one.message), std::string::npos) << got.result.errors;
        // Killed, a build that names its temporaries from the start leaves one.
        bool may_leave_one = one.status == 128 + SIGKILL && !TOOLS_USE_LINUX_CALLS;
        EXPECT_TRUE(got.temporaries.empty() || may_leave_one);
    }
}

namespace {

// Packs the tree, changes some of its files, and updates the pair in place:
// the files that changed and those that did not, across batches and about
// the sizes a file read ahead meets (f0049 fills its room, f0063 passes it:
// both are compared when the changes are found, not as they are looked up).
packed update_tree(const file_tree &tree, const std::string &faults) {
    scratch_folder folder;
    write_tree(folder.path, tree);
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = {"-o", ".", "."};
    EXPECT_EQ(run_tool(folder, how).status, 0);
    for (const char *name : {"a/f0007", "a/f0049", "a/f0063", "a/f0300", "a/f0599", "b/g39"}) {
        std::string bytes = tree.at(name);
        bytes.back() = static_cast<char>(bytes.back() ^ 1); // the same size, one byte other
        write_file(folder.path + "/" + name, bytes);
    }
    write_file(folder.path + "/a/f0014", "a size of its own");
    how.arguments = {"-v", "-f", "--like", "."};
    how.faults = faults;
    return {run_tool(folder, how), read_pair(folder.path), {}};
}

} // namespace

// An update compares the records' files read ahead, and tells the same
// files changed, or fails at the same one with the same message, as it does
// reading them one after another.
TEST(pack_read_ahead, an_update_compares_as_with_one_thread) {
    file_tree tree = tree_across_batches();
    for (const char *faults : {"", "openat:f0300=EACCES", "openat:f0450=EIO"}) {
        SCOPED_TRACE(faults);
        packed ahead = update_tree(tree, faults);
        if (!CAN_INJECT_FAULTS) {
            EXPECT_EQ(ahead.result.status, 0) << ahead.result.errors;
            return;
        }
        std::string alone = *faults == '\0' ? NO_HELPERS : std::string(faults) + ";" + NO_HELPERS;
        packed plain = update_tree(tree, alone);
        EXPECT_EQ(ahead.result.output, plain.result.output);
        EXPECT_EQ(ahead.result.errors, plain.result.errors);
        EXPECT_EQ(ahead.result.status, plain.result.status);
        EXPECT_TRUE(ahead.pair == plain.pair) << "the pairs differ";
        EXPECT_EQ(ahead.result.status, *faults == '\0' ? 0 : 1) << ahead.result.errors;
    }
}
