// The plan of archive_pack, without a file system: which records a new
// archive holds, in its order, with their ids and where their bytes come from.
#include "pack/pack_deleted.h"
#include "pack/pack_folders.h"
#include "pack/pack_plan.h"
#include "pack/pack_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

new_record record_of(std::uint32_t id, std::uint32_t start, std::uint32_t size,
                     const std::string &name) {
    return {{id, start, size, 0, static_cast<std::uint32_t>(name.size() + 1)}, name + '\0'};
}

TEST(pack_plan, create_takes_the_walked_files_in_order) {
    pack_plan plan;
    ASSERT_TRUE(plan_create(7, {{"a.wav", 3}, {"sfx/b.wav", 0}}, plan));
    ASSERT_EQ(plan.records.size(), 2U);
    EXPECT_EQ(plan.records[0].entry.record.entry_id, 7U);
    EXPECT_EQ(plan.records[1].entry.record.entry_id, 8U);
    EXPECT_EQ(plan.records[1].entry.name_field, std::string("sfx/b.wav\0", 10));
    EXPECT_EQ(plan.records[1].entry.record.name_length, 10U);
    EXPECT_EQ(plan.records[0].origin, byte_origin::walked_file);
    EXPECT_EQ(plan.records[0].file, "a.wav");
    EXPECT_EQ(plan.records[0].size, 3U);
}

TEST(pack_plan, ids_that_would_pass_the_largest_are_refused) {
    pack_plan fits;
    EXPECT_TRUE(plan_create(0xFFFFFFFEU, {{"a", 0}, {"b", 0}}, fits));
    pack_plan too_many;
    EXPECT_FALSE(plan_create(0xFFFFFFFEU, {{"a", 0}, {"b", 0}, {"c", 0}}, too_many));
    pack_plan none;
    EXPECT_TRUE(plan_create(0xFFFFFFFFU, {}, none));
}

// The original's records keep every field and their order; those whose file
// takes their bytes read it, the others keep their range; added files come
// after, their ids after the largest.
TEST(pack_plan, update_keeps_the_original_and_adds_after_it) {
    original_pair original;
    original.records = {record_of(5, 0, 4, "a.wav"), record_of(9, 4, 2, "b.wav"),
                        record_of(2, 6, 1, "../unsafe")};
    original.trailing = "xy";
    std::vector<record_file> files = {
        {true, {1, 10}, 6, "a.wav"}, {false, {}, 0, ""}, {false, {}, 0, ""}};
    pack_plan plan;
    ASSERT_TRUE(plan_update(original, files, {false, false, false}, {{"new.wav", 8}}, plan));
    ASSERT_EQ(plan.records.size(), 4U);
    EXPECT_EQ(plan.trailing, "xy");
    EXPECT_EQ(plan.records[0].origin, byte_origin::record_file);
    EXPECT_EQ(plan.records[0].file, "a.wav");
    EXPECT_EQ(plan.records[0].size, 6U);
    EXPECT_EQ(plan.records[1].origin, byte_origin::original_range);
    EXPECT_EQ(plan.records[1].entry.record.start, 4U);
    EXPECT_EQ(plan.records[2].origin, byte_origin::original_range);
    EXPECT_EQ(plan.records[3].origin, byte_origin::walked_file);
    EXPECT_EQ(plan.records[3].entry.record.entry_id, 10U);
}

TEST(pack_plan, added_files_after_the_largest_id_may_not_pass_it) {
    original_pair original;
    original.records = {record_of(0xFFFFFFFFU, 0, 1, "last")};
    pack_plan nothing_added;
    EXPECT_TRUE(plan_update(original, {}, {}, {}, nothing_added));
    pack_plan added;
    EXPECT_FALSE(plan_update(original, {}, {}, {{"one.wav", 1}}, added));
    EXPECT_EQ(next_free_id(original.records), 0x100000000ULL);
}

