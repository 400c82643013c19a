// The layout of archive_pack, without a file system: the alignment of new
// entries, which ranges overlap, where an update puts each record's bytes,
// and whether it appends in place or copies, and why.
#include "pack/pack_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

planned_record kept(std::uint32_t start, std::uint32_t size) {
    return {{{1, start, size, 0, 2}, std::string("k\0", 2)}, byte_origin::original_range, "", size};
}

planned_record changed(std::uint32_t start, std::uint32_t size, std::uint64_t new_size) {
    planned_record planned{
        {{1, start, size, 0, 2}, std::string("c\0", 2)}, byte_origin::record_file, "c", new_size};
    planned.changed = true;
    return planned;
}

planned_record added(std::uint64_t size) {
    return {{{9, 0, 0, 0, 2}, std::string("n\0", 2)}, byte_origin::walked_file, "n", size};
}

new_record original(std::uint32_t start, std::uint32_t size) {
    return {{1, start, size, 0, 2}, std::string("o\0", 2)};
}

// The alignment is the original index's, records --delete drops included:
// deleting the one record at an odd start keeps the odd alignment.
TEST(pack_layout, alignment_is_asked_or_kept_from_the_original) {
    std::vector<new_record> records{original(0x1000, 5), original(0x3000, 1), original(7, 0)};
    EXPECT_EQ(choose_alignment(0, &records), 4096U);
    EXPECT_EQ(choose_alignment(16, &records), 16U);
    EXPECT_EQ(choose_alignment(0, nullptr), 1U);
    std::vector<new_record> odd{original(16, 1), original(48, 1), original(0x2002, 8)};
    EXPECT_EQ(choose_alignment(0, &odd), 2U);
    std::vector<new_record> empty{original(3, 0)};
    EXPECT_EQ(choose_alignment(0, &empty), 4096U);
}

TEST(pack_layout, overlaps_and_the_end_of_every_range) {
    pack_plan plan{{kept(0, 10), kept(5, 10), kept(20, 4), kept(20, 0), added(9)}, "", {}};
    EXPECT_EQ(overlapping_ranges(plan), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(end_of_ranges(plan, 22), 24U);
    EXPECT_EQ(end_of_ranges(plan, 30), 30U);
}

// A kept record past the end of the data reads what the update wrote there,
// up to the data's new end; one inside the data, an empty one or a data file
// that did not grow read nothing new.
TEST(pack_layout, kept_records_past_the_data_read_the_new_bytes) {
    pack_plan plan{
        {kept(0, 10), kept(18, 10), kept(40, 4), kept(30, 0), changed(22, 4, 6)}, "", {}};
    plan.records[4].place = placement::appended;
    std::vector<zeros_read> read = kept_records_reading_new_bytes(plan, 20, 42);
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].which, 1U);
    EXPECT_EQ(read[0].bytes, 8U); // 20 to 28
    EXPECT_EQ(read[1].which, 2U);
    EXPECT_EQ(read[1].bytes, 2U); // 40 to 42
    EXPECT_EQ(new_bytes_read_text(read[1]),
              "warning: its range runs past the end of the original data: 2 of its bytes now "
              "read as zeros");
    EXPECT_TRUE(kept_records_reading_new_bytes(plan, 20, 20).empty());
}

// In place, every changed and added record goes after the end of every
// range, at the alignment; one emptied keeps its start; unchanged ones stay.
TEST(pack_layout, in_place_appends_after_every_range) {
    pack_plan plan{
        {kept(0, 16), changed(16, 16, 5), changed(32, 4, 0), added(0), added(7)}, "", {}};
    place_update(plan, false, 36, 16);
    EXPECT_EQ(plan.records[0].place, placement::kept);
    EXPECT_EQ(plan.records[1].place, placement::appended);
    EXPECT_EQ(plan.records[1].expected_start, 48U);
    EXPECT_EQ(plan.records[2].place, placement::emptied);
    EXPECT_EQ(plan.records[3].place, placement::appended);
    EXPECT_EQ(plan.records[3].expected_start, 64U); // an empty entry takes no place
    EXPECT_EQ(plan.records[4].expected_start, 64U);
    EXPECT_EQ(first_past_4_gib(plan), nullptr);
}

