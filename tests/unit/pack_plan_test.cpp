// The plan of archive_pack, without a file system: which records a new
// archive holds, in its order, with their ids and where their bytes come from.
#include "pack/pack_plan.h"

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
    std::vector<record_file> files = {{true, {1, 10}, 6}, {false, {}, 0}, {false, {}, 0}};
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

} // namespace
