// archive_pack never reaches a file of the tree through a symbolic link: not
// at the file, not at a folder on the way, not one swapped in while it runs,
// in every mode that reads the tree (create, update, --diff, --from). Beside
// the run folder stand an outside file and a folder of outside files of the
// same sizes as the tree's, whose bytes no pair and no mod may ever hold.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Every outside byte carries this mark; the tree's files never do.
constexpr const char *OUTSIDE_MARK = "OUT";

const file_tree LINKED_TREE = {{"readme.txt", "read me"},
                               {"sfx/a.wav", "aaaaaa"},
                               {"sfx/b.wav", "bbbbbb"},
                               {"sfx/ui/click.wav", "clickclick"}};

// The tree's files under other names, with outside bytes of the same sizes.
const file_tree OUTSIDE_TREE = {
    {"a.wav", "OUTaaa"}, {"b.wav", "OUTbbb"}, {"ui/click.wav", "OUTclickcl"}};

// The run folder holds the tree and its pair, ../base a copy of that pair,
// ../mod a mod of a changed sfx/a.wav and ../mod-plain the same files
// without a manifest; ../outside.txt and ../other are outside the tree.
void prepare(const scratch_folder &folder) {
    write_tree(folder.path, LINKED_TREE);
    ASSERT_EQ(run_pack(folder, {"-o", ".", "."}).status, 0);
    fs::create_directory(folder.outer + "/base");
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::copy_file(folder.path + "/" + name, folder.outer + "/base/" + name);
    }
    write_file(folder.path + "/sfx/a.wav", "AAAAAA");
    tool_result made = run_pack(folder, {"--diff", "../base", "-o", "../mod"});
    ASSERT_EQ(made.status, 0) << made.errors;
    write_file(folder.path + "/sfx/a.wav", LINKED_TREE.at("sfx/a.wav"));
    write_tree(folder.outer + "/mod-plain", {{"sfx/a.wav", "AAAAAA"}, {"sfx/ui/click.wav", "CL"}});
    write_file(folder.outer + "/outside.txt", "OUTaaa");
    write_tree(folder.outer + "/other", OUTSIDE_TREE);
}

