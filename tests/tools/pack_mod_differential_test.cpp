// Mods against the update they stand for, on random trees: a random base
// (with an empty name and a name ending in '/' now and then, records no file
// stands for) and random edits (bytes changed, emptied, deleted, deleted and
// added back with the same bytes or others, files added), made into a mod
// with --diff and applied with --from, must give the very pair that packing
// the edited tree back gives, in place and into another folder, byte for
// byte; and a second mod made on the first one's result, the same again.
// ARCHIVE_TEST_SEEDS runs more seeds than CI's few (see test_seeds.h).
#include "archive_fixture.h"
#include "pack_fixture.h"
#include "test_seeds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const FOLDERS[] = {"", "sfx/", "sfx/ui/", "music/deep/", "voice/en/"};

std::string random_bytes(std::mt19937 &random) {
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 40)(random), 'x');
    for (char &byte : bytes) {
        byte = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random));
    }
    return bytes;
}

std::string random_name(std::mt19937 &random, int which) {
    const char *folder =
        FOLDERS[std::uniform_int_distribution<std::size_t>(0, std::size(FOLDERS) - 1)(random)];
    return folder + std::string("f") + std::to_string(which) + ".wav";
}

// Writes the base pair into base/ and its files into tree/: records of the
// tree's files, and now and then one of an empty name or a name ending in
// '/', which the tree cannot hold and every run keeps.
// Returns whether a record has an empty name.
bool make_base(const scratch_folder &folder, std::mt19937 &random, file_tree &tree) {
    bool has_empty_name = false;
    std::string index;
    std::string data;
    int count = std::uniform_int_distribution<int>(1, 14)(random);
    for (int which = 0; which < count; ++which) {
        int odd = std::uniform_int_distribution<int>(0, 9)(random);
        std::string name = odd == 0 ? "" : odd == 1 ? "sfx/" : random_name(random, which);
        if (tree.count(name) != 0 || (name.empty() && has_empty_name)) {
            continue;
        }
        std::string bytes = random_bytes(random);
        index += record_bytes(static_cast<std::uint32_t>(which + 7),
                              static_cast<std::uint32_t>(data.size()),
                              static_cast<std::uint32_t>(bytes.size()), name);
        data += bytes;
        has_empty_name = has_empty_name || odd == 0;
        if (odd > 1) {
            tree[name] = bytes;
        }
    }
    fs::create_directories(folder.outer + "/base");
    write_file(folder.outer + "/base/soundgc.fat", index);
    write_file(folder.outer + "/base/soundgc.big", data);
    return has_empty_name;
}

// Edits tree/ at random and returns the options that say so to both runs:
// --delete for each name deleted, the PATH of each file added (back).
std::vector<std::string> edit_tree(const std::string &root, std::mt19937 &random, file_tree &tree,
                                   bool &has_empty_name, int round) {
    std::vector<std::string> options;
    file_tree edited;
    for (const auto &[name, bytes] : tree) {
        int what = std::uniform_int_distribution<int>(0, 9)(random);
        std::string now = what == 1 ? random_bytes(random) : what == 2 ? "" : bytes;
        std::string path = root + "/";
        path += name;
        if (what == 3 || what == 4 || what == 5) {
            options.insert(options.end(), {"--delete", name});
            fs::remove(path);
        }
        if (what == 4 || what == 5) {
            now = what == 4 ? bytes : random_bytes(random); // added back
            options.push_back(name);
        }
        if (what != 3) {
            write_file(path, now);
            edited[name] = now;
        }
    }
    for (int added = std::uniform_int_distribution<int>(0, 2)(random); added > 0; --added) {
        std::string name = random_name(random, 100 * round + added);
        if (edited.count(name) == 0) {
            std::string bytes = random_bytes(random);
            write_tree(root, {{name, bytes}});
            edited[name] = bytes;
            options.push_back(name);
        }
    }
    if (has_empty_name && std::uniform_int_distribution<int>(0, 3)(random) == 0) {
        options.insert(options.end(), {"--delete", ""});
        has_empty_name = false;
    }
    tree = edited;
    return options;
}

