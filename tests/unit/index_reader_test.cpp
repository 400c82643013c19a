/*
 * Feeds hand-built index bytes to read_index_record and compares the outcome of each read, and the
 * record and name where there is one. Each case's bytes go into a scratch file that is opened
 * once, so every read starts where the one before it stopped. A case lists its reads in order, and
 * its last one is the outcome that ends the reading: the end of the index, a cut record or a name
 * that is too long. A separate test makes the stream itself fail, which needs no bytes at all.
 */
#include "archive_fixture.h"
#include "core/index_record.h"
#include "platform/platform.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using result = index_read_result;

struct expected_read {
    // Checked first, since the record and the name mean something only after record_read.
    result outcome;
    index_record record; // compared only for record_read
    std::string name;
};

struct reader_case {
    const char *label;
    std::string index;
    // In file order, one call of the reader for each.
    std::vector<expected_read> reads;
};

// The length is given apart from the name because the two can differ: "one.wav" is stored with its
// zero as 8 bytes, while the 6 bytes "ab\0cd\0" are read as the name "ab".
expected_read record(std::uint32_t id, std::uint32_t start, std::uint32_t size,
                     std::uint32_t reserved, std::uint32_t name_length, const std::string &name) {
    return {result::record_read, {id, start, size, reserved, name_length}, name};
}

// These constants and the names below must stay above READER_CASES, which copies them while the
// file's globals are initialised in order of definition.
const expected_read END{result::index_end, {}, ""};
const expected_read CUT{result::index_cut_short, {}, ""};
const expected_read TOO_LONG{result::name_too_long, {}, ""};

// With its zero this name fills 256 bytes, the longest length accepted.
const std::string NAME_255 = "d/" + std::string(253, 'n');
// All 256 bytes are name and none is a zero, so the reader has to end the string itself.
const std::string NAME_256 = "e/" + std::string(254, 'x');

// Gives the header alone, with no name bytes after it, so a case can show that the length is
// judged before the name is read.
std::string with_name_length(std::uint32_t name_length) {
    return raw_record_bytes(2, 0, 0, 0, name_length, "");
}

// A header is five 4-byte words, 20 bytes in all. The cases hold both sides of each limit: 1 or 3
// bytes left over are the end of the index, but 4 or 19 are a record cut short; a name length of
// 256 is read, but 257 is too long.
const reader_case READER_CASES[] = {
    {"empty_index_ends_at_once", "", {END}},
    {"words_are_little_endian",
     std::string("\x01\x02\x03\x04\x10\x20\x30\x40\xff\xff\xff\xff\x00\x00\x00\x80\x02\0\0\0a\0",
                 22),
     {record(0x04030201, 0x40302010, 0xffffffff, 0x80000000, 2, "a"), END}},
    {"records_follow_each_other_without_gaps",
     record_bytes(1, 10, 20, "one.wav") + record_bytes(2, 30, 0, "sub/two.wav", 7),
     {record(1, 10, 20, 0, 8, "one.wav"), record(2, 30, 0, 7, 12, "sub/two.wav"), END}},
    {"trailing_byte_is_the_end",
     record_bytes(1, 0, 1, "a") + "\x01",
     {record(1, 0, 1, 0, 2, "a"), END}},
    {"trailing_three_bytes_are_the_end",
     record_bytes(1, 0, 1, "a") + "\x01\x02\x03",
     {record(1, 0, 1, 0, 2, "a"), END}},
    {"entry_id_alone_is_cut_short",
     record_bytes(1, 0, 1, "a") + word_bytes(2),
     {record(1, 0, 1, 0, 2, "a"), CUT}},
    {"header_one_byte_short_is_cut_short",
     raw_record_bytes(1, 0, 0, 0, 2, "").substr(0, 19),
     {CUT}},
    {"name_shorter_than_its_length_is_cut_short", raw_record_bytes(1, 0, 0, 0, 5, "abcd"), {CUT}},
    {"name_length_256_is_read_whole",
     record_bytes(1, 0, 0, NAME_255) + record_bytes(2, 0, 0, "b"),
     {record(1, 0, 0, 0, 256, NAME_255), record(2, 0, 0, 0, 2, "b"), END}},
    {"name_length_257_is_too_long", with_name_length(257) + std::string(257, 'a'), {TOO_LONG}},
    {"name_length_2_pow_31_is_too_long", with_name_length(0x80000000), {TOO_LONG}},
    {"name_length_all_ones_is_too_long", with_name_length(0xffffffff), {TOO_LONG}},
    {"too_long_is_told_before_missing_name_bytes", with_name_length(300), {TOO_LONG}},
    {"name_length_zero_is_an_empty_name",
     raw_record_bytes(1, 0, 0, 0, 0, ""),
     {record(1, 0, 0, 0, 0, ""), END}},
    {"name_without_zero_is_its_bytes",
     raw_record_bytes(1, 0, 0, 0, 3, "abc"),
     {record(1, 0, 0, 0, 3, "abc"), END}},
    {"name_ends_at_its_first_zero",
     raw_record_bytes(1, 0, 0, 0, 6, std::string("ab\0cd\0", 6)),
     {record(1, 0, 0, 0, 6, "ab"), END}},
    {"256_bytes_without_zero_are_the_whole_name",
     raw_record_bytes(1, 0, 0, 0, 256, NAME_256),
     {record(1, 0, 0, 0, 256, NAME_256), END}},
    // The buffer is reused: a short name after a long one must not pick up its tail.
    {"earlier_longer_name_never_shows_in_a_later_one",
     record_bytes(1, 0, 0, "longer_name") + raw_record_bytes(2, 0, 0, 0, 2, "xy"),
     {record(1, 0, 0, 0, 12, "longer_name"), record(2, 0, 0, 0, 2, "xy"), END}},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const reader_case &tested, std::ostream *out) {
    *out << tested.label;
}