// Whether any file beside the outside ones holds outside bytes.
bool outside_bytes_stored(const std::string &outer) {
    for (const auto &entry : fs::recursive_directory_iterator(outer)) {
        std::string path = entry.path().string();
        if (entry.is_symlink() || !entry.is_regular_file() || path == outer + "/outside.txt" ||
            path.rfind(outer + "/other/", 0) == 0) {
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        if (bytes.str().find(OUTSIDE_MARK) != std::string::npos) {
            ADD_FAILURE() << path << " holds outside bytes";
            return true;
        }
    }
    return false;
}

enum class link_at {
    file,            // the entry's file itself
    folder,          // the folder that holds it
    folder_two_deep, // a folder below that
};

struct link_case {
    const char *label;
    std::vector<std::string> arguments;
    const char *tree; // where the link is made: the run folder (".") or a mod's
    link_at where;
    std::string expected_errors;
};

const std::string NOT_REGULAR = ": not a regular file (the archive holds only regular files)\n";

const link_case LINK_CASES[] = {
    {"create_file",
     {"-o", "../out", "."},
     ".",
     link_at::file,
     "archive_pack: sfx/a.wav" + NOT_REGULAR},
    {"create_folder",
     {"-o", "../out", "."},
     ".",
     link_at::folder,
     "archive_pack: sfx" + NOT_REGULAR},
    {"create_path_through_folder",
     {"-o", "../out", "sfx/ui/click.wav"},
     ".",
     link_at::folder_two_deep,
     "archive_pack: sfx/ui" + NOT_REGULAR},
    {"update_file",
     {"-f", "--like", "."},
     ".",
     link_at::file,
     "archive_pack: sfx/a.wav" + NOT_REGULAR},
    {"update_folder",
     {"-f", "--like", "."},
     ".",
     link_at::folder,
     "archive_pack: sfx" + NOT_REGULAR},
    {"update_folder_two_deep",
     {"-f", "--like", "."},
     ".",
     link_at::folder_two_deep,
     "archive_pack: sfx/ui" + NOT_REGULAR},
    {"update_into_a_copy",
     {"--like", ".", "-o", "../out"},
     ".",
     link_at::folder,
     "archive_pack: sfx" + NOT_REGULAR},
    {"diff_file",
     {"--diff", "../base", "-o", "../made"},
     ".",
     link_at::file,
     "archive_pack: sfx/a.wav" + NOT_REGULAR},
    {"diff_folder",
     {"--diff", "../base", "-o", "../made"},
     ".",
     link_at::folder,
     "archive_pack: sfx" + NOT_REGULAR},
    {"from_file",
     {"-f", "--like", ".", "--from", "../mod"},
     "../mod",
     link_at::file,
     "archive_pack: ../mod/sfx/a.wav" + NOT_REGULAR},
    {"from_folder",
     {"-f", "--like", ".", "--from", "../mod"},
     "../mod",
     link_at::folder,
     "archive_pack: ../mod/sfx" + NOT_REGULAR},
    {"from_plain_folder_two_deep",
     {"-f", "--like", ".", "--from", "../mod-plain"},
     "../mod-plain",
     link_at::folder_two_deep,
     "archive_pack: ../mod-plain/sfx/ui" + NOT_REGULAR},
};

void PrintTo(const link_case &tested, std::ostream *out) {
    *out << tested.label;
}

// Puts a link in place of the file or folder where says, in tree.
void make_link(const std::string &tree, link_at where) {
    if (where == link_at::file) {
        fs::remove(tree + "/sfx/a.wav");
        fs::create_symlink("../../outside.txt", tree + "/sfx/a.wav");
    } else if (where == link_at::folder) {
        fs::rename(tree + "/sfx", tree + "/../sfx-real");
        fs::create_directory_symlink("../other", tree + "/sfx");
    } else {
        fs::rename(tree + "/sfx/ui", tree + "/../ui-real");
        fs::create_directory_symlink("../../other/ui", tree + "/sfx/ui");
    }
}

class pack_link : public testing::TestWithParam<link_case> {};

// A link met anywhere on the way to a file of the tree is refused as the walk
// refuses one, and nothing is written: before, an update and --diff read
// the outside file through it and stored its bytes.
TEST_P(pack_link, is_refused_and_nothing_outside_is_stored) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }
    const link_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    fs::create_directory(folder.outer + "/out");
    make_link(folder.path + "/" + tested.tree, tested.where);
    pair_bytes before = read_pair(folder.path);
    tool_result packed = run_pack(folder, tested.arguments);
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, tested.expected_errors);
    EXPECT_EQ(read_pair(folder.path), before);
    EXPECT_TRUE(fs::is_empty(folder.outer + "/out"));
    EXPECT_FALSE(fs::exists(folder.outer + "/made"));
    EXPECT_FALSE(outside_bytes_stored(folder.outer));
}

