// End-to-end runs on folders prepared beyond what a table of archives holds:
// links, read-only files and folders, huge sparse data, failing outputs.
#include "archive_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each byte occurs once, so an extracted file shows which offsets it came from: start 4 and size 2
// give "45".
const std::string DATA = "0123456789abcdefghij";

// Runs the tool and checks its whole output, its silence on standard error and its status.
void expect_run(const scratch_folder &folder, const std::string &output, int status,
                const tool_run &how = {}) {
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.output, output);
    // The tool's error messages are expected within output, so this must stay empty even for runs
    // that end with status 1.
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, status);
}

// A hard link shares the data file's inode under another name, so comparing names could not catch
// it. The data is read back whole because a refusal that came after truncating would already have
// destroyed it.
TEST(file_system, archive_file_behind_a_link_is_not_overwritten) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "hard"), DATA);
    ASSERT_EQ(link((folder.path + "/soundgc.big").c_str(), (folder.path + "/hard").c_str()), 0);
    fs::create_symlink("soundgc.fat", folder.path + "/soft");

    expect_run(folder, "1 hard \t start: 00000000\tsize: 3\nrefusing to overwrite hard\n", 1);
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), DATA);

    // A symlink is followed like any path, and checked the same way.
    std::string index = record_bytes(2, 0, 3, "soft");
    // The new index replaces the one naming "hard", and "soft" leads to this very file, so the
    // entry would overwrite the index that lists it.
    write_file(folder.path + "/soundgc.fat", index);
    expect_run(folder, "2 soft \t start: 00000000\tsize: 3\nrefusing to overwrite soft\n", 1);
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), index);
}

// The link's target does not exist, so an open that followed the link and created the file would
// make "escaped" outside the run's folder.
TEST(file_system, dangling_symlink_at_an_entry_is_not_followed) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "dangling"), DATA);
    fs::create_symlink(folder.outer + "/escaped", folder.path + "/dangling");
    expect_run(folder, "1 dangling \t start: 00000000\tsize: 3\nerror opening dangling\n", 1);
    EXPECT_FALSE(fs::exists(folder.outer + "/escaped"));
}

TEST(file_system, second_run_rewrites_every_file) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 4, "sub/a") + record_bytes(2, 4, 2, "b"), DATA);
    // Only the status is checked here. The run compared below finds sub/a in place, so its
    // expected listing has no "create dir" line.
    ASSERT_EQ(run_tool(folder).status, 0);
    // Stale, longer content must not survive past the new end.
    write_file(folder.path + "/sub/a", "longer stale content");
    // Without truncation, writing "45" over "stale" would leave "45ale".
    write_file(folder.path + "/b", "stale");

    expect_run(folder,
               "1 sub/a \t start: 00000000\tsize: 4\n"
               "2 b \t start: 00000004\tsize: 2\n",
               0);
    EXPECT_EQ(read_file(folder.path + "/sub/a"), "0123");
    EXPECT_EQ(read_file(folder.path + "/b"), "45");
}

TEST(file_system, arguments_are_ignored) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a"), DATA);
    // The listing and the extracted file must be those of a run without arguments, though one of
    // these words looks like an option and another names the index.
    expect_run(folder, "1 a \t start: 00000000\tsize: 2\n", 0, {{"--help", "-x", "soundgc.fat"}});
    EXPECT_EQ(read_file(folder.path + "/a"), "01");
}

TEST(file_system, directory_in_place_of_an_archive_file_cannot_be_opened) {
    scratch_folder folder;
    fs::create_directory(folder.path + "/soundgc.fat");
    // Neither archive file is usable at this point, and the message names the index alone.
    expect_run(folder, "error opening soundgc.fat\n", 1);

    fs::remove(folder.path + "/soundgc.fat");
    write_file(folder.path + "/soundgc.fat", record_bytes(1, 0, 2, "a"));
    fs::create_directory(folder.path + "/soundgc.big");
    // The index is valid now, yet entry "a" is neither listed nor created: the data file has to
    // open before any entry is handled.
    expect_run(folder, "error opening soundgc.big\n", 1);
    EXPECT_FALSE(fs::exists(folder.path + "/a"));
}

TEST(file_system, output_that_cannot_take_the_bytes_is_a_write_error) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 5, "full") + record_bytes(2, 0, 1, "after"), DATA);
    // /dev/full opens normally and fails each write with ENOSPC, so the error comes from writing,
    // not opening. The run ends there, leaving "after" unlisted and uncreated.
    fs::create_symlink("/dev/full", folder.path + "/full");
    expect_run(folder, "1 full \t start: 00000000\tsize: 5\nerror writing full\n", 1);
    EXPECT_FALSE(fs::exists(folder.path + "/after"));
}

