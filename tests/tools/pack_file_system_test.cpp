// archive_pack on file systems of its own: a small tmpfs that fills up under
// the output, and XFS on a loop device, where the copy shares extents instead
// of storing bytes twice. Both need the right to mount, so they run as root
// and skip, saying why, where the machine does not allow it.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr off_t BLOCK = 4096;

TEST(pack_full_disk, filling_the_output_folder_leaves_it_as_it_was) {
    scratch_folder folder;
    std::string disk = folder.outer + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    write_file(disk + "/soundgc.fat", "old index");
    write_tree(folder.path, {{"big.wav", std::string(200000, 'b')}});
    std::map<std::string, std::string> before = snapshot_tree(disk);
    tool_result packed = run_pack(folder, {"-f", "-o", "../disk", "."});
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.errors, "archive_pack: ../disk/soundgc.big: No space left on device\n");
    EXPECT_EQ(snapshot_tree(disk), before);
    EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
}

// A mod applied in place that fills the disk is refused, and the data file
// it was appended to is cut back to the byte, its modification time as it
// was; the index is not touched either.
TEST(pack_full_disk, a_mod_refused_in_place_leaves_both_files_and_their_times) {
    scratch_folder folder;
    std::string disk = folder.outer + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    write_tree(folder.path + "/tree", GAME_TREE);
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "-o", "../../disk", "."}).status, 0);
    write_file(folder.path + "/tree/sfx/a.wav", std::string(200000, 'A'));
    ASSERT_EQ(run_pack(folder, {"-C", "tree", "--diff", "../../disk", "-o", "../mod"}).status, 0);
    std::map<std::string, std::string> before = snapshot_tree(disk);
    auto times = set_pair_times_back(disk);
    tool_result applied =
        run_pack(folder, {"-f", "--like", "../disk", "--from", "mod", "-o", "../disk"});
    EXPECT_EQ(applied.status, 1);
    EXPECT_EQ(applied.errors, "archive_pack: ../disk/soundgc.big: No space left on device\n");
    EXPECT_EQ(snapshot_tree(disk), before);
    EXPECT_EQ(pair_times(disk), times);
    EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
}