INSTANTIATE_TEST_SUITE_P(modes, pack_link, testing::ValuesIn(LINK_CASES),
                         [](const testing::TestParamInfo<link_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// Swaps the folder at path with a link to outside, and back, again and
// again until told to stop, the folder in place for a while, then the link,
// in turns of the given microseconds; it ends with the folder in its place.
// The link waits beside the tree, not in it, so that a walk meets only one
// of the two at path, or nothing.
class folder_swapper {
  public:
    folder_swapper(const std::string &path, const std::string &beside,
                   const std::string &link_target, int microseconds)
        : path_(path), link_(beside + "/swapped.link"), aside_(beside + "/swapped.aside"),
          turn_(microseconds) {
        fs::create_directory_symlink(link_target, link_);
        thread_ = std::thread([this] { swap_until_stopped(); });
    }
    ~folder_swapper() {
        stop_ = true;
        thread_.join();
        fs::remove(link_);
    }
    folder_swapper(const folder_swapper &) = delete;
    folder_swapper &operator=(const folder_swapper &) = delete;

  private:
    // Each swap is three renames, not one exchange: between them nothing
    // stands at path. It stops after an even number of them.
    void swap_until_stopped() {
        for (bool swapped = false; !stop_ || swapped; swapped = !swapped) {
            std::this_thread::sleep_for(std::chrono::microseconds(turn_));
            (void)std::rename(path_.c_str(), aside_.c_str()); // only this thread renames these
            (void)std::rename(link_.c_str(), path_.c_str());
            (void)std::rename(aside_.c_str(), link_.c_str());
        }
    }
    std::string path_;
    std::string link_;
    std::string aside_;
    int turn_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Enough files that a run reads them over many swaps.
file_tree many_files(const char *mark) {
    file_tree tree;
    for (int which = 0; which < 600; ++which) {
        char name[32];
        (void)std::snprintf(name, sizeof name, "sfx/f%04d.wav", which);
        tree[name] = std::string(mark) + std::to_string(which % 10) + "xxxxxxxxxxxx";
    }
    return tree;
}

struct race_case {
    const char *label;
    std::vector<std::string> arguments;
    const char *swapped; // the folder swapped for a link, in the run folder's parent
};

const race_case RACE_CASES[] = {
    {"create", {"-o", "../out", "sfx"}, "run/sfx"},
    {"update", {"-f", "--like", "."}, "run/sfx"},
    {"diff", {"--diff", "../base", "-o", "../made"}, "run/sfx"},
    {"from", {"-f", "--like", ".", "--from", "../mod"}, "mod/sfx"},
};

void PrintTo(const race_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_link_race : public testing::TestWithParam<race_case> {};

// A folder swapped for a link to outside files of the same sizes, again and
// again while the run reads the tree: the run fails, or stores the tree's
// own files, and never an outside byte. Before, a racing link had an update
// store outside bytes now and then.
TEST_P(pack_link_race, a_folder_swapped_for_a_link_never_stores_outside_bytes) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }
    const race_case &tested = GetParam();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        scratch_folder folder;
        file_tree tree = many_files("inn");
        write_tree(folder.path, tree);
        ASSERT_EQ(run_pack(folder, {"-o", ".", "."}).status, 0);
        fs::create_directory(folder.outer + "/base");
        fs::create_directory(folder.outer + "/out");
        for (const char *name : {"soundgc.fat", "soundgc.big"}) {
            fs::copy_file(folder.path + "/" + name, folder.outer + "/base/" + name);
        }
        file_tree changed = many_files("INN");
        write_tree(folder.path, changed);
        write_tree(folder.outer + "/mod", changed);
        write_tree(folder.outer + "/other", many_files(OUTSIDE_MARK));
        tool_result packed{};
        {
            folder_swapper swapper(folder.outer + "/" + tested.swapped, folder.outer,
                                   folder.outer + "/other/sfx", 100 + 300 * round);
            packed = run_pack(folder, tested.arguments);
        }
        EXPECT_TRUE(packed.status == 0 || packed.status == 1) << packed.errors;
        EXPECT_FALSE(outside_bytes_stored(folder.outer)) << packed.errors;
        std::string pair = tested.arguments.front() == "-o" ? "/out" : "/run";
        if (packed.status == 0 && tested.arguments.front() != "--diff") {
            // Each file as it was or as it is now (a mod walked while its
            // folder was away holds none).
            file_tree unpacked;
            ASSERT_EQ(unpack_pair(folder, folder.outer + pair, unpacked).status, 0);
            EXPECT_EQ(unpacked.size(), tree.size());
            for (const auto &file : unpacked) {
                EXPECT_TRUE(file.second == changed[file.first] || file.second == tree[file.first])
                    << file.first << " holds other bytes than the tree's: " << file.second;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(modes, pack_link_race, testing::ValuesIn(RACE_CASES),
                         [](const testing::TestParamInfo<race_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

} // namespace
