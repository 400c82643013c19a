// Mods: made with --diff in an edited unpacked tree, applied with --from to
// the pair they were made for, in place and into another folder. An applied
// mod must leave the very pair that packing the edited tree back leaves; a
// mod that is damaged or was made for another version of the archive is
// refused with the pair as it was; an interrupted apply leaves the old pair
// or the new one.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The run folder holds game/, the pair made of GAME_TREE, and tree/,
// GAME_TREE as archive_unpack writes it back, without the pair.

void prepare(const scratch_folder &folder, const file_tree &tree = GAME_TREE) {
    write_tree(folder.path + "/tree", tree);
    fs::create_directories(folder.path + "/game");
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "-o", "../game", "."}).status, 0);
}

void copy_pair(const std::string &from, const std::string &to) {
    fs::create_directories(to);
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
    }
}

void edit(const std::string &tree, const std::vector<std::string> &removed,
          const file_tree &written) {
    for (const std::string &name : removed) {
        fs::remove(tree + "/" + name);
    }
    write_tree(tree, written);
}

// Makes mod/ of what changed in tree/ against game/; false on a failure.
bool make_mod(const scratch_folder &folder, const std::vector<std::string> &options,
              const std::string &mod = "../mod", const std::string &errors = "") {
    std::vector<std::string> arguments = {"-C", "tree", "--diff", "../game", "-o", mod};
    arguments.insert(arguments.end(), options.begin(), options.end());
    tool_result made = run_pack(folder, arguments);
    EXPECT_EQ(made.errors, errors);
    return made.status == 0;
}

const std::string HOLDS_NOTHING =
    "archive_pack: ../game: warning: the mod holds no change, as the files here are what this "
    "pair holds (make a mod against the original pair, such as a backup of it)\n";

struct mod_case {
    const char *label;
    std::vector<std::string> removed; // from the tree
    file_tree written;                // into the tree
    std::vector<std::string> options; // PATHs and --delete, for the mod and the repack alike
    file_tree mod_files;              // what the mod holds but its manifest
    std::string apply_errors;
    std::string make_errors = {};
};

const mod_case MODS[] = {
    {"changed",
     {},
     {{"sfx/a.wav", "AAAAAAAAAAAA"}, {"sfx/b.wav", "BBBB"}},
     {},
     {{"sfx/a.wav", "AAAAAAAAAAAA"}, {"sfx/b.wav", "BBBB"}},
     ""},
    {"emptied", {}, {{"readme.txt", ""}}, {}, {{"readme.txt", ""}}, ""},
    {"added",
     {},
     {{"sfx/new.wav", "new"}, {"extra/x.wav", "x"}},
     {"sfx/new.wav", "extra"},
     {{"sfx/new.wav", "new"}, {"extra/x.wav", "x"}},
     "archive_pack: ../mod/extra/x.wav: not in the archive, so it is added after its entries\n"
     "archive_pack: ../mod/sfx/new.wav: not in the archive, so it is added after its entries\n"},
    {"deleted",
     {"sfx/b.wav", "music/theme.ogg"},
     {},
     {"--delete", "sfx/b.wav", "--delete", "music"},
     {},
     ""},
    {"nothing_changed", {}, {}, {}, {}, "", HOLDS_NOTHING},
    // Deleted and added back: a new record after the entries, as --delete
    // NAME NAME gives, not the old one kept.
    {"deleted_and_added_back",
     {"sfx/a.wav"},
     {{"sfx/a.wav", "a anew"}},
     {"--delete", "sfx/a.wav", "sfx/a.wav"},
     {{"sfx/a.wav", "a anew"}},
     "archive_pack: ../mod/sfx/a.wav: not in the archive, so it is added after its entries\n"},
    // Deleted and added back with the bytes it had: still a new record after
    // the entries; this mod was once taken for applied already on its own base.
    {"deleted_and_added_back_as_it_was",
     {},
     {},
     {"--delete", "sfx/a.wav", "sfx/a.wav"},
     {{"sfx/a.wav", "aaaa"}},
     "archive_pack: ../mod/sfx/a.wav: not in the archive, so it is added after its entries\n"},
    {"all_at_once",
     {"sfx/b.wav"},
     {{"sfx/ui/click.wav", "CLICK!"}, {"sfx/c.wav", "c"}},
     {"--delete", "sfx/b.wav", "sfx/c.wav"},
     {{"sfx/ui/click.wav", "CLICK!"}, {"sfx/c.wav", "c"}},
     "archive_pack: ../mod/sfx/c.wav: not in the archive, so it is added after its entries\n"},
};