class read_index_record_test : public testing::TestWithParam<reader_case> {};

TEST_P(read_index_record_test, yields_the_expected_records) {
    const reader_case &tested = GetParam();
    scratch_folder folder;
    write_file(folder.path + "/soundgc.fat", tested.index);
    std::FILE *index = std::fopen((folder.path + "/soundgc.fat").c_str(), "rb");
    ASSERT_NE(index, nullptr);
    for (std::size_t i = 0; i < tested.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        const expected_read &expected = tested.reads[i];
        index_record got{};
        name_buffer name{};
        // Stops the test at the first wrong outcome, as the later reads depend on where this one
        // left the stream.
        ASSERT_EQ(read_index_record(index, got, name), expected.outcome);
        if (expected.outcome != result::record_read) {
            continue;
        }
        EXPECT_EQ(got.entry_id, expected.record.entry_id);
        EXPECT_EQ(got.start, expected.record.start);
        EXPECT_EQ(got.size, expected.record.size);
        EXPECT_EQ(got.reserved, expected.record.reserved);
        EXPECT_EQ(got.name_length, expected.record.name_length);
        // Building the string stops at the first zero, so this also checks that the reader ended
        // the name.
        EXPECT_EQ(std::string(name), expected.name);
    }
    std::fclose(index);
}

INSTANTIATE_TEST_SUITE_P(cases, read_index_record_test, testing::ValuesIn(READER_CASES),
                         [](const testing::TestParamInfo<reader_case> &case_info) {
                             // The label becomes part of the test's name, so each must be unique
                             // and made only of ASCII letters, digits and underscores.
                             return std::string(case_info.param.label);
                         });

TEST(read_index_record, read_failure_is_not_the_end_of_the_index) {
    // Reading a stream open for writing only fails, which must not pass for an
    // empty index.
    if (WINDOWS_PATHS) {
        GTEST_SKIP() << "the Windows C run-time does not fail a read from a stream open for "
                        "writing, so nothing here makes a read fail";
    }
    scratch_folder folder;
    // Opening this way also creates the file empty, so only the stream's error can tell this read
    // from one at the end of an index.
    std::FILE *index = std::fopen((folder.path + "/soundgc.fat").c_str(), "wb");
    ASSERT_NE(index, nullptr);
    index_record record{};
    name_buffer name{};
    EXPECT_EQ(read_index_record(index, record, name), result::index_unreadable);
    std::fclose(index);
}

} // namespace