TEST(file_system, file_size_limit_is_a_write_error) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 4, "small") + record_bytes(2, 0, 10, "large"), DATA);
    tool_run limited;
    // Four bytes fit under the limit, ten do not: "large" gets its first six, "012345", before the
    // failure, and that partial file stays in place.
    limited.file_size_limit = 6;
    expect_run(folder,
               "1 small \t start: 00000000\tsize: 4\n"
               "2 large \t start: 00000000\tsize: 10\nerror writing large\n",
               1, limited);
    EXPECT_EQ(read_file(folder.path + "/small"), "0123");
    EXPECT_EQ(read_file(folder.path + "/large"), "012345");
}

TEST(file_system, listing_that_cannot_be_written_fails_the_run) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a"), DATA);
    // The listing goes to /dev/full, so its loss shows only in the status; the entry itself is
    // still extracted.
    tool_result result = run_tool(folder, {{}, false, "/dev/full"});
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(folder.path + "/a"), "01");
}

// Offsets from 2 GiB up, and data lying past 4 GiB, in a sparse data file.
TEST(file_system, offsets_past_2_gib_are_honoured) {
    scratch_folder folder;
    std::string big = folder.path + "/soundgc.big";
    // 0x80000000 is one more than a signed 32-bit integer holds. The second entry ends at
    // 0xfffffff8 + 16 = 0x100000008, which would wrap to 8 in 32 bits.
    write_file(folder.path + "/soundgc.fat",
               record_bytes(1, 0x80000000, 4, "high") + record_bytes(2, 0xfffffff8, 16, "edge"));
    int data = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(data, 0);
    ASSERT_EQ(pwrite(data, "HIGH", 4, 0x80000000LL), 4);
    // The first eight bytes, "below 4G", fill the range up to 4 GiB and "|above!!" starts exactly
    // there, so a copy that stops or wraps at the boundary gives different content.
    ASSERT_EQ(pwrite(data, "below 4G|above!!", 16, 0xfffffff8LL), 16);
    ASSERT_EQ(close(data), 0);

    expect_run(folder,
               "1 high \t start: 80000000\tsize: 4\n"
               "2 edge \t start: fffffff8\tsize: 16\n",
               0);
    EXPECT_EQ(read_file(folder.path + "/high"), "HIGH");
    EXPECT_EQ(read_file(folder.path + "/edge"), "below 4G|above!!");
}

// Root passes over permission bits, so the read-only files and folders of these tests would not
// stop it. Where the tool cannot be run without privileges, the tests are skipped with the reason
// instead of failing.
class unprivileged : public testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        if (!can_run_unprivileged(why_not)) {
            GTEST_SKIP() << why_not;
        }
    }
};

TEST_F(unprivileged, existing_file_that_cannot_be_written) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "locked") + record_bytes(2, 0, 2, "d/locked"),
                  DATA);
    fs::create_directory(folder.path + "/d");
    for (const char *name : {"/locked", "/d/locked"}) {
        write_file(folder.path + name, "kept");
        // The content goes in first, since mode 0444 would keep an ordinary owner from opening the
        // file for writing.
        fs::permissions(folder.path + name, fs::perms(0444));
    }

    // The run stops at the first entry, so d/locked is not reached and needs an index of its own
    // below.
    expect_run(folder, "1 locked \t start: 00000000\tsize: 2\nerror opening locked\n", 1,
               {{}, true});

    // With a '/', any failed first open leads to the directory step and one more try.
    write_file(folder.path + "/soundgc.fat", record_bytes(2, 0, 2, "d/locked"));
    // The "create dir d" line is expected although d already exists, as the failed open alone
    // brings it about.
    expect_run(folder,
               "2 d/locked \t start: 00000000\tsize: 2\n"
               "create dir d\nerror opening d/locked\n",
               1, {{}, true});
    EXPECT_EQ(read_file(folder.path + "/locked"), "kept");
    EXPECT_EQ(read_file(folder.path + "/d/locked"), "kept");
}

TEST_F(unprivileged, folder_that_cannot_be_written_into) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "ro/new"), DATA);
    fs::create_directory(folder.path + "/ro");
    // Mode 0555 lets the folder be entered and listed but takes no new files, so the second open
    // fails like the first.
    fs::permissions(folder.path + "/ro", fs::perms(0555));

    expect_run(folder,
               "1 ro/new \t start: 00000000\tsize: 2\n"
               "create dir ro\nerror opening ro/new\n",
               1, {{}, true});
    EXPECT_FALSE(fs::exists(folder.path + "/ro/new"));
}

} // namespace