void PrintTo(const mod_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_mod : public testing::TestWithParam<mod_case> {};

TEST_P(pack_mod, applied_as_the_edited_tree_packs_back) {
    const mod_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    pair_bytes original = read_pair(folder.path + "/game");
    std::string tree = folder.path + "/tree";
    edit(tree, tested.removed, tested.written);
    ASSERT_TRUE(make_mod(folder, tested.options, "../mod", tested.make_errors));
    file_tree in_mod = files_of(folder.path + "/mod");
    EXPECT_EQ(in_mod.erase("soundgc.mod"), 1U);
    EXPECT_EQ(in_mod, tested.mod_files);
    EXPECT_EQ(read_pair(folder.path + "/game"), original);

    // Into another folder: as the tree packed back by copy.
    fs::create_directories(folder.path + "/copied");
    fs::create_directories(folder.path + "/applied_copy");
    std::vector<std::string> repack = {"-C", "tree", "--like", "../game", "-o", "../copied"};
    repack.insert(repack.end(), tested.options.begin(), tested.options.end());
    ASSERT_EQ(run_pack(folder, repack).status, 0);
    tool_result applied = run_pack(
        folder, {"-C", "tree", "--like", "../game", "--from", "../mod", "-o", "../applied_copy"});
    EXPECT_EQ(applied.errors, tested.apply_errors + "archive_pack: wrote a new pair in "
                                                    "../applied_copy ; ../game is unchanged (-o "
                                                    "../game updates it)\n");
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(read_pair(folder.path + "/applied_copy"), read_pair(folder.path + "/copied"));
    // Unchecked, the same.
    fs::create_directories(folder.path + "/unchecked");
    tool_result unchecked = run_pack(folder, {"-C", "tree", "--like", "../game", "--from", "../mod",
                                              "--ignore-base", "-o", "../unchecked"});
    EXPECT_EQ(unchecked.status, 0) << unchecked.errors;
    EXPECT_EQ(read_pair(folder.path + "/unchecked"), read_pair(folder.path + "/copied"));

    // In place: as the tree packed back in place.
    copy_pair(folder.path + "/game", folder.path + "/applied");
    copy_pair(folder.path + "/game", tree);
    repack = {"-C", "tree", "-f", "--like", "."};
    repack.insert(repack.end(), tested.options.begin(), tested.options.end());
    ASSERT_EQ(run_pack(folder, repack).status, 0);
    applied = run_pack(folder, {"-f", "--like", "applied", "--from", "mod", "-o", "applied"});
    EXPECT_EQ(applied.status, 0) << applied.errors;
    EXPECT_EQ(read_pair(folder.path + "/applied"), read_pair(tree));
    if (tested.mod_files.empty() && tested.options.empty()) {
        EXPECT_EQ(read_pair(folder.path + "/applied"), original);
    }
}

INSTANTIATE_TEST_SUITE_P(made_and_applied, pack_mod, testing::ValuesIn(MODS),
                         [](const testing::TestParamInfo<mod_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// What is done to the mod or the archive after the mod was made.
enum class spoiling {
    other_version,   // the archive's sfx/a.wav is not the one the mod was made against
    already_added,   // the archive holds sfx/new.wav, which the mod adds
    deleted_missing, // the archive lacks readme.txt, which the mod deletes
    file_damaged,    // a file of the mod does not hold the bytes the manifest gives
    file_missing,    // the manifest lists a file the mod lacks
    file_unlisted,   // the mod holds a file the manifest does not list
    manifest_cut,    // the manifest lacks its last line
    manifest_wrong,  // a line of the manifest is none
    after_end,       // something follows the manifest's last line
};

struct refusal_case {
    const char *label;
    spoiling spoiled;
    bool ignore_base;
    std::string expected_errors;
    int expected_status;
};

const std::string OTHER_VERSION = ": the mod was made for another version of the archive "
                                  "(--ignore-base applies it anyway)\n";
const std::string GET_IT_AGAIN = ": the mod is damaged or was changed (get it again)\n";
const std::string UNCHECKED =
    "archive_pack: mod: warning: not checked against the archive it was made for "
    "(--ignore-base)\n";

const refusal_case REFUSALS[] = {
    {"another_version", spoiling::other_version, false,
     "archive_pack: sfx/a.wav: this archive's entry is not the one the mod replaces" +
         OTHER_VERSION,
     1},
    {"another_version_applied_anyway", spoiling::other_version, true, UNCHECKED, 0},
    {"added_already_there", spoiling::already_added, false,
     "archive_pack: sfx/new.wav: the mod adds an entry that this archive has already" +
         OTHER_VERSION,
     1},
    {"deleted_not_there", spoiling::deleted_missing, false,
     "archive_pack: readme.txt: the mod deletes an entry that this archive does not have" +
         OTHER_VERSION,
     1},
    {"damaged_file", spoiling::file_damaged, false,
     "archive_pack: mod/sfx/a.wav: does not hold the bytes that the mod's manifest gives" +
         GET_IT_AGAIN,
     1},
    {"damaged_file_even_ignoring_the_base", spoiling::file_damaged, true,
     "archive_pack: mod/sfx/a.wav: does not hold the bytes that the mod's manifest gives" +
         GET_IT_AGAIN,
     1},
    {"file_missing", spoiling::file_missing, false,
     "archive_pack: mod/sfx/new.wav: No such file or directory, but the mod's manifest lists "
     "it" +
         GET_IT_AGAIN,
     1},
    {"file_unlisted", spoiling::file_unlisted, false,
     "archive_pack: mod/sfx/stray.wav: not in the mod's manifest" + GET_IT_AGAIN, 1},
    {"manifest_cut", spoiling::manifest_cut, false,
     "archive_pack: mod/soundgc.mod: cut short: a mod's manifest ends with the line \"end\"\n", 1},
    {"manifest_wrong", spoiling::manifest_wrong, false,
     "archive_pack: mod/soundgc.mod: line 2: not a line of a mod's manifest\n", 1},
    {"after_end", spoiling::after_end, false,
     "archive_pack: mod/soundgc.mod: line 8: not a line of a mod's manifest\n", 1},
};

void PrintTo(const refusal_case &tested, std::ostream *out) {
    *out << tested.label;
}

void spoil(const scratch_folder &folder, spoiling spoiled) {
    std::string mod = folder.path + "/mod";
    std::string manifest = read_file(mod + "/soundgc.mod");
    switch (spoiled) {
    case spoiling::other_version:
    case spoiling::already_added:
    case spoiling::deleted_missing: {
        file_tree other = GAME_TREE;
        other["sfx/a.wav"] = spoiled == spoiling::other_version ? "a, version 2" : "aaaa";
        if (spoiled == spoiling::already_added) {
            other["sfx/new.wav"] = "theirs";
        }
        if (spoiled == spoiling::deleted_missing) {
            other.erase("readme.txt");
        }
        scratch_folder made;
        write_tree(made.path, other);
        ASSERT_EQ(run_pack(made, {"-o", ".", "."}).status, 0);
        copy_pair(made.path, folder.path + "/game");
        break;
    }
    case spoiling::file_damaged:
        write_file(mod + "/sfx/a.wav", "AAAAAAAAAAAB");
        break;
    case spoiling::file_missing:
        fs::remove(mod + "/sfx/new.wav");
        break;
    case spoiling::file_unlisted:
        write_file(mod + "/sfx/stray.wav", "stray");
        break;
    case spoiling::manifest_cut:
        write_file(mod + "/soundgc.mod", manifest.substr(0, manifest.size() - 4));
        break;
    case spoiling::manifest_wrong:
        write_file(mod + "/soundgc.mod", manifest.insert(manifest.find('\n') + 1, "index\n"));
        break;
    case spoiling::after_end:
        write_file(mod + "/soundgc.mod", manifest + "x");
        break;
    }
}

class pack_mod_refused : public testing::TestWithParam<refusal_case> {};

TEST_P(pack_mod_refused, leaves_the_pair_as_it_was) {
    const refusal_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    edit(folder.path + "/tree", {"readme.txt"},
         {{"sfx/a.wav", "AAAAAAAAAAAA"}, {"sfx/new.wav", "new"}});
    ASSERT_TRUE(make_mod(folder, {"--delete", "readme.txt", "sfx/new.wav"}));
    ASSERT_NO_FATAL_FAILURE(spoil(folder, tested.spoiled));
    pair_bytes before = read_pair(folder.path + "/game");
    std::vector<std::string> arguments = {"-f", "--like", "game", "--from", "mod", "-o", "game"};
    if (tested.ignore_base) {
        arguments.emplace_back("--ignore-base");
    }
    tool_result applied = run_pack(folder, arguments);
    std::string added = "archive_pack: mod/sfx/new.wav: not in the archive, so it is added after "
                        "its entries\n";
    EXPECT_EQ(applied.errors, tested.expected_errors + (tested.expected_status == 0 ? added : ""));
    EXPECT_EQ(applied.status, tested.expected_status);
    if (tested.expected_status != 0) {
        EXPECT_EQ(read_pair(folder.path + "/game"), before);
        return;
    }
    file_tree entries;
    ASSERT_EQ(unpack_pair(folder, folder.path + "/game", entries).status, 0);
    EXPECT_EQ(entries["sfx/a.wav"], "AAAAAAAAAAAA");
    EXPECT_EQ(entries.count("readme.txt"), 0U);
}

INSTANTIATE_TEST_SUITE_P(mods, pack_mod_refused, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// Two mods in one run: the later one wins where both give a name, and the
// run says so; applied one after the other, a mod that touches other entries
// than the first still finds the entries it was made for.
TEST(pack_mod, two_mods_in_order) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    std::string tree = folder.path + "/tree";
    edit(tree, {}, {{"sfx/a.wav", "one"}, {"sfx/b.wav", "b1"}});
    ASSERT_TRUE(make_mod(folder, {}, "../mod1"));
    write_tree(tree, GAME_TREE);
    edit(tree, {}, {{"sfx/a.wav", "two"}, {"new.wav", "n"}});
    ASSERT_TRUE(make_mod(folder, {"new.wav"}, "../mod2"));

    tool_result both = run_pack(
        folder, {"-f", "--like", "game", "--from", "mod1", "--from", "mod2", "-o", "game"});
    EXPECT_EQ(both.errors,
              "archive_pack: sfx/a.wav: mod2 wins over mod1 (the later --from decides)\n"
              "archive_pack: mod2/new.wav: not in the archive, so it is added after its "
              "entries\n");
    EXPECT_EQ(both.status, 0);
    file_tree entries;
    ASSERT_EQ(unpack_pair(folder, folder.path + "/game", entries).status, 0);
    file_tree expected = GAME_TREE;
    expected["sfx/a.wav"] = "two";
    expected["sfx/b.wav"] = "b1";
    expected["new.wav"] = "n";
    EXPECT_EQ(entries, expected);

    // mod3 changes only music/theme.ogg: it applies after the others.
    write_tree(tree, GAME_TREE);
    write_file(tree + "/music/theme.ogg", "theme 2");
    scratch_folder fresh;
    ASSERT_NO_FATAL_FAILURE(prepare(fresh));
    write_file(fresh.path + "/tree/music/theme.ogg", "theme 2");
    ASSERT_TRUE(make_mod(fresh, {}, "../mod3"));
    fs::copy(fresh.path + "/mod3", folder.path + "/mod3", fs::copy_options::recursive);
    tool_result after = run_pack(folder, {"-f", "--like", "game", "--from", "mod3", "-o", "game"});
    EXPECT_EQ(after.status, 0) << after.errors;
    ASSERT_EQ(unpack_pair(folder, folder.path + "/game", entries).status, 0);
    expected["music/theme.ogg"] = "theme 2";
    EXPECT_EQ(entries, expected);
}

// A mod folder that holds nothing, as a --diff stopped before its manifest
// leaves it, is said to change nothing; it was applied without a word.
TEST(pack_mod, an_empty_mod_is_said_to_change_nothing) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    fs::create_directories(folder.path + "/empty");
    pair_bytes before = read_pair(folder.path + "/game");
    tool_result run = run_pack(folder, {"-f", "--like", "game", "--from", "empty", "-o", "game"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "archive_pack: empty: warning: the mod holds no file and no manifest, "
                          "so it changes nothing (a --diff stopped before its manifest leaves "
                          "its folder empty: make the mod again)\n");
    EXPECT_EQ(read_pair(folder.path + "/game"), before);
}

// The records of the pair in folder, one "id name" a line, where they are
// in the data file left out.
std::string ids_and_names(const scratch_folder &folder, const std::string &pair) {
    std::string listing = run_tool(folder, {{"-l", "-a", pair}}).output;
    std::string kept;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end;
        std::string line = listing.substr(at, end - at);
        kept += line.substr(0, line.find(" \t start:")) + "\n";
        at = end + 1;
    }
    return kept;
}

// A later mod's line on a name that an earlier mod of the run deleted and
// added back is about that added entry, as when the mods are applied one
// run at a time: a file replaces it, a deletion drops it. Once the later
// file took the deleted record back and the added one stayed as well, two
// records of one name, the later mod's bytes hidden behind the earlier's.
TEST(pack_mod, a_later_mod_on_a_name_added_back_takes_the_added_entry) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    std::string tree = folder.path + "/tree";
    ASSERT_TRUE(make_mod(folder, {"--delete", "sfx/a.wav", "sfx/a.wav"}, "../added_back"));
    edit(tree, {}, {{"sfx/a.wav", "replaced"}});
    ASSERT_TRUE(make_mod(folder, {}, "../replacing"));
    edit(tree, {"sfx/a.wav"}, {});
    ASSERT_TRUE(make_mod(folder, {"--delete", "sfx/a.wav"}, "../deleting"));
    for (const char *later : {"replacing", "deleting"}) {
        SCOPED_TRACE(later);
        copy_pair(folder.path + "/game", folder.path + "/in_turn");
        for (const char *mod : {"added_back", later}) {
            tool_result run =
                run_pack(folder, {"-f", "--like", "in_turn", "--from", mod, "-o", "in_turn"});
            ASSERT_EQ(run.status, 0) << run.errors;
        }
        copy_pair(folder.path + "/game", folder.path + "/at_once");
        tool_result run = run_pack(folder, {"-f", "--like", "at_once", "--from", "added_back",
                                            "--from", later, "-o", "at_once"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(std::string("sfx/a.wav: ") + later + " wins over added_back"),
                  std::string::npos)
            << run.errors;
        file_tree in_turn;
        file_tree at_once;
        ASSERT_EQ(unpack_pair(folder, folder.path + "/in_turn", in_turn).status, 0);
        ASSERT_EQ(unpack_pair(folder, folder.path + "/at_once", at_once).status, 0);
        EXPECT_EQ(at_once, in_turn);
        EXPECT_EQ(ids_and_names(folder, "at_once"), ids_and_names(folder, "in_turn"));
    }
}

// Of several mods, one refused is named; one made on what another of the
// run makes (mod2, made after mod1 was applied) is said to be, with the order
// that works, whichever comes first (mod3 too was made after mod1, which is
// not in its run). Once refused without naming any mod.
TEST(pack_mod, several_mods_refused_name_the_mod) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    std::string tree = folder.path + "/tree";
    edit(tree, {}, {{"sfx/a.wav", "one"}});
    ASSERT_TRUE(make_mod(folder, {}, "../mod1"));
    copy_pair(folder.path + "/game", folder.path + "/game1");
    ASSERT_EQ(run_pack(folder, {"-f", "--like", "game1", "--from", "mod1", "-o", "game1"}).status,
              0);
    edit(tree, {}, {{"sfx/a.wav", "two"}});
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "--diff", "../game1", "-o", "../mod2"}).status, 0);
    edit(tree, {}, {{"sfx/a.wav", "aaaa"}, {"sfx/b.wav", "b3"}});
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "--diff", "../game1", "-o", "../mod3"}).status, 0);
    pair_bytes before = read_pair(folder.path + "/game");
    const std::string entry_differs =
        "archive_pack: sfx/a.wav: this archive's entry is not the one the mod replaces: ";
    struct refusal {
        std::vector<std::string> mods;
        std::string errors;
    };
    for (const refusal &refused :
         {refusal{{"mod1", "mod2"},
                  entry_differs + "mod2 was made for the archive that mod1 makes (apply mod1, "
                                  "then mod2 in a run of its own)\n"},
          refusal{{"mod2", "mod1"},
                  entry_differs + "mod2 was made for the archive that mod1 makes (apply mod1, "
                                  "then mod2 in a run of its own)\n"},
          refusal{{"mod3", "mod2"},
                  entry_differs +
                      "mod3 was made for another version of the archive (--ignore-base applies "
                      "it anyway)\n" +
                      entry_differs +
                      "mod2 was made for another version of the archive (--ignore-base applies "
                      "it anyway)\n"}}) {
        std::vector<std::string> arguments = {"-f", "--like", "game", "-o", "game"};
        for (const std::string &mod : refused.mods) {
            arguments.insert(arguments.end(), {"--from", mod});
        }
        tool_result run = run_pack(folder, arguments);
        EXPECT_EQ(run.errors, refused.errors);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_pair(folder.path + "/game"), before);
    }
    // One run at a time, in that order, they apply.
    for (const char *mod : {"mod1", "mod2"}) {
        tool_result run = run_pack(folder, {"-f", "--like", "game", "--from", mod, "-o", "game"});
        EXPECT_EQ(run.status, 0) << run.errors;
    }
    file_tree entries;
    ASSERT_EQ(unpack_pair(folder, folder.path + "/game", entries).status, 0);
    EXPECT_EQ(entries["sfx/a.wav"], "two");
}

