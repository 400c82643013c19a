// End-to-end runs on folders prepared beyond what a table of archives holds:
// links, directories and read-only files and folders in the way, huge sparse
// data, a huge index, outputs that fail or fill up.
#include "archive_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string DATA = "0123456789abcdefghij";

// Runs the tool and checks its whole output, its silence on standard error and its status.
void expect_run(const scratch_folder &folder, const std::string &output, int status,
                const tool_run &how = {}) {
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, status);
}

// Writes a sparse file holding each piece at its offset and holes between them.
void write_sparse(const std::string &path,
                  std::initializer_list<std::pair<off_t, std::string>> pieces) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0) << path;
    for (const auto &[offset, bytes] : pieces) {
        ASSERT_EQ(pwrite(file, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
    }
    ASSERT_EQ(close(file), 0);
}

// Nothing may appear beside the run folder but the copies of the tool and of
// the fault library that an unprivileged run uses.
void expect_nothing_beside(const scratch_folder &folder) {
    for (const auto &entry : fs::directory_iterator(folder.outer)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "run" || name == "archive_unpack" || name == "libfault_injection.so")
            << name << " beside the run folder";
    }
}

TEST(file_system, archive_file_behind_a_link_is_not_overwritten) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "hard"), DATA);
    ASSERT_EQ(link((folder.path + "/soundgc.big").c_str(), (folder.path + "/hard").c_str()), 0);
    fs::create_symlink("soundgc.fat", folder.path + "/soft");

    expect_run(folder, "1 hard \t start: 00000000\tsize: 3\nrefusing to overwrite hard\n", 1);
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), DATA);

    // A symlink is followed like any path, and checked the same way.
    std::string index = record_bytes(2, 0, 3, "soft");
    write_file(folder.path + "/soundgc.fat", index);
    expect_run(folder, "2 soft \t start: 00000000\tsize: 3\nrefusing to overwrite soft\n", 1);
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), index);
}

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
    ASSERT_EQ(run_tool(folder).status, 0);
    // Stale, longer content must not survive past the new end.
    write_file(folder.path + "/sub/a", "longer stale content");
    write_file(folder.path + "/b", "stale");

    expect_run(folder,
               "1 sub/a \t start: 00000000\tsize: 4\n"
               "2 b \t start: 00000004\tsize: 2\n",
               0);
    EXPECT_EQ(read_file(folder.path + "/sub/a"), "0123");
    EXPECT_EQ(read_file(folder.path + "/b"), "45");
}

// An argument is never ignored: --help in an archive's folder, where the
// user may have just edited what an unpack wrote, unpacks nothing.
TEST(file_system, help_in_an_archive_folder_writes_nothing) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a"), DATA);
    write_file(folder.path + "/a", "edited");
    tool_result result = run_tool(folder, {{"--help"}});
    EXPECT_EQ(result.output.rfind("Usage: archive_unpack", 0), 0U);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(folder.path + "/a"), "edited");
}

TEST(file_system, directory_in_place_of_an_archive_file_cannot_be_opened) {
    scratch_folder folder;
    fs::create_directory(folder.path + "/soundgc.fat");
    expect_run(folder, "error opening soundgc.fat\n", 1);

    fs::remove(folder.path + "/soundgc.fat");
    write_file(folder.path + "/soundgc.fat", record_bytes(1, 0, 2, "a"));
    fs::create_directory(folder.path + "/soundgc.big");
    expect_run(folder, "error opening soundgc.big\n", 1);
    EXPECT_FALSE(fs::exists(folder.path + "/a"));
}

