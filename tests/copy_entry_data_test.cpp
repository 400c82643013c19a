// The copy on its own, in the kernel, through the buffer and as chosen for the
// test folder's file system: all must give the same bytes and tell the same
// failures apart.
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

enum class copy_method { in_kernel, through_buffer, chosen_for_file_system };

class copy_entry_data_test : public testing::TestWithParam<copy_method> {
  protected:
    void SetUp() override {
        set_kernel_copy(GetParam() != copy_method::through_buffer);
    }
    void TearDown() override {
        set_kernel_copy(true);
        choose_copy_method(-1); // no file system known: back to kernel first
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
        if (GetParam() == copy_method::chosen_for_file_system) {
            choose_copy_method(data);
        }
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
    // Larger than the copy buffer and not a multiple of it, from a start on a
    // page boundary and from ones off it, which may be copied different ways:
    // one near the end of its page moves the bytes on in the buffer.
    std::string bytes = random_bytes(3 * 1024 * 1024 + 8192 + 100);
    open_files(bytes);
    std::uint32_t size = 3 * 1024 * 1024 + 40;
    for (std::uint32_t start : {77U, 4090U, 8192U}) {
        ASSERT_EQ(ftruncate(output, 0), 0);
        ASSERT_EQ(lseek(output, 0, SEEK_SET), 0);
        EXPECT_EQ(copy_entry_data(data, output, start, size), copy_result::copied);
        EXPECT_EQ(read_file(output_path()), bytes.substr(start, size)) << "start " << start;
    }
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

INSTANTIATE_TEST_SUITE_P(copy, copy_entry_data_test,
                         testing::Values(copy_method::in_kernel, copy_method::through_buffer,
                                         copy_method::chosen_for_file_system),
                         [](const testing::TestParamInfo<copy_method> &case_info) {
                             switch (case_info.param) {
                             case copy_method::in_kernel:
                                 return "in_kernel";
                             case copy_method::through_buffer:
                                 return "through_buffer";
                             case copy_method::chosen_for_file_system:
                                 return "chosen_for_file_system";
                             }
                             return "unknown";
                         });

} // namespace