// A record of an empty name, which no file can stand for, is kept by --diff
// and --from as by an update from the tree, and --delete '' deletes it
// there as here. Both runs once failed at "record 2 (empty name)".
TEST(pack_mod, an_empty_name_is_kept_and_an_empty_delete_deletes_it) {
    scratch_folder folder;
    write_tree(folder.path + "/game", {{"soundgc.fat", record_bytes(1, 0, 4, "sfx/a.wav") +
                                                           raw_record_bytes(2, 4, 4, 0, 0, "") +
                                                           record_bytes(3, 8, 4, "sfx/b.wav")},
                                       {"soundgc.big", "aaaaEEEEbbbb"}});
    std::string tree = folder.path + "/tree";
    for (const std::vector<std::string> &deleting :
         {std::vector<std::string>{}, std::vector<std::string>{"--delete", ""}}) {
        SCOPED_TRACE(deleting.empty() ? "kept" : "deleted");
        fs::remove_all(tree);
        fs::remove_all(folder.path + "/mod");
        write_tree(tree, {{"sfx/a.wav", "changed"}, {"sfx/b.wav", "bbbb"}});
        ASSERT_TRUE(make_mod(folder, deleting));
        if (!deleting.empty()) {
            EXPECT_NE(read_file(folder.path + "/mod/soundgc.mod").find("\ndelete "),
                      std::string::npos);
        }
        copy_pair(folder.path + "/game", folder.path + "/applied");
        tool_result applied =
            run_pack(folder, {"-f", "--like", "applied", "--from", "mod", "-o", "applied"});
        EXPECT_EQ(applied.errors, "");
        EXPECT_EQ(applied.status, 0);
        copy_pair(folder.path + "/game", tree);
        std::vector<std::string> repack = {"-C", "tree", "-f", "--like", "."};
        repack.insert(repack.end(), deleting.begin(), deleting.end());
        tool_result packed = run_pack(folder, repack);
        EXPECT_EQ(packed.errors, "");
        ASSERT_EQ(packed.status, 0);
        pair_bytes result = read_pair(tree);
        EXPECT_EQ(read_pair(folder.path + "/applied"), result);
        // Three records of 20 bytes and the names' 10 and 0 and 10, or two.
        EXPECT_EQ(result.index.size(), deleting.empty() ? 80U : 60U);
    }
}