TEST(file_system, directory_at_an_entry_path_cannot_be_opened) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "taken"), DATA);
    for (const char *directory : {"/taken", "/d/taken"}) {
        fs::create_directories(folder.path + directory);
        write_file(folder.path + directory + "/kept", "kept");
    }

    expect_run(folder, "1 taken \t start: 00000000\tsize: 2\nerror opening taken\n", 1);
    write_file(folder.path + "/soundgc.fat", record_bytes(2, 0, 2, "d/taken"));
    expect_run(folder,
               "2 d/taken \t start: 00000000\tsize: 2\n"
               "create dir d\nerror opening d/taken\n",
               1);
    EXPECT_EQ(read_file(folder.path + "/taken/kept"), "kept");
    EXPECT_EQ(read_file(folder.path + "/d/taken/kept"), "kept");
    expect_nothing_beside(folder);
}

// A symlink already standing where an entry's folder would be is followed,
// as the file system does: the entry lands in the folder it points to.
TEST(file_system, symlink_at_an_entry_folder_is_followed) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "linked/a") + record_bytes(2, 3, 2, "real/b"),
                  DATA);
    fs::create_directory(folder.path + "/real");
    fs::create_directory_symlink("real", folder.path + "/linked");

    expect_run(folder,
               "1 linked/a \t start: 00000000\tsize: 3\n"
               "2 real/b \t start: 00000003\tsize: 2\n",
               0);
    std::map<std::string, std::string> tree = snapshot_tree(folder.path);
    tree.erase("soundgc.fat");
    tree.erase("soundgc.big");
    EXPECT_EQ(
        tree,
        (std::map<std::string, std::string>{
            {"linked", "-> real"}, {"real", DIRECTORY}, {"real/a", "012"}, {"real/b", "34"}}));
    expect_nothing_beside(folder);
}

// Only a regular file takes an entry. A FIFO must never stop the run waiting
// for a reader, and a device behind a link is refused like a directory.
TEST(file_system, anything_but_a_file_at_an_entry_path_cannot_be_opened) {
    struct standing {
        const char *name;
        const char *device; // a link to it, or a FIFO when null
        std::string output;
    };
    const standing cases[] = {
        {"sfx.wav", nullptr, "1 sfx.wav \t start: 00000000\tsize: 5\nerror opening sfx.wav\n"},
        {"d/sfx.wav", nullptr,
         "1 d/sfx.wav \t start: 00000000\tsize: 5\ncreate dir d\nerror opening d/sfx.wav\n"},
        {"full", "/dev/full", "1 full \t start: 00000000\tsize: 5\nerror opening full\n"},
        {"null", "/dev/null", "1 null \t start: 00000000\tsize: 5\nerror opening null\n"},
    };
    for (const standing &tested : cases) {
        SCOPED_TRACE(tested.name);
        scratch_folder folder;
        write_archive(folder, record_bytes(1, 0, 5, tested.name) + record_bytes(2, 0, 1, "after"),
                      DATA);
        std::string path = folder.path + "/" + tested.name;
        fs::create_directories(fs::path(path).parent_path());
        if (tested.device != nullptr) {
            fs::create_symlink(tested.device, path);
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        }
        expect_run(folder, tested.output, 1);
        EXPECT_FALSE(fs::exists(folder.path + "/after"));
        expect_nothing_beside(folder);
    }
}

// A write over the file-size limit leaves no file under the entry's name,
// with options or without: the cut file once stayed, and -k kept it.
TEST(file_system, file_size_limit_is_a_write_error) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_FILE_SIZE_LIMIT;
    }
    for (bool options : {false, true}) {
        SCOPED_TRACE(options ? "-q -C out" : "without arguments");
        scratch_folder folder;
        write_archive(folder, record_bytes(1, 0, 4, "small") + record_bytes(2, 0, 10, "large"),
                      DATA);
        tool_run limited;
        limited.file_size_limit = 6;
        std::string under = folder.path + "/";
        if (options) {
            limited.arguments = {"-q", "-C", "out"};
            under += "out/";
        }
        tool_result result = run_tool(folder, limited);
        EXPECT_EQ(result.output, options ? ""
                                         : "1 small \t start: 00000000\tsize: 4\n"
                                           "2 large \t start: 00000000\tsize: 10\n"
                                           "error writing large\n");
        EXPECT_EQ(result.errors, options ? "archive_unpack: large: File too large\n" : "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(under + "small"), "0123");
        EXPECT_FALSE(fs::exists(under + "large"));
        expect_nothing_beside(folder);
    }
}