// Where the block at logical lies on the disk, or -1 if it is not allocated.
long long physical_block(const std::string &path, off_t logical) {
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    alignas(fiemap) char space[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(space);
    map->fm_start = static_cast<__u64>(logical);
    map->fm_length = BLOCK;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    long long physical = -1;
    if (ioctl(file, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1) {
        const fiemap_extent &extent = map->fm_extents[0];
        physical = static_cast<long long>(extent.fe_physical +
                                          (static_cast<__u64>(logical) - extent.fe_logical));
    }
    close(file);
    return physical;
}

// XFS in a file on a loop device, mounted at a folder of the scratch folder.
class shared_extents : public testing::Test {
  protected:
    void SetUp() override {
        if (!TOOLS_USE_LINUX_CALLS) {
            GTEST_SKIP() << "extents are shared by the Linux kernel copy; these tools copy "
                            "through their buffer";
        }
        image = folder.outer + "/xfs.img";
        disk = folder.outer + "/xfs";
        fs::create_directory(disk);
        std::string make = "truncate -s 320M '" + image + "' && mkfs.xfs -q '" + image +
                           "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + disk +
                           "' 2>/dev/null";
        if (geteuid() != 0 || std::system(make.c_str()) != 0) {
            GTEST_SKIP() << "cannot make and mount XFS on a loop device here (needs root, "
                            "mkfs.xfs from xfsprogs and a loop device)";
        }
        mounted = true;
        fs::create_directories(disk + "/tree");
        fs::create_directories(disk + "/out");
    }
    void TearDown() override {
        if (mounted) {
            EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
        }
    }

    // Every whole block of the file at name lies on the disk where the data
    // file's block at start does: stored once.
    void expect_shared(const std::string &name, const std::string &data, off_t start, off_t size) {
        for (off_t block = 0; block + BLOCK <= size; block += BLOCK) {
            long long source = physical_block(name, block);
            EXPECT_NE(source, -1) << name;
            EXPECT_EQ(physical_block(data, start + block), source) << name << " block " << block;
        }
    }

    // Runs archive_pack in tree, on the XFS disk.
    tool_result pack_in(const std::string &tree, const std::vector<std::string> &arguments) {
        tool_run how;
        how.program = ARCHIVE_PACK_PATH;
        how.arguments = arguments;
        how.in_folder = tree;
        return run_tool(folder, how);
    }

    scratch_folder folder;
    std::string image;
    std::string disk;
    bool mounted = false;
};

TEST_F(shared_extents, aligned_create_and_update_store_no_entry_twice) {
    std::string tree = disk + "/tree";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>(i * 131 % 251);
    }
    write_tree(tree, {{"a.wav", bytes.substr(0, 5 * BLOCK)},
                      {"b.wav", bytes.substr(7, 3 * BLOCK + 100)},
                      {"c.wav", bytes.substr(99, 10 * BLOCK)}});
    sync();
    tool_result created = pack_in(tree, {"-v", "--align", "4096", "-o", "../out", "."});
    ASSERT_EQ(created.status, 0) << created.errors;
    ASSERT_EQ(created.output, "0 a.wav \t start: 00000000\tsize: 20480\n"
                              "1 b.wav \t start: 00005000\tsize: 12388\n"
                              "2 c.wav \t start: 00009000\tsize: 40960\n");
    std::string data = disk + "/out/soundgc.big";
    expect_shared(tree + "/a.wav", data, 0, 5 * BLOCK);
    expect_shared(tree + "/b.wav", data, 5 * BLOCK, 3 * BLOCK + 100);
    expect_shared(tree + "/c.wav", data, 9 * BLOCK, 10 * BLOCK);

    // An update copies the original data file in the kernel: all of it shared.
    write_file(tree + "/b.wav", bytes.substr(1000, 4 * BLOCK));
    sync();
    fs::create_directory(disk + "/again");
    tool_result updated = pack_in(tree, {"-v", "--like", "../out", "-o", "../again"});
    ASSERT_EQ(updated.status, 0) << updated.errors;
    EXPECT_EQ(updated.output, "0 a.wav \t start: 00000000\tsize: 20480\n"
                              "1 b.wav \t start: 00013000\tsize: 16384\n"
                              "2 c.wav \t start: 00009000\tsize: 40960\n");
    std::string again = disk + "/again/soundgc.big";
    expect_shared(data, again, 0, 19 * BLOCK);
    expect_shared(tree + "/b.wav", again, 19 * BLOCK, 4 * BLOCK);
}

// Long files and entries on a page share their blocks too: the first MiB,
// which tells the tools that the file system can share, as much as the rest.
TEST_F(shared_extents, long_files_and_entries_on_a_page_are_shared_whole) {
    std::string tree = disk + "/tree";
    std::string bytes;
    for (int i = 0; i < 3 * 1024 * 1024 + 100; ++i) {
        bytes += static_cast<char>(i * 7 % 253);
    }
    write_tree(tree, {{"long.wav", bytes}});
    sync();
    tool_result created = pack_in(tree, {"--align", "4096", "-o", "../out", "."});
    ASSERT_EQ(created.status, 0) << created.errors;
    std::string data = disk + "/out/soundgc.big";
    expect_shared(tree + "/long.wav", data, 0, static_cast<off_t>(bytes.size()));

    fs::create_directory(disk + "/unpacked");
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::create_hard_link(disk + "/out/" + name, disk + "/unpacked/" + name);
    }
    tool_run unpack;
    unpack.in_folder = disk + "/unpacked";
    tool_result unpacked = run_tool(folder, unpack);
    ASSERT_EQ(unpacked.status, 0) << unpacked.errors;
    EXPECT_EQ(read_file(disk + "/unpacked/long.wav"), bytes);
    expect_shared(disk + "/unpacked/long.wav", data, 0, static_cast<off_t>(bytes.size()));
}

// An update into another folder copies the original data file with its holes
// as holes: a sparse original does not fill the disk.
TEST(pack_sparse, copy_update_keeps_the_holes_of_the_data_file) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "the Windows tools copy holes as the zeros they read";
    }
    scratch_folder folder;
    std::string original = folder.outer + "/original";
    fs::create_directories(original);
    fs::create_directories(folder.outer + "/out");
    constexpr off_t FAR = off_t{16} << 20U;
    int data = open((original + "/soundgc.big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(data, 0);
    ASSERT_EQ(pwrite(data, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(data, "tail", 4, FAR), 4);
    ASSERT_EQ(close(data), 0);
    write_file(original + "/soundgc.fat",
               record_bytes(1, 0, 4, "head.wav") + record_bytes(2, FAR, 4, "tail.wav"));
    write_tree(folder.path, {{"head.wav", "head"}, {"tail.wav", "TAIL"}});
    tool_result packed = run_pack(folder, {"--like", "../original", "-o", "../out"});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    std::string copied = folder.outer + "/out/soundgc.big";
    struct stat status {};
    ASSERT_EQ(stat(copied.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, FAR + 4);
    EXPECT_LT(status.st_blocks * 512, 1 << 20) << "the hole was filled in";
    std::string expected = "head" + std::string(static_cast<std::size_t>(FAR) - 4, '\0') + "TAIL";
    EXPECT_TRUE(read_file(copied) == expected);
}

} // namespace