// --delete picks records by their names as archive_unpack takes them; the
// plan leaves them out, keeps every other record as it was, in its order,
// and names the deleted ones; matched tells which patterns picked nothing.
TEST(pack_plan, deleted_records_leave_the_plan_and_are_named) {
    original_pair original;
    original.records = {record_of(0, 0, 4, "sfx/a.wav"), record_of(1, 4, 2, "sfx/ui/b.wav"),
                        record_of(2, 6, 1, "music/c.ogg"), record_of(3, 7, 1, "sfx//d.wav")};
    pattern_list deleted({"sfx/*.wav", "nothing/*", "music"});
    std::vector<bool> matched;
    std::vector<bool> picked =
        records_deleted(original.records, deleted, matched, progress_choice::never);
    EXPECT_EQ(picked, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(matched, (std::vector<bool>{true, false, true}));
    pack_plan plan;
    ASSERT_TRUE(plan_update(original, {}, picked, {{"new.wav", 1}}, plan));
    ASSERT_EQ(plan.records.size(), 2U);
    EXPECT_EQ(plan.records[0].entry.record.entry_id, 1U);
    EXPECT_EQ(plan.records[0].entry.record.start, 4U);
    EXPECT_EQ(plan.records[1].entry.record.entry_id, 4U); // after the largest, deleted or not
    EXPECT_EQ(plan.deleted, (std::vector<std::string>{"sfx/a.wav", "music/c.ogg", "sfx//d.wav"}));
    plan.records[1].stored = true; // as a dry run finds it
    plan_changes counted = count_changes(plan);
    EXPECT_EQ(counted.changed, 0U);
    EXPECT_EQ(counted.added, 1U);
    EXPECT_EQ(counted.deleted, 3U);
}

// An empty --delete picks the records of an empty name and no other: as a
// pattern, an empty name would pick every name (not even "./" is picked,
// which is empty only as stored).
TEST(pack_plan, an_empty_delete_picks_only_an_empty_name) {
    std::vector<new_record> records = {record_of(0, 0, 4, "a.wav"), record_of(1, 4, 2, ""),
                                       record_of(2, 6, 1, "./"), record_of(3, 7, 1, "sfx/b.wav")};
    pattern_list deleted({""});
    std::vector<bool> matched;
    EXPECT_EQ(records_deleted(records, deleted, matched, progress_choice::never),
              (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(matched, std::vector<bool>{true});
}

struct exclude_case {
    const char *pattern;
    const char *path;
    bool excluded;
};

// A pattern without '/' picks a file or folder by its own name at any depth;
// one with '/' (or, on Windows, '\') by the whole stored name.
TEST(pack_plan, exclude_by_own_name_or_whole_name) {
    const exclude_case CASES[] = {
        {"*~", "sfx/ui/click.wav~", true},
        {"*~", "sfx/ui/click.wav", false},
        {"listing.txt", "listing.txt", true},
        {"listing.txt", "docs/listing.txt", true},
        {"ui", "sfx/ui", true},
        {"sfx/ui", "sfx/ui", true},
        {"sfx/ui", "music/sfx/ui", false},
        {"*.wav", "sfx/a.ogg", false},
        {"sfx/*.wav", "sfx/ui/a.wav", false},
        {"sfx/**", "sfx/ui/a.wav", true},
        // On Windows a '\' separates as a '/' does, so the pattern is a whole
        // name there; elsewhere it is a byte of one name.
        {"sfx\\ui", "sfx/ui", WINDOWS_PATHS},
        {"sfx\\ui", "music/sfx/ui", false},
    };
    for (const exclude_case &tested : CASES) {
        pattern_list excluded({tested.pattern});
        std::string path = tested.path;
        std::string name =
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        EXPECT_EQ(is_excluded(excluded, path, name), tested.excluded)
            << tested.pattern << " on " << tested.path;
    }
}

// A walked path longer than any stored name is matched whole: a pattern with
// a '/' was matched on a copy of it in a buffer of a stored name's size, and
// a deep enough tree wrote past its end.
TEST(pack_plan, exclude_matches_a_path_longer_than_a_stored_name) {
    pattern_list excluded({"d*/f*", "x/y"});
    std::string name(2000, 'f');
    EXPECT_TRUE(is_excluded(excluded, std::string(2000, 'd') + "/" + name, name));
    EXPECT_FALSE(is_excluded(excluded, std::string(2000, 'e') + "/" + name, name));
}

// A dry run counts a record whose file was compared and differs as changed,
// one whose file matched its range or that keeps its range as unchanged, and
// a walked file as added only when it would be stored.
TEST(pack_plan, dry_run_counts_only_what_changes) {
    original_pair original;
    original.records = {record_of(0, 0, 4, "a.wav"), record_of(1, 4, 2, "b.wav"),
                        record_of(2, 6, 1, "c.wav")};
    std::vector<record_file> files = {
        {true, {1, 10}, 4, "a.wav"}, {true, {1, 11}, 2, "b.wav"}, {false, {}, 0, ""}};
    pack_plan plan;
    ASSERT_TRUE(plan_update(original, files, {false, false, true}, {{"x", 1}, {"y", 1}}, plan));
    plan.records[0].changed = true;
    plan.records[3].stored = true; // x is left out: a file of the pair, say
    plan_changes counted = count_changes(plan);
    EXPECT_EQ(counted.changed, 1U);
    EXPECT_EQ(counted.added, 1U);
    EXPECT_EQ(counted.deleted, 1U);
}

} // namespace
