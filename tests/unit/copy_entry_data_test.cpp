// The copy on its own, in the kernel, through the buffer and as the run
// weighs them (the kernel first, the buffer on trial): all must give the same
// bytes and tell the same failures apart. Where the system has no kernel copy, all three are the
// buffered copy.
#include "archive_fixture.h"
#include "core/entry_copy.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string random_bytes(std::size_t count) {
    std::mt19937 generator(12345);
    std::string bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator() & 0xFFU);
    }
    return bytes;
}

enum class copy_method { in_kernel, through_buffer, as_measured };

// Failures name the case rather than dumping its bytes.
void PrintTo(const copy_method &tested, std::ostream *out) {
    const char *names[] = {"in_kernel", "through_buffer", "as_measured"};
    *out << names[static_cast<int>(tested)];
}

class copy_entry_data_test : public testing::TestWithParam<copy_method> {
  protected:
    void SetUp() override {
        set_kernel_copy(GetParam() != copy_method::through_buffer);
    }
    void TearDown() override {
        set_kernel_copy(true);
        measure_copy_afresh();
        close_both();
    }

    void close_both() {
        for (platform_file *file : {&data, &output}) {
            if (*file != NO_FILE) {
                close_file(*file);
                *file = NO_FILE;
            }
        }
    }

    // Opens a data file holding bytes, readable or (for the failures) only
    // writable, and a fresh output, writable or only readable.
    void open_files(const std::string &bytes, bool data_readable = true,
                    bool output_writable = true) {
        close_both();
        write_file(data_path(), bytes);
        fs::remove(output_path());
        data = data_readable ? open_for_reading(data_path().c_str())
                             : open_for_writing(data_path().c_str());
        output = create_file(output_path().c_str());
        ASSERT_NE(data, NO_FILE);
        ASSERT_NE(output, NO_FILE);
        if (!output_writable) {
            close_file(output);
            output = open_for_reading(output_path().c_str());
            ASSERT_NE(output, NO_FILE);
        }
        if (GetParam() == copy_method::as_measured) {
            measure_copy_afresh();
        }
    }

    // What the output holds, once it is closed.
    std::string output_bytes() {
        close_file(output);
        output = NO_FILE;
        return read_file(output_path());
    }

    std::string data_path() const {
        return folder.path + "/data";
    }
    std::string output_path() const {
        return folder.path + "/output";
    }

    scratch_folder folder;
    platform_file data = NO_FILE;
    platform_file output = NO_FILE;
};

TEST_P(copy_entry_data_test, copies_exactly_the_range_across_many_buffers) {
    // Larger than the copy buffer and not a multiple of it, from a start on a
    // page boundary and from ones off it, which may be copied different ways:
    // one near the end of its page moves the bytes on in the buffer. Weighed,
    // the shorter range stays in the kernel, the longer one goes on with the
    // buffer on trial.
    std::string bytes = random_bytes(12 * 1024 * 1024 + 8192 + 200);
    for (std::uint32_t size : {3U * 1024 * 1024 + 40, 12U * 1024 * 1024 + 123}) {
        for (std::uint32_t start : {77U, 4090U, 8192U}) {
            ASSERT_NO_FATAL_FAILURE(open_files(bytes));
            EXPECT_EQ(copy_entry_data(data, output, start, size), copy_result::copied);
            EXPECT_EQ(output_bytes(), bytes.substr(start, size))
                << "start " << start << ", size " << size;
        }
    }
}

TEST_P(copy_entry_data_test, ranges_go_where_they_are_asked_to) {
    std::string bytes = random_bytes(300000);
    ASSERT_NO_FATAL_FAILURE(open_files(bytes));
    EXPECT_EQ(copy_range(data, 1000, output, 70001, 200000), copy_result::copied);
    EXPECT_EQ(copy_range(data, 5, output, 3, 10), copy_result::copied);
    std::string expected(270001, '\0');
    expected.replace(70001, 200000, bytes.substr(1000, 200000));
    expected.replace(3, 10, bytes.substr(5, 10));
    EXPECT_EQ(output_bytes(), expected);
}