// By copy, a changed record goes over its own range when it fits there, no
// other record shares it and the data holds all of it; after the end otherwise.
TEST(pack_layout, by_copy_writes_over_a_range_that_fits) {
    pack_plan plan{
        {changed(0, 8, 8), changed(8, 8, 9), changed(16, 8, 2), kept(20, 8), changed(40, 8, 4)},
        "",
        {}};
    place_update(plan, true, 44, 1);
    EXPECT_EQ(plan.records[0].place, placement::over_its_range);
    EXPECT_EQ(plan.records[1].place, placement::appended); // larger than its range
    EXPECT_EQ(plan.records[1].expected_start, 48U);
    EXPECT_EQ(plan.records[2].place, placement::appended); // shares bytes with the next
    EXPECT_EQ(plan.records[4].place, placement::appended); // runs past the data's end
}

TEST(pack_layout, entries_that_would_start_past_4_gib_are_found) {
    pack_plan plan{{kept(0xFFFFFF00U, 0xF0), changed(0, 4, 0x100), added(5)}, "", {}};
    place_update(plan, false, 0xFFFFFFF0ULL, 1);
    EXPECT_EQ(plan.records[1].expected_start, 0xFFFFFFF0ULL);
    ASSERT_NE(first_past_4_gib(plan), nullptr);
    EXPECT_EQ(first_past_4_gib(plan), &plan.records[2]);
}

struct way_case {
    update_facts facts;
    update_way way;
    copy_reason why;
};

TEST(pack_layout, update_way_and_why) {
    update_facts in_place;
    in_place.replace = true;
    in_place.same_folder = true;
    in_place.same_file_standing = true;
    update_facts compact = in_place;
    compact.compact = true;
    update_facts not_forced = in_place;
    not_forced.replace = false;
    update_facts elsewhere = in_place;
    elsewhere.same_folder = false;
    update_facts replaced = in_place;
    replaced.same_file_standing = false;
    update_facts linked = in_place;
    linked.links = 2;
    update_facts past_end = in_place;
    past_end.record_past_the_end = true;
    update_facts read_only = in_place;
    read_only.writable = false;
    update_facts too_far = in_place;
    too_far.fits_in_place = false;
    const way_case CASES[] = {
        {in_place, update_way::in_place, copy_reason::none},
        {compact, update_way::compact, copy_reason::compact_asked},
        {not_forced, update_way::by_copy, copy_reason::not_forced},
        {elsewhere, update_way::by_copy, copy_reason::another_folder},
        {replaced, update_way::by_copy, copy_reason::not_the_data_file},
        {linked, update_way::by_copy, copy_reason::data_file_has_other_names},
        {past_end, update_way::by_copy, copy_reason::record_past_the_end},
        {read_only, update_way::by_copy, copy_reason::not_writable},
        {too_far, update_way::by_copy, copy_reason::would_pass_4_gib},
    };
    for (const way_case &tested : CASES) {
        update_choice choice = choose_update_way(tested.facts);
        EXPECT_EQ(choice.way, tested.way) << static_cast<int>(tested.why);
        EXPECT_EQ(choice.why, tested.why);
    }
}

// What the tool and the page both call: placed in place where nothing keeps
// the update from it, and placed anew for a copy where something does.
TEST(pack_layout, an_update_is_laid_out_in_place_or_by_copy) {
    update_facts facts;
    facts.replace = true;
    facts.same_folder = true;
    facts.same_file_standing = true;
    pack_plan in_place{{kept(0, 16), changed(16, 16, 4)}, "", {}};
    EXPECT_EQ(lay_out_update(in_place, facts, 32, 16).way, update_way::in_place);
    EXPECT_EQ(in_place.records[1].place, placement::appended);
    EXPECT_EQ(in_place.records[1].expected_start, 32U);
    pack_plan past_the_end{{kept(0, 40), changed(16, 16, 4)}, "", {}};
    update_choice copied = lay_out_update(past_the_end, facts, 32, 16);
    EXPECT_EQ(copied.way, update_way::by_copy);
    EXPECT_EQ(copied.why, copy_reason::record_past_the_end);
    EXPECT_EQ(past_the_end.records[1].place, placement::appended); // shares bytes with record 0
    facts.writable = false;
    pack_plan read_only{{kept(0, 16), changed(16, 16, 4)}, "", {}};
    EXPECT_EQ(lay_out_update(read_only, facts, 32, 16).why, copy_reason::not_writable);
    EXPECT_EQ(read_only.records[1].place, placement::over_its_range);
}

} // namespace
