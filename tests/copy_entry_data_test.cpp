// The copy on its own, once in the kernel and once through the buffer: both
// must give the same bytes and tell the same failures apart.
#include "archive_fixture.h"
#include "extraction_run.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::string random_bytes(std::size_t count) {
    std::mt19937 generator(12345);
    std::string bytes(count, '\0');
    for (char &byte : bytes) {
        byte = static_cast<char>(generator() & 0xFFU);
    }
    return bytes;
}

class copy_entry_data_test : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        set_kernel_copy(GetParam());
    }
    void TearDown() override {
        set_kernel_copy(true);
        for (int fd : {data, output}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Opens a data file holding bytes and a fresh output, with the given access.
    void open_files(const std::string &bytes, int data_access = O_RDONLY,
                    int output_access = O_WRONLY) {
        write_file(data_path(), bytes);
        write_file(output_path(), "");
        data = open(data_path().c_str(), data_access);
        output = open(output_path().c_str(), output_access);
        ASSERT_GE(data, 0);
        ASSERT_GE(output, 0);
    }

    std::string data_path() const {
        return folder.path + "/data";
    }
    std::string output_path() const {
        return folder.path + "/output";
    }

    scratch_folder folder;
    int data = -1;
    int output = -1;
};

TEST_P(copy_entry_data_test, copies_exactly_the_range_across_many_buffers) {
    // Larger than the copy buffer, and not a multiple of it.
    std::string bytes = random_bytes(3 * 1024 * 1024 + 123);
    open_files(bytes);
    std::uint32_t size = 3 * 1024 * 1024 + 40;
    EXPECT_EQ(copy_entry_data(data, output, 77, size), copy_result::copied);
    EXPECT_EQ(read_file(output_path()), bytes.substr(77, size));
}

TEST_P(copy_entry_data_test, size_zero_copies_nothing_even_past_the_end) {
    open_files("abc");
    EXPECT_EQ(copy_entry_data(data, output, 0xffffffff, 0), copy_result::copied);
    EXPECT_EQ(read_file(output_path()), "");
}

TEST_P(copy_entry_data_test, data_ending_early_keeps_what_exists) {
    open_files(random_bytes(100));
    EXPECT_EQ(copy_entry_data(data, output, 90, 20), copy_result::data_short);
    EXPECT_EQ(read_file(output_path()), random_bytes(100).substr(90));
}

TEST_P(copy_entry_data_test, start_past_the_end_copies_nothing) {
    open_files(random_bytes(100));
    EXPECT_EQ(copy_entry_data(data, output, 100, 1), copy_result::data_short);
    EXPECT_EQ(copy_entry_data(data, output, 0xfffffff0, 1), copy_result::data_short);
    EXPECT_EQ(read_file(output_path()), "");
}

TEST_P(copy_entry_data_test, unreadable_data_is_a_read_error) {
    open_files("abc", O_WRONLY);
    EXPECT_EQ(copy_entry_data(data, output, 0, 3), copy_result::data_unreadable);
}

TEST_P(copy_entry_data_test, unwritable_output_is_a_write_error) {
    open_files("abc", O_RDONLY, O_RDONLY);
    EXPECT_EQ(copy_entry_data(data, output, 0, 3), copy_result::output_unwritable);
}

INSTANTIATE_TEST_SUITE_P(copy, copy_entry_data_test, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &case_info) {
                             return case_info.param ? "in_kernel" : "through_buffer";
                         });

} // namespace