// A mod is applied from any folder, to a pair and from a mod named by
// absolute paths, reading nothing of the current folder.
TEST(pack_mod, applied_from_anywhere) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    edit(folder.path + "/tree", {}, {{"sfx/a.wav", "changed"}});
    ASSERT_TRUE(make_mod(folder, {}));
    fs::remove_all(folder.path + "/tree");
    std::string game = folder.path + "/game";
    tool_run elsewhere;
    elsewhere.program = ARCHIVE_PACK_PATH;
    elsewhere.in_folder = folder.outer;
    elsewhere.arguments = {"-f", "--like", game, "--from", folder.path + "/mod", "-o", game};
    tool_result applied = run_tool(folder, elsewhere);
    EXPECT_EQ(applied.status, 0) << applied.errors;
    file_tree entries;
    ASSERT_EQ(unpack_pair(folder, game, entries).status, 0);
    EXPECT_EQ(entries["sfx/a.wav"], "changed");
}

struct usage_case {
    const char *label;
    std::vector<std::string> arguments;
    std::string expected_errors;
    int expected_status;
};

const usage_case USAGES[] = {
    {"from_without_like",
     {"--from", "mod"},
     "archive_pack: --from needs --like\n" + PACK_USAGE_HINT,
     2},
    {"from_with_a_path",
     {"--like", "game", "--from", "mod", "x.wav"},
     "archive_pack: --from adds the files of its folder that the archive does not hold: give no "
     "PATH\n" +
         PACK_USAGE_HINT,
     2},
    {"empty_from",
     {"--like", "game", "--from", ""},
     "archive_pack: --from takes a folder\n" + PACK_USAGE_HINT,
     2},
    {"ignore_base_without_from",
     {"--like", "game", "--ignore-base"},
     "archive_pack: --ignore-base needs --from\n" + PACK_USAGE_HINT,
     2},
    {"diff_without_output",
     {"--diff", "game"},
     "archive_pack: --diff needs -o MOD, the folder to make the mod in\n" + PACK_USAGE_HINT,
     2},
    {"diff_with_like",
     {"--diff", "game", "-o", "mod", "--like", "game"},
     "archive_pack: --diff cannot be used with --like\n" + PACK_USAGE_HINT,
     2},
    {"diff_into_a_folder_in_use",
     {"-C", "tree", "--diff", "../game", "-o", "."},
     "archive_pack: .: not empty (a mod is made in a new folder or an empty one)\n",
     1},
    {"diff_against_no_pair",
     {"-C", "tree", "--diff", "../nothing", "-o", "../mod"},
     "archive_pack: ../nothing/soundgc.fat: No such file or directory (give --like or --diff "
     "the archive's folder)\n",
     1},
};