// A listing that cannot be written, to a full disk or to a pipe that nobody
// reads any more (archive_unpack | head -1), fails the run, which still
// writes every entry: the pipe is no signal that ends it.
TEST(file_system, listing_that_cannot_be_written_fails_the_run) {
    for (bool closed_pipe : {false, true}) {
        SCOPED_TRACE(closed_pipe ? "a closed pipe" : "a full disk");
        scratch_folder folder;
        std::string index;
        for (int entry = 0; entry < 3000; ++entry) {
            index += record_bytes(static_cast<std::uint32_t>(entry), 0, 2,
                                  "entry_" + std::to_string(entry));
        }
        write_archive(folder, index, DATA);
        tool_run how;
        how.standard_output = closed_pipe ? nullptr : "/dev/full";
        how.output_to_closed_pipe = closed_pipe;
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(folder.path + "/entry_0"), "01");
        EXPECT_EQ(read_file(folder.path + "/entry_2999"), "01");
    }
}

// A small tmpfs mounted at a folder of the run fills up in the middle of an
// entry. Needs the right to mount, so it runs as root only.
class full_disk : public testing::Test {
  protected:
    void SetUp() override {
        disk = folder.path + "/disk";
        fs::create_directory(disk);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
        }
    }

    scratch_folder folder;
    std::string disk;
    bool mounted = false;
};

// How an entry that fills the disk is written: one large entry, copied the
// plain way (in the kernel where it can be), or small ones written ahead
// side by side (through io_uring where the system has it); and with options
// or without.
struct filling_case {
    const char *name;
    bool small_entries;
    bool options;
};

void PrintTo(const filling_case &tested, std::ostream *out) {
    *out << tested.name;
}

class filling_disk : public full_disk, public testing::WithParamInterface<filling_case> {};

// The entries on the disk: one of 256 KiB, or three of 24,000 bytes, each of
// which takes six of the disk's sixteen pages: the last fills the disk.
std::vector<std::pair<std::string, std::uint32_t>> entries_on_disk(bool small_entries) {
    if (!small_entries) {
        return {{"big", 256 * 1024}};
    }
    return {{"small_0", 24000}, {"small_1", 24000}, {"small_2", 24000}};
}

std::string listing_line(std::size_t id, const std::string &name, std::uint32_t start,
                         std::uint32_t size) {
    char line[256];
    (void)std::snprintf(line, sizeof line, "%zu %s \t start: %08x\tsize: %u\n", id, name.c_str(),
                        start, size);
    return line;
}

// The entry whose copy fills the disk leaves no file: it once stayed, empty
// or cut, under its name, which -t -C named but a later -k kept. The run
// without arguments stops there; with options it goes on.
TEST_P(filling_disk, removes_the_entry_being_written) {
    const filling_case &tested = GetParam();
    std::string data(512 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 % 251);
    }
    // Without arguments the names lead onto the disk; with options -C does.
    std::string on_disk = tested.options ? "" : "disk/";
    std::string under = folder.path + (tested.options ? "/disk/out/" : "/");
    std::string index = record_bytes(1, 0, 10, "before");
    std::string listing = listing_line(1, "before", 0, 10);
    auto entries = entries_on_disk(tested.small_entries);
    std::uint32_t start = 5;
    std::vector<std::uint32_t> starts;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        std::string name = on_disk + entries[at].first;
        index += record_bytes(static_cast<std::uint32_t>(at + 2), start, entries[at].second, name);
        listing += listing_line(at + 2, name, start, entries[at].second);
        starts.push_back(start);
        start += entries[at].second;
    }
    index += record_bytes(9, 0, 10, "after");
    write_archive(folder, index, data);
    std::string failing = on_disk + entries.back().first;

    tool_run how;
    if (tested.options) {
        how.arguments = {"-q", "-C", "disk/out"};
    }
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.status, 1);
    if (tested.options) {
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "archive_unpack: " + failing + ": No space left on device\n");
        // The run goes on: the disk has room again for the entry after.
        EXPECT_EQ(read_file(under + "after"), data.substr(0, 10));
    } else {
        EXPECT_EQ(result.output, listing + "error writing " + failing + "\n");
        EXPECT_EQ(result.errors, "");
        EXPECT_FALSE(fs::exists(under + "after"));
    }
    EXPECT_EQ(read_file(under + "before"), data.substr(0, 10));
    EXPECT_FALSE(fs::exists(under + failing));
    for (std::size_t at = 0; at + 1 < entries.size(); ++at) {
        EXPECT_EQ(read_file(under + on_disk + entries[at].first),
                  data.substr(starts[at], entries[at].second));
    }
    expect_nothing_beside(folder);
}