void copy_pair(const std::string &from, const std::string &to) {
    fs::create_directories(to);
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
    }
}

void remove_pair(const std::string &folder) {
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::remove(folder + "/" + name);
    }
}

std::string joined(const std::vector<std::string> &options) {
    std::string text;
    for (const std::string &option : options) {
        text += " '" + option + "'";
    }
    return text;
}

// The tree packed back by copy, into copied/, and the mod applied to base/
// by copy, into applied_copy/: the same pair.
void check_by_copy(const scratch_folder &folder, const std::vector<std::string> &options,
                   const std::string &mod) {
    std::vector<std::string> copied = {"--like", "../base", "-o", "../copied"};
    copied.insert(copied.end(), options.begin(), options.end());
    fs::remove_all(folder.outer + "/copied");
    fs::create_directories(folder.outer + "/copied");
    tool_result packed = run_pack(folder, copied);
    ASSERT_EQ(packed.status, 0) << packed.errors;
    fs::remove_all(folder.outer + "/applied_copy");
    fs::create_directories(folder.outer + "/applied_copy");
    tool_result applied =
        run_pack(folder, {"--like", "../base", "--from", mod, "-o", "../applied_copy"});
    ASSERT_EQ(applied.status, 0) << applied.errors;
    EXPECT_EQ(read_pair(folder.outer + "/applied_copy"), read_pair(folder.outer + "/copied"));
}

// The tree packed back in place, over a copy of base/ in it, and the mod
// applied in place to another copy, applied/: the same pair.
void check_in_place(const scratch_folder &folder, const std::vector<std::string> &options,
                    const std::string &mod) {
    copy_pair(folder.outer + "/base", folder.outer + "/applied");
    copy_pair(folder.outer + "/base", folder.path);
    std::vector<std::string> in_place = {"-f", "--like", "."};
    in_place.insert(in_place.end(), options.begin(), options.end());
    tool_result packed = run_pack(folder, in_place);
    ASSERT_EQ(packed.status, 0) << packed.errors;
    tool_result applied =
        run_pack(folder, {"-f", "--like", "../applied", "--from", mod, "-o", "../applied"});
    ASSERT_EQ(applied.status, 0) << applied.errors;
    EXPECT_EQ(read_pair(folder.outer + "/applied"), read_pair(folder.path));
}

// One round: the tree edited against the pair in base/, made into a mod and
// applied, in place and into another folder, against the tree packed back
// the same two ways. base/ then holds the result, for the next round.
void check_round(const scratch_folder &folder, std::mt19937 &random, file_tree &tree,
                 bool &has_empty_name, int round) {
    std::vector<std::string> options = edit_tree(folder.path, random, tree, has_empty_name, round);
    SCOPED_TRACE("options:" + joined(options));
    std::string mod = "../mod" + std::to_string(round);
    std::vector<std::string> diff = {"--diff", "../base", "-o", mod};
    diff.insert(diff.end(), options.begin(), options.end());
    tool_result made = run_pack(folder, diff);
    if (made.status != 0) {
        ADD_FAILURE() << "--diff failed: " << made.errors;
        return;
    }
    check_by_copy(folder, options, mod);
    check_in_place(folder, options, mod);
    copy_pair(folder.path, folder.outer + "/base");
    remove_pair(folder.path);
}

TEST(pack_mod_differential, mods_give_what_the_update_gives) {
    for (std::uint32_t seed : test_seeds(6)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        scratch_folder folder;
        file_tree tree;
        bool has_empty_name = make_base(folder, random, tree);
        write_tree(folder.path, tree);
        for (int round = 1; round <= 2 && !HasFatalFailure(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            check_round(folder, random, tree, has_empty_name, round);
        }
        if (HasFailure()) {
            return; // the first failing seed, to be run alone
        }
    }
}

} // namespace