void PrintTo(const usage_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_mod_usage : public testing::TestWithParam<usage_case> {};

TEST_P(pack_mod_usage, is_refused) {
    const usage_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    pair_bytes before = read_pair(folder.path + "/game");
    tool_result run = run_pack(folder, tested.arguments);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, tested.expected_errors);
    EXPECT_EQ(run.status, tested.expected_status);
    EXPECT_EQ(read_pair(folder.path + "/game"), before);
    EXPECT_FALSE(fs::exists(folder.path + "/mod"));
}

INSTANTIATE_TEST_SUITE_P(mods, pack_mod_usage, testing::ValuesIn(USAGES),
                         [](const testing::TestParamInfo<usage_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// An apply interrupted anywhere, in place or into another folder, leaves the
// output folder with its old pair, its times too, or the new one; a kill in
// place may leave bytes after all that the old index references.
constexpr std::size_t LARGE = std::size_t{8} << 20U;

struct interrupt_case {
    bool in_place;
    int interrupt;
};

void PrintTo(const interrupt_case &tested, std::ostream *out) {
    *out << (tested.in_place ? "in place " : "into another folder ") << strsignal(tested.interrupt);
}

void prepare_large(const scratch_folder &folder) {
    file_tree tree;
    for (int which = 0; which < 8; ++which) {
        tree["f" + std::to_string(which) + ".wav"] =
            std::string(LARGE, static_cast<char>('a' + which));
    }
    ASSERT_NO_FATAL_FAILURE(prepare(folder, tree));
    for (int which = 0; which < 4; ++which) {
        write_file(folder.path + "/tree/f" + std::to_string(which) + ".wav",
                   std::string(LARGE + 4096, static_cast<char>('A' + which)));
    }
    ASSERT_TRUE(make_mod(folder, {}));
    fs::create_directories(folder.path + "/out");
    write_tree(folder.path + "/out", {{"soundgc.fat", "old index"}, {"soundgc.big", "old data"}});
}

class pack_mod_interrupted : public testing::TestWithParam<interrupt_case> {};

TEST_P(pack_mod_interrupted, leaves_the_old_pair_or_the_new_one) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "these are POSIX signals; Windows' console events cannot be sent to a "
                        "process under Wine from here";
    }
    const interrupt_case &tested = GetParam();
    std::string out = tested.in_place ? "game" : "out";
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = {"-f", "--like", "game", "--from", "mod", "-o", out};
    pair_bytes old_pair;
    pair_bytes new_pair;
    double seconds = 0;
    {
        scratch_folder reference;
        ASSERT_NO_FATAL_FAILURE(prepare_large(reference));
        old_pair = read_pair(reference.path + "/" + out);
        auto started = std::chrono::steady_clock::now();
        tool_result done = run_tool(reference, how);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(done.status, 0) << done.errors;
        new_pair = read_pair(reference.path + "/" + out);
    }
    for (double fraction : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE("interrupted at " + std::to_string(fraction) + " of the run");
        scratch_folder folder;
        ASSERT_NO_FATAL_FAILURE(prepare_large(folder));
        auto old_times = set_pair_times_back(folder.path + "/" + out);
        how.interrupt = tested.interrupt;
        how.interrupt_after_ms = static_cast<int>(seconds * fraction * 1000);
        tool_result result = run_tool(folder, how);
        EXPECT_TRUE(result.status == 0 || result.status == 128 + tested.interrupt)
            << result.status << " " << result.errors;
        if (tested.interrupt != SIGKILL) {
            EXPECT_EQ(temporaries_in(folder.path + "/" + out), std::vector<std::string>{});
        }
        pair_bytes left = read_pair(folder.path + "/" + out);
        bool data_is_old = left.data == old_pair.data ||
                           (tested.in_place && tested.interrupt == SIGKILL &&
                            left.data.compare(0, old_pair.data.size(), old_pair.data) == 0);
        EXPECT_TRUE(left == new_pair || (left.index == old_pair.index && data_is_old))
            << "index of " << left.index.size() << " bytes, data of " << left.data.size()
            << " bytes";
        if (left == old_pair && tested.interrupt != SIGKILL) {
            EXPECT_EQ(pair_times(folder.path + "/" + out), old_times);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(signals, pack_mod_interrupted,
                         testing::Values(interrupt_case{true, SIGINT},
                                         interrupt_case{true, SIGKILL},
                                         interrupt_case{false, SIGINT},
                                         interrupt_case{false, SIGKILL}),
                         [](const testing::TestParamInfo<interrupt_case> &case_info) {
                             return std::string(case_info.param.in_place ? "in_place" : "copied") +
                                    (case_info.param.interrupt == SIGKILL ? "_SIGKILL" : "_SIGINT");
                         });

// The pair that stands in the edited tree (copied there to unpack in the
// game's folder) is never part of a mod: not as the file of a record of its
// name, nor when PATH "." walks it; the mod applied is what packing the tree
// back in place gives.
TEST(pack_mod, the_trees_own_pair_is_never_in_a_mod) {
    scratch_folder folder;
    file_tree with_pair_names = GAME_TREE;
    with_pair_names["soundgc.big"] = "a record named as the data file";
    ASSERT_NO_FATAL_FAILURE(prepare(folder, with_pair_names));
    std::string tree = folder.path + "/tree";
    fs::remove(tree + "/soundgc.big");
    copy_pair(folder.path + "/game", tree);
    write_file(tree + "/sfx/a.wav", "changed");
    ASSERT_TRUE(make_mod(folder, {"."}));
    file_tree in_mod = files_of(folder.path + "/mod");
    in_mod.erase("soundgc.mod");
    EXPECT_EQ(in_mod, (file_tree{{"sfx/a.wav", "changed"}}));
    copy_pair(folder.path + "/game", folder.path + "/applied");
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "-f", "--like", ".", "."}).status, 0);
    tool_result applied =
        run_pack(folder, {"-f", "--like", "applied", "--from", "mod", "-o", "applied"});
    EXPECT_EQ(applied.errors, "");
    EXPECT_EQ(read_pair(folder.path + "/applied"), read_pair(tree));
}