INSTANTIATE_TEST_SUITE_P(full_disk, filling_disk,
                         testing::Values(filling_case{"large_entry", false, false},
                                         filling_case{"small_entries_written_ahead", true, false},
                                         filling_case{"large_entry_with_options", false, true},
                                         filling_case{"small_entries_with_options", true, true}),
                         [](const testing::TestParamInfo<filling_case> &row) {
                             return std::string(row.param.name);
                         });

// A link at the entry's path stays after a write through it fails, and so
// does the file it led to: the removal takes only the file at the path.
TEST_F(full_disk, a_failed_write_through_a_link_leaves_the_link_and_its_file) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << NEEDS_LINUX_LINKS;
    }
    std::string data(512 * 1024, 'x');
    write_archive(folder, record_bytes(1, 0, 256 * 1024, "disk/big"), data);
    write_file(disk + "/real", "old");
    fs::create_symlink("real", disk + "/big");
    expect_run(folder, "1 disk/big \t start: 00000000\tsize: 262144\nerror writing disk/big\n", 1);
    EXPECT_TRUE(fs::is_symlink(disk + "/big"));
    std::string written = read_file(disk + "/real");
    EXPECT_GT(written.size(), 0U);
    EXPECT_LT(written.size(), 256U * 1024U);
}

// Offsets from 2 GiB up, and data lying past 4 GiB, in a sparse data file.
TEST(file_system, offsets_past_2_gib_are_honoured) {
    scratch_folder folder;
    std::string big = folder.path + "/soundgc.big";
    write_file(folder.path + "/soundgc.fat",
               record_bytes(1, 0x80000000, 4, "high") + record_bytes(2, 0xfffffff8, 16, "edge"));
    ASSERT_NO_FATAL_FAILURE(
        write_sparse(big, {{0x80000000LL, "HIGH"}, {0xfffffff8LL, "below 4G|above!!"}}));

    expect_run(folder,
               "1 high \t start: 80000000\tsize: 4\n"
               "2 edge \t start: fffffff8\tsize: 16\n",
               0);
    EXPECT_EQ(read_file(folder.path + "/high"), "HIGH");
    EXPECT_EQ(read_file(folder.path + "/edge"), "below 4G|above!!");
}

// Counts the calls of ReadFile or WriteFile for count bytes in a Wine relay
// trace. Counting by size leaves out the calls of the processes that Wine may
// start beside the tool (its services at a first start), which write to the
// same trace.
long calls_in_trace(const std::string &trace, const std::string &function, std::uint32_t count) {
    char size[16];
    std::snprintf(size, sizeof size, ",%08x,", static_cast<unsigned>(count));
    std::string call = "Call KERNEL32." + function + "(";
    long calls = 0;
    for (std::size_t at = trace.find(call); at != std::string::npos;
         at = trace.find(call, at + call.size())) {
        // The arguments: the handle, the buffer, the count, ...
        std::size_t buffer_at = trace.find(',', at + call.size());
        if (buffer_at == std::string::npos) {
            break;
        }
        std::size_t count_at = trace.find(',', buffer_at + 1);
        if (count_at != std::string::npos && trace.compare(count_at, 10, size) == 0) {
            ++calls;
        }
    }
    return calls;
}