TEST_P(copy_entry_data_test, size_zero_copies_nothing_even_past_the_end) {
    ASSERT_NO_FATAL_FAILURE(open_files("abc"));
    EXPECT_EQ(copy_entry_data(data, output, 0xffffffff, 0), copy_result::copied);
    EXPECT_EQ(output_bytes(), "");
}

TEST_P(copy_entry_data_test, data_ending_early_keeps_what_exists) {
    ASSERT_NO_FATAL_FAILURE(open_files(random_bytes(100)));
    EXPECT_EQ(copy_entry_data(data, output, 90, 20), copy_result::data_short);
    EXPECT_EQ(output_bytes(), random_bytes(100).substr(90));
    // A long range off a page, ending in one of its pieces.
    for (std::uint32_t end : {600000U, 1600000U, 2600000U}) {
        ASSERT_NO_FATAL_FAILURE(open_files(random_bytes(end)));
        EXPECT_EQ(copy_entry_data(data, output, 77, 3000000), copy_result::data_short) << end;
        EXPECT_EQ(output_bytes(), random_bytes(end).substr(77)) << end;
    }
}

TEST_P(copy_entry_data_test, start_past_the_end_copies_nothing) {
    ASSERT_NO_FATAL_FAILURE(open_files(random_bytes(100)));
    EXPECT_EQ(copy_entry_data(data, output, 100, 1), copy_result::data_short);
    EXPECT_EQ(copy_entry_data(data, output, 0xfffffff0, 1), copy_result::data_short);
    EXPECT_EQ(output_bytes(), "");
}

TEST_P(copy_entry_data_test, unreadable_data_is_a_read_error) {
    ASSERT_NO_FATAL_FAILURE(open_files("abc", false));
    EXPECT_EQ(copy_entry_data(data, output, 0, 3), copy_result::data_unreadable);
}

TEST_P(copy_entry_data_test, unwritable_output_is_a_write_error) {
    ASSERT_NO_FATAL_FAILURE(open_files("abc", true, false));
    EXPECT_EQ(copy_entry_data(data, output, 0, 3), copy_result::output_unwritable);
}

INSTANTIATE_TEST_SUITE_P(copy, copy_entry_data_test,
                         testing::Values(copy_method::in_kernel, copy_method::through_buffer,
                                         copy_method::as_measured),
                         [](const testing::TestParamInfo<copy_method> &case_info) {
                             switch (case_info.param) {
                             case copy_method::in_kernel:
                                 return "in_kernel";
                             case copy_method::through_buffer:
                                 return "through_buffer";
                             case copy_method::as_measured:
                                 return "as_measured";
                             }
                             return "unknown";
                         });

// A clock under which every piece takes as long, whatever its size: the
// kernel copies the first 4 MiB off a page, then the buffer is on trial.
std::uint64_t even_clock() {
    static std::uint64_t now = 0;
    now += 1000;
    return now;
}

TEST(copy_state, a_run_with_its_own_clock_copies_each_way_and_tells_a_short_input) {
    scratch_folder folder;
    std::string bytes = random_bytes(6 * 1024 * 1024);
    write_file(folder.path + "/data", bytes);
    platform_file data = open_for_reading((folder.path + "/data").c_str());
    platform_file output = create_file((folder.path + "/output").c_str());
    ASSERT_NE(data, NO_FILE);
    ASSERT_NE(output, NO_FILE);
    copy_state state(even_clock);
    EXPECT_EQ(copy_range(state, data, 77, output, 0, 4U * 1024 * 1024), copy_result::copied);
    EXPECT_EQ(next_copy_way(state.off_page),
              state.kernel_copy_usable ? copy_way::buffer : copy_way::kernel);
    // The buffer's trial reads past the end of the data.
    std::uint64_t past = bytes.size() - 77 - 4U * 1024 * 1024;
    EXPECT_EQ(copy_range(state, data, 77 + 4U * 1024 * 1024, output, 4U * 1024 * 1024, past + 100),
              copy_result::data_short);
    close_file(data);
    close_file(output);
    EXPECT_EQ(read_file(folder.path + "/output"), bytes.substr(77));
}

} // namespace