// A mod applied a second time changes nothing and says so, rather than
// pointing to --ignore-base; neither file of the pair is written. So too for
// one that deletes an entry and adds back the same bytes, which once was
// taken for applied already on its own base as well.
TEST(pack_mod, applied_twice_is_said_and_writes_nothing) {
    struct mod_made {
        const char *label;
        std::vector<std::string> removed;
        file_tree written;
        std::vector<std::string> options;
    };
    for (const mod_made &made :
         {mod_made{"changes",
                   {"sfx/b.wav", "sfx/a.wav"},
                   {{"sfx/a.wav", "a anew"}, {"music/theme.ogg", "theme 2"}, {"new.wav", "n"}},
                   {"--delete", "sfx/b.wav", "--delete", "sfx/a.wav", "sfx/a.wav", "new.wav"}},
          mod_made{"same_bytes_added_back", {}, {}, {"--delete", "sfx/a.wav", "sfx/a.wav"}}}) {
        SCOPED_TRACE(made.label);
        scratch_folder folder;
        ASSERT_NO_FATAL_FAILURE(prepare(folder));
        pair_bytes original = read_pair(folder.path + "/game");
        edit(folder.path + "/tree", made.removed, made.written);
        ASSERT_TRUE(make_mod(folder, made.options));
        std::vector<std::string> apply = {"-f", "--like", "game", "--from", "mod", "-o", "game"};
        ASSERT_EQ(run_pack(folder, apply).status, 0);
        pair_bytes once = read_pair(folder.path + "/game");
        EXPECT_NE(once.index, original.index);
        fs::file_time_type times[2] = {fs::last_write_time(folder.path + "/game/soundgc.fat"),
                                       fs::last_write_time(folder.path + "/game/soundgc.big")};
        tool_result again = run_pack(folder, apply);
        EXPECT_EQ(again.errors, "archive_pack: mod: the mod is applied already: this archive "
                                "holds its bytes, so nothing is written for it\n");
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(read_pair(folder.path + "/game"), once);
        EXPECT_EQ(fs::last_write_time(folder.path + "/game/soundgc.fat"), times[0]);
        EXPECT_EQ(fs::last_write_time(folder.path + "/game/soundgc.big"), times[1]);
    }
}