// The Windows copy has the shape of the Linux buffered copy: one ReadFile and
// one WriteFile per buffer of 1 MiB. Two entries that differ by three buffers
// differ by exactly three of each, under Wine's trace of every call.
TEST(file_system, windows_copy_reads_and_writes_once_per_buffer) {
    if (!TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the Linux copy's calls are counted by the benchmark, with strace";
    }
    constexpr std::uint32_t BUFFER = 1024 * 1024;
    std::string data(5 * BUFFER, 'd');
    long reads[2] = {};
    long writes[2] = {};
    for (int which = 0; which < 2; ++which) {
        scratch_folder folder;
        std::uint32_t size = (which == 0 ? 1 : 4) * BUFFER + 100;
        write_archive(folder, record_bytes(1, 77, size, "entry.wav"), data);
        tool_run traced;
        traced.environment = {"WINEDEBUG=+relay"};
        tool_result result = run_tool(folder, traced);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(read_file(folder.path + "/entry.wav"), data.substr(77, size));
        reads[which] = calls_in_trace(result.errors, "ReadFile", BUFFER);
        writes[which] = calls_in_trace(result.errors, "WriteFile", BUFFER);
    }
    EXPECT_GT(reads[0], 0);
    EXPECT_EQ(reads[1] - reads[0], 3);
    EXPECT_EQ(writes[1] - writes[0], 3);
}

// A million records and an entry past 3 GiB of a sparse data file: the tool's
// peak resident size stays that of a one-entry run, give or take its copy
// buffer (1 MiB, touched whole once the far entry goes through it) and 1.5 MiB
// besides, and within a loose absolute bound.
TEST(file_system, huge_index_and_far_entry_keep_memory_flat) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the peak memory is read by tracing a Linux process";
    }
    scratch_folder small;
    write_archive(small, record_bytes(1, 0, 0, "same"), "");
    tool_run measured;
    measured.measure_peak_rss = true;
    tool_result baseline = run_tool(small, measured);
    ASSERT_EQ(baseline.status, 0);
    if (baseline.peak_rss_kib == 0) {
        GTEST_SKIP() << "the tool cannot be traced here to measure its memory";
    }

    constexpr int RECORDS = 1000000;
    constexpr std::uint32_t FAR = 0xC0000001; // past 3 GiB, off a page boundary
    const std::string tail = "far away bytes";
    scratch_folder folder;
    std::string same = record_bytes(1, 0, 0, "same");
    std::string index;
    index.reserve(same.size() * RECORDS + 64);
    for (int i = 0; i < RECORDS; ++i) {
        index += same;
    }
    std::uint32_t far_size = 100000;
    index += record_bytes(2, FAR, far_size, "far");
    write_archive(folder, index, std::nullopt);
    // The data file ends with the far entry's last bytes; all before is a hole.
    ASSERT_NO_FATAL_FAILURE(write_sparse(folder.path + "/soundgc.big",
                                         {{off_t{FAR} + far_size - off_t(tail.size()), tail}}));

    tool_result result = run_tool(folder, measured);
    std::string same_line = "1 same \t start: 00000000\tsize: 0\n";
    std::string expected;
    expected.reserve(same_line.size() * RECORDS + 64);
    for (int i = 0; i < RECORDS; ++i) {
        expected += same_line;
    }
    expected += "2 far \t start: c0000001\tsize: 100000\n";
    EXPECT_TRUE(result.output == expected)
        << "the listing differs; it is " << result.output.size() << " bytes long";
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(folder.path + "/same"), "");
    EXPECT_EQ(read_file(folder.path + "/far"), std::string(far_size - tail.size(), '\0') + tail);
    EXPECT_LE(result.peak_rss_kib, baseline.peak_rss_kib + 2560)
        << "one-entry run: " << baseline.peak_rss_kib << " KiB";