// What is given to --from that is no mod's folder is refused before anything
// is written: a zip, and the folder a zip of the mod's folder unzips into,
// whose manifest lies one folder down.
TEST(pack_mod, a_zip_or_a_mod_one_folder_down_is_refused) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    edit(folder.path + "/tree", {}, {{"sfx/a.wav", "changed"}});
    fs::create_directories(folder.path + "/unz");
    ASSERT_TRUE(make_mod(folder, {}, "../unz/mymod"));
    write_file(folder.path + "/mymod.zip", "PK\x03\x04");
    pair_bytes before = read_pair(folder.path + "/game");
    struct refusal {
        const char *from;
        const char *errors;
    };
    for (const refusal &refused :
         {refusal{"unz", "archive_pack: unz: no soundgc.mod here, but unz/mymod holds one (did "
                         "you mean --from unz/mymod?)\n"},
          refusal{"mymod.zip", "archive_pack: mymod.zip: a file, not a mod's folder (unzip it "
                               "first, then give --from the folder)\n"}}) {
        tool_result run =
            run_pack(folder, {"-f", "--like", "game", "--from", refused.from, "-o", "game"});
        EXPECT_EQ(run.errors, refused.errors);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_pair(folder.path + "/game"), before);
    }
    tool_result right =
        run_pack(folder, {"-f", "--like", "game", "--from", "unz/mymod", "-o", "game"});
    EXPECT_EQ(right.status, 0) << right.errors;
}

// The pair's own files, met in a mod (the pair's folder given as the mod, or
// a link to its data file), are never stored nor said to be added; --exclude
// leaves a mod with a manifest whole, and says so.
TEST(pack_mod, the_pairs_files_and_exclusions_in_a_mod) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    pair_bytes before = read_pair(folder.path + "/game");
    tool_result own = run_pack(folder, {"-f", "--like", "game", "--from", "game", "-o", "game"});
    EXPECT_EQ(own.errors, "");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(read_pair(folder.path + "/game"), before);

    edit(folder.path + "/tree", {}, {{"sfx/a.wav", "changed"}});
    ASSERT_TRUE(make_mod(folder, {}));
    tool_result excluded = run_pack(
        folder, {"-f", "--like", "game", "--from", "mod", "--exclude", "*.wav", "-o", "game"});
    EXPECT_EQ(excluded.errors, "archive_pack: mod: warning: --exclude does not apply to a mod "
                               "with a manifest, whose files are taken as it lists them\n");
    EXPECT_EQ(excluded.status, 0);

    fs::create_directories(folder.path + "/plain");
    fs::create_hard_link(folder.path + "/game/soundgc.big", folder.path + "/plain/big.wav");
    tool_result linked =
        run_pack(folder, {"-f", "--like", "game", "--from", "plain", "-o", "game"});
    EXPECT_EQ(linked.errors, "archive_pack: plain/big.wav: warning: not packed, it is the "
                             "output game/soundgc.big\n");
    EXPECT_EQ(linked.status, 0);
}