#ifndef ARCHIVE_SANITIZED
    EXPECT_LE(result.peak_rss_kib, 16 * 1024);
#endif
    expect_nothing_beside(folder);
}

// -t over 100,000 records of 255-byte names, 27 MB of index: the test keeps
// a few fixed-size fields a record and reads the names again from the index,
// so its peak grows by well under 100 bytes a record. It held every name and
// a table of them, over 400 bytes a record, and still finds the same.
TEST(file_system, test_of_long_names_keeps_no_name_in_memory) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the peak memory is read by tracing a Linux process";
    }
    scratch_folder small;
    write_archive(small, record_bytes(1, 0, 0, "same"), "");
    tool_run measured;
    measured.measure_peak_rss = true;
    measured.arguments = {"-t", "-q"};
    tool_result baseline = run_tool(small, measured);
    ASSERT_EQ(baseline.status, 0);
    if (baseline.peak_rss_kib == 0) {
        GTEST_SKIP() << "the tool cannot be traced here to measure its memory";
    }

    constexpr std::uint32_t RECORDS = 100000;
    auto long_name = [](std::uint32_t which) {
        std::string name = "folder" + std::to_string(which / 1000) + "/" + std::to_string(which);
        return name + std::string(255 - name.size(), 'n');
    };
    scratch_folder folder;
    std::string index;
    index.reserve((RECORDS + 1) * 280);
    for (std::uint32_t which = 0; which < RECORDS; ++which) {
        index += record_bytes(which + 1, which, 1, long_name(which));
    }
    index += record_bytes(RECORDS + 1, 0, 1, long_name(7));
    write_archive(folder, index, std::string(RECORDS, 'd'));

    tool_result result = run_tool(folder, measured);
    EXPECT_EQ(result.errors, "archive_unpack: id 100001 (" + long_name(7) +
                                 "): warning: the same name as id 8 (" + long_name(7) +
                                 "), which it replaces when unpacking\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_LE(result.peak_rss_kib, baseline.peak_rss_kib + RECORDS * 100 / 1024)
        << "one-record run: " << baseline.peak_rss_kib << " KiB";
}

class unprivileged : public testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        if (TOOLS_FOR_WINDOWS) {
            GTEST_SKIP() << "Wine would need a prefix of nobody's own, and read-only files are "
                            "an attribute on Windows";
        }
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
        fs::permissions(folder.path + name, fs::perms(0444));
    }

    expect_run(folder, "1 locked \t start: 00000000\tsize: 2\nerror opening locked\n", 1,
               {{}, true});

    // With a '/', any failed first open leads to the directory step and one more try.
    write_file(folder.path + "/soundgc.fat", record_bytes(2, 0, 2, "d/locked"));
    expect_run(folder,
               "2 d/locked \t start: 00000000\tsize: 2\n"
               "create dir d\nerror opening d/locked\n",
               1, {{}, true});
    EXPECT_EQ(read_file(folder.path + "/locked"), "kept");
    EXPECT_EQ(read_file(folder.path + "/d/locked"), "kept");
    expect_nothing_beside(folder);
}

TEST_F(unprivileged, folder_that_cannot_be_written_into) {
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "ro/new"), DATA);
    fs::create_directory(folder.path + "/ro");
    fs::permissions(folder.path + "/ro", fs::perms(0555));

    expect_run(folder,
               "1 ro/new \t start: 00000000\tsize: 2\n"
               "create dir ro\nerror opening ro/new\n",
               1, {{}, true});
    EXPECT_FALSE(fs::exists(folder.path + "/ro/new"));
    expect_nothing_beside(folder);
}

} // namespace