// A mod's file swapped for another of its size after its check (as a program
// renaming a file over it would) is refused, and the pair is left as it was,
// with its files' times: one that replaces a record as another file than the
// one looked at, before it is compared; an added one once its stored bytes
// are read back.
TEST(pack_mod, a_file_swapped_after_its_check_is_refused) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    for (bool in_place : {true, false}) {
        for (const char *swapped : {"a.wav", "new.wav"}) {
            SCOPED_TRACE(std::string(swapped) + (in_place ? " in place" : " copied"));
            scratch_folder folder;
            ASSERT_NO_FATAL_FAILURE(prepare(folder));
            edit(folder.path + "/tree", {}, {{"sfx/a.wav", "changed"}, {"new.wav", "new"}});
            ASSERT_TRUE(make_mod(folder, {"new.wav"}));
            write_file(folder.path + "/a.wav.swap", "CHANGED");
            write_file(folder.path + "/new.wav.swap", "NEW");
            pair_bytes before = read_pair(folder.path + "/game");
            auto times = set_pair_times_back(folder.path + "/game");
            fs::create_directories(folder.path + "/out");
            tool_run how;
            how.program = ARCHIVE_PACK_PATH;
            how.arguments = {
                "-f", "--like", "game", "--from", "mod", "-o", in_place ? "game" : "out"};
            how.faults = std::string("openat:") + swapped + "=SWAP";
            tool_result run = run_tool(folder, how);
            EXPECT_EQ(run.status, 1);
            bool replaces = std::string(swapped) == "a.wav";
            EXPECT_NE(run.errors.find(replaces ? ": file replaced by another while it was read"
                                               : ": changed while it was read: the bytes stored "
                                                 "are not those the mod's manifest gives"),
                      std::string::npos)
                << run.errors;
            EXPECT_EQ(read_pair(folder.path + "/game"), before);
            EXPECT_EQ(pair_times(folder.path + "/game"), times);
            EXPECT_FALSE(fs::exists(folder.path + "/out/soundgc.fat"));
        }
    }
}

// A run refused for a file of 4 GiB or more neither writes nor touches the
// data file: not even its modification time changes.
TEST(pack_mod, a_file_too_large_leaves_the_data_file_untouched) {
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    fs::create_directories(folder.path + "/plain/sfx");
    { std::ofstream huge(folder.path + "/plain/sfx/a.wav"); }
    fs::resize_file(folder.path + "/plain/sfx/a.wav", std::uintmax_t{4} << 30U);
    std::string data = folder.path + "/game/soundgc.big";
    fs::file_time_type old_time = fs::last_write_time(data) - std::chrono::hours(24);
    fs::last_write_time(data, old_time);
    pair_bytes before = read_pair(folder.path + "/game");
    tool_result run = run_pack(folder, {"-f", "--like", "game", "--from", "plain", "-o", "game"});
    EXPECT_EQ(run.errors, "archive_pack: plain/sfx/a.wav: file of 4 GiB or more, which the index "
                          "cannot hold\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_pair(folder.path + "/game"), before);
    EXPECT_EQ(fs::last_write_time(data), old_time);
}

// A mod refused in place after its bytes were appended leaves the pair as it
// was, the modification times of both files too (backups and rsync would
// see a change): once the data file was cut back by the refusal, and once by
// the interrupt's handler.
struct appended_refusal_case {
    const char *label;
    long file_size_limit;
    const char *faults;
    int expected_status;
};

const appended_refusal_case APPENDED_REFUSALS[] = {
    {"file_size_limit", 60000, "", 1},
    {"index_not_renamed", -1, "renameat:soundgc.fat=EIO", 1},
    {"interrupted_before_the_renames", -1,
     "linkat:.soundgc.fat.*=SIGINT;openat:.soundgc.fat.*=SIGINT", 128 + SIGINT},
};

void PrintTo(const appended_refusal_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_mod_refused_in_place : public testing::TestWithParam<appended_refusal_case> {};

TEST_P(pack_mod_refused_in_place, leaves_both_files_and_their_times) {
    const appended_refusal_case &tested = GetParam();
    if (tested.file_size_limit >= 0 && TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_FILE_SIZE_LIMIT;
    }
    if (*tested.faults != '\0' && !CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder));
    edit(folder.path + "/tree", {},
         {{"sfx/a.wav", std::string(50000, 'A')}, {"sfx/b.wav", std::string(50000, 'B')}});
    ASSERT_TRUE(make_mod(folder, {}));
    pair_bytes before = read_pair(folder.path + "/game");
    auto times = set_pair_times_back(folder.path + "/game");
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = {"-f", "--like", "game", "--from", "mod", "-o", "game"};
    how.file_size_limit = tested.file_size_limit;
    how.faults = tested.faults;
    tool_result run = run_tool(folder, how);
    EXPECT_EQ(run.status, tested.expected_status) << run.errors;
    EXPECT_EQ(read_pair(folder.path + "/game"), before);
    EXPECT_EQ(pair_times(folder.path + "/game"), times);
    EXPECT_EQ(temporaries_in(folder.path + "/game"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(mods, pack_mod_refused_in_place, testing::ValuesIn(APPENDED_REFUSALS),
                         [](const testing::TestParamInfo<appended_refusal_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// A kill while the mod's files are read, and one right after the new index
// is named, in place: the old pair, or the new one.
TEST(pack_mod, killed_at_chosen_calls) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    for (const char *faults :
         {"openat:f2.wav=SIGKILL", "linkat:.soundgc.fat.*=SIGKILL;openat:.soundgc.fat.*=SIGKILL"}) {
        SCOPED_TRACE(faults);
        scratch_folder folder;
        ASSERT_NO_FATAL_FAILURE(prepare_large(folder));
        pair_bytes before = read_pair(folder.path + "/game");
        tool_run how;
        how.program = ARCHIVE_PACK_PATH;
        how.arguments = {"-f", "--like", "game", "--from", "mod", "-o", "game"};
        how.faults = faults;
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.status, 128 + SIGKILL) << result.errors;
        pair_bytes left = read_pair(folder.path + "/game");
        EXPECT_EQ(left.index, before.index);
        EXPECT_EQ(left.data.compare(0, before.data.size(), before.data), 0);
    }
}

} // namespace
