// archive_mount end to end, with real mounts: what the folder shows is what
// archive_unpack writes (names, bytes, of two records of one name the later),
// read-only, with unsafe names left out and named; a range past the data's
// end reads as far as the data goes, then fails; edits (-w) written into the
// pair at the unmount exactly as archive_pack writes the same edits of an
// unpacked tree, and the pair left whole by a kill, a full disk or a pair
// changed meanwhile; the command line. Skipped where /dev/fuse cannot be
// opened or fusermount3 is missing.
#include "archive_fixture.h"
#include "test_seeds.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Why a mount cannot be made here, or "" when it can.
std::string why_no_mount() {
    int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        return std::string("/dev/fuse cannot be opened here: ") + std::strerror(errno);
    }
    (void)close(fuse); // only probed
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        return "fusermount3 is missing (Debian's fuse3)";
    }
    return "";
}

#define SKIP_WITHOUT_FUSE()                                                                        \
    do {                                                                                           \
        std::string why = why_no_mount();                                                          \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (false)

bool is_mounted(const std::string &point) {
    struct stat inside {};
    struct stat above {};
    return stat(point.c_str(), &inside) == 0 && stat((point + "/..").c_str(), &above) == 0 &&
           inside.st_dev != above.st_dev;
}

// A mountpoint beside the run folder, unmounted at the end of the test.
struct mountpoint {
    std::string path;
    explicit mountpoint(const scratch_folder &folder) : path(folder.outer + "/mnt") {
        fs::create_directory(path);
    }
    ~mountpoint() {
        // Also a mount whose process was killed, which no longer answers.
        (void)std::system(("fusermount3 -u -q -z '" + path + "' 2>/dev/null").c_str());
    }
    mountpoint(const mountpoint &) = delete;
    mountpoint &operator=(const mountpoint &) = delete;
};

tool_result run_mount(const scratch_folder &folder, std::vector<std::string> arguments) {
    tool_run how;
    how.program = ARCHIVE_MOUNT_PATH;
    how.arguments = std::move(arguments);
    return run_tool(folder, how);
}

// What a mounted folder holds: each path inside it, with its mode bits and,
// for a file, its bytes.
std::map<std::string, std::pair<unsigned, std::string>> held(const std::string &point) {
    std::map<std::string, std::pair<unsigned, std::string>> found;
    for (const auto &entry : fs::recursive_directory_iterator(point)) {
        struct stat about {};
        EXPECT_EQ(stat(entry.path().c_str(), &about), 0);
        std::string inside = entry.path().string().substr(point.size() + 1);
        found[inside] = {about.st_mode & 07777U,
                         S_ISREG(about.st_mode) ? read_file(entry.path().string()) : "<folder>"};
    }
    return found;
}

const std::string DATA = "0123456789abcdefghij";

TEST(mount, shows_what_archive_unpack_writes_read_only) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder,
                  record_bytes(1, 0, 3, "sfx/a.wav") + record_bytes(2, 3, 2, "../evil.wav") +
                      record_bytes(3, 5, 4, ".//music/./theme.ogg") +
                      record_bytes(4, 9, 2, "soundgc.big") + record_bytes(5, 11, 5, "sfx/a.wav") +
                      record_bytes(6, 16, 0, "empty") + record_bytes(7, 0, 1, ""),
                  DATA);
    mountpoint point(folder);
    tool_result result = run_mount(folder, {point.path});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    // In archive_unpack -t's words (the mount named an empty name "()").
    EXPECT_EQ(result.errors,
              "archive_mount: id 2 (../evil.wav): unsafe path on every system, not shown\n"
              "archive_mount: id 4 (soundgc.big): names a file of the archive itself, not "
              "shown\n"
              "archive_mount: id 7 (empty name): no name to write the entry to, not shown\n");
    ASSERT_TRUE(is_mounted(point.path));
    using file = std::pair<unsigned, std::string>;
    EXPECT_EQ(held(point.path), (std::map<std::string, file>{
                                    {"sfx", {0555, "<folder>"}},
                                    {"sfx/a.wav", {0444, "bcdef"}}, // the later record
                                    {"music", {0555, "<folder>"}},
                                    {"music/theme.ogg", {0444, "5678"}},
                                    {"empty", {0444, ""}},
                                }));
    // The bytes are archive_unpack -O's.
    tool_run unpack;
    unpack.arguments = {"-O", "music/theme.ogg"};
    EXPECT_EQ(run_tool(folder, unpack).output, read_file(point.path + "/music/theme.ogg"));
    // The pair's time, and nothing written.
    struct stat data {};
    struct stat shown {};
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &data), 0);
    ASSERT_EQ(stat((point.path + "/sfx/a.wav").c_str(), &shown), 0);
    EXPECT_EQ(shown.st_mtime, data.st_mtime);
    for (const std::string &path : {point.path + "/sfx/a.wav", point.path + "/new.wav"}) {
        errno = 0;
        EXPECT_LT(open(path.c_str(), O_WRONLY | O_CREAT, 0644), 0) << path;
        EXPECT_EQ(errno, EROFS) << path;
    }
    EXPECT_NE(mkdir((point.path + "/more").c_str(), 0755), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(unlink((point.path + "/empty").c_str()), 0);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(std::system(("fusermount3 -u '" + point.path + "'").c_str()), 0);
    EXPECT_FALSE(is_mounted(point.path));
}

// A file and a folder of one name: the folder is shown, the file named in
// archive_unpack -t's words (the mount had words of its own).
TEST(mount, a_name_that_is_also_a_folder_shows_the_folder) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 2, "a") + record_bytes(2, 2, 2, "a/b"), DATA);
    mountpoint point(folder);
    tool_result result = run_mount(folder, {point.path});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors,
              "archive_mount: id 1 (a): a file where id 2 (a/b) needs a folder, not shown\n");
    using file = std::pair<unsigned, std::string>;
    EXPECT_EQ(held(point.path),
              (std::map<std::string, file>{{"a", {0555, "<folder>"}}, {"a/b", {0444, "23"}}}));
}

// A range past the data's end: the bytes that are there, then EIO, never
// bytes made up to fill it.
TEST(mount, a_range_past_the_data_reads_what_is_there_then_fails) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 16, 10, "cut.wav"), DATA);
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {point.path}).status, 0);
    int file = open((point.path + "/cut.wav").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    char bytes[64];
    ASSERT_EQ(read(file, bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "ghij");
    errno = 0;
    EXPECT_LT(read(file, bytes, sizeof bytes), 0);
    EXPECT_EQ(errno, EIO);
    (void)close(file); // only read
}

// In the foreground it serves until Ctrl-C, which unmounts it.
TEST(mount, in_the_foreground_until_interrupted) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "a.wav"), DATA);
    mountpoint point(folder);
    tool_run how;
    how.program = ARCHIVE_MOUNT_PATH;
    how.arguments = {"-f", "-a", folder.path + "/soundgc.fat", point.path};
    how.interrupt = SIGINT;
    how.interrupt_after_ms = 3000; // time enough to mount on a machine under load
    std::string seen;
    std::thread reader([&] {
        for (int tries = 0; tries < 250 && seen.empty(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (is_mounted(point.path)) {
                seen = read_file(point.path + "/a.wav");
            }
        }
    });
    tool_result result = run_tool(folder, how);
    reader.join();
    EXPECT_EQ(seen, "012");
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_FALSE(is_mounted(point.path));
}

// Runs archive_mount -f with arguments, and meanwhile, once the folder is
// mounted, edit(point) and then the unmount.
tool_result mount_and_edit(const scratch_folder &folder, const std::string &point,
                           std::vector<std::string> arguments,
                           const std::function<void(const std::string &)> &edit) {
    tool_run how;
    how.program = ARCHIVE_MOUNT_PATH;
    how.arguments = {"-f"};
    how.arguments.insert(how.arguments.end(), arguments.begin(), arguments.end());
    how.arguments.push_back(point);
    std::thread editor([&] {
        for (int tries = 0; tries < 500 && !is_mounted(point); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        edit(point);
        (void)std::system(("fusermount3 -u '" + point + "'").c_str()); // checked by the caller
    });
    tool_result result = run_tool(folder, how);
    editor.join();
    return result;
}

const std::string EDITED_INDEX =
    record_bytes(1, 0, 4, "sfx/a.wav") + record_bytes(2, 4, 6, "sfx/b.wav") +
    record_bytes(3, 10, 5, "music/theme.ogg") + record_bytes(4, 15, 5, "readme.txt");

// Edits of every kind through the mount, then the same edits of the tree
// archive_unpack writes, packed back with archive_pack -f --like . --delete
// REMOVED... ADDED...: both pairs are the same, byte for byte.
TEST(mount_edits, are_written_as_archive_pack_writes_them) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    fs::create_directory(folder.outer + "/tree");
    fs::copy(folder.path + "/soundgc.fat", folder.outer + "/tree");
    fs::copy(folder.path + "/soundgc.big", folder.outer + "/tree");
    const std::vector<std::pair<std::string, std::string>> written = {
        {"sfx/a.wav", "a new a"}, {"sfx/new.wav", "new"}, {"voice/en/v.wav", "voice"}};
    auto edit = [&](const std::string &root) {
        fs::create_directories(root + "/voice/en");
        for (const auto &[name, bytes] : written) {
            write_file(root + "/" + name, bytes);
        }
        fs::remove(root + "/readme.txt");
        fs::rename(root + "/sfx/b.wav", root + "/music/b2.wav");
        fs::resize_file(root + "/music/theme.ogg", 2);
    };
    mountpoint point(folder);
    tool_result result = mount_and_edit(folder, point.path, {"-w"}, [&](const std::string &root) {
        edit(root);
        EXPECT_EQ(read_file(root + "/music/b2.wav"), "456789");
        EXPECT_EQ(read_file(root + "/music/theme.ogg"), "ab");
        EXPECT_FALSE(fs::exists(root + "/readme.txt"));
        // Names archive_pack never stores, and the manifest's, are refused.
        for (const char *name : {"/soundgc.fat", "/SOUNDGC.BIG", "/soundgc.mod"}) {
            errno = 0;
            EXPECT_LT(open((root + name).c_str(), O_WRONLY | O_CREAT, 0644), 0) << name;
            EXPECT_EQ(errno, EPERM) << name;
        }
    });
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_FALSE(is_mounted(point.path));
    tool_run unpack;
    unpack.arguments = {"-q"};
    unpack.in_folder = folder.outer + "/tree";
    ASSERT_EQ(run_tool(folder, unpack).status, 0);
    edit(folder.outer + "/tree");
    tool_run pack;
    pack.program = ARCHIVE_PACK_PATH;
    pack.in_folder = folder.outer + "/tree";
    pack.arguments = {"-f",          "--like",        ".",         "--delete",
                      "readme.txt",  "--delete",      "sfx/b.wav", "music/b2.wav",
                      "sfx/new.wav", "voice/en/v.wav"};
    ASSERT_EQ(run_tool(folder, pack).status, 0);
    for (const char *name : {"/soundgc.fat", "/soundgc.big"}) {
        EXPECT_EQ(read_file(folder.path + name), read_file(folder.outer + "/tree" + name)) << name;
    }
    // Nothing is left beside the pair.
    std::vector<std::string> beside;
    for (const auto &entry : fs::directory_iterator(folder.path)) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"soundgc.big", "soundgc.fat"}));
}

// A descriptor opened for reading before another one writes the file reads
// the bytes as they stand, longer or shorter. Before, it kept reading the
// pair's old bytes (cut to the new size) wherever the kernel had no page.
TEST(mount_edits, every_descriptor_reads_the_bytes_as_they_stand) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    tool_result result = mount_and_edit(folder, point.path, {"-w"}, [](const std::string &root) {
        int reader = open((root + "/sfx/b.wav").c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        char bytes[64];
        ASSERT_EQ(pread(reader, bytes, sizeof bytes, 0), 6);
        EXPECT_EQ(std::string(bytes, 6), "456789");
        for (const std::string &now : {std::string("a longer edit"), std::string("cut")}) {
            write_file(root + "/sfx/b.wav", now);
            long got = pread(reader, bytes, sizeof bytes, 0);
            EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), now);
        }
        fs::rename(root + "/sfx/b.wav", root + "/moved.wav");
        write_file(root + "/sfx/b.wav", "another");
        long got = pread(reader, bytes, sizeof bytes, 0);
        EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), "cut");
        (void)close(reader); // only read
    });
    EXPECT_EQ(result.status, 0) << result.errors;
}

// Each name of a folder of the mount and the kind its listing gives it
// ('d' a folder, 'f' a file, '?' none given).
std::map<std::string, char> listed_kinds(const std::string &folder) {
    std::map<std::string, char> kinds;
    DIR *listing = opendir(folder.c_str());
    EXPECT_NE(listing, nullptr) << folder;
    for (dirent *entry = listing != nullptr ? readdir(listing) : nullptr; entry != nullptr;
         entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            kinds[entry->d_name] = entry->d_type == DT_DIR   ? 'd'
                                   : entry->d_type == DT_REG ? 'f'
                                                             : '?';
        }
    }
    if (listing != nullptr) {
        (void)closedir(listing); // only read
    }
    return kinds;
}

// A writable mount's listings give each name's kind, and the kernel keeps
// them only until an edit in the folder: each listing, names and sizes show
// the edit just made. Before, they gave no kind, so find looked at every
// file (90 times slower than over a folder).
TEST(mount_edits, listings_give_each_kind_and_follow_each_edit) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    tool_result result = mount_and_edit(folder, point.path, {"-w"}, [](const std::string &root) {
        using kinds = std::map<std::string, char>;
        EXPECT_EQ(listed_kinds(root), (kinds{{"music", 'd'}, {"readme.txt", 'f'}, {"sfx", 'd'}}));
        EXPECT_EQ(listed_kinds(root + "/sfx"), (kinds{{"a.wav", 'f'}, {"b.wav", 'f'}}));
        write_file(root + "/sfx/c.wav", "new");
        fs::create_directory(root + "/sfx/more");
        fs::remove(root + "/sfx/a.wav");
        EXPECT_EQ(listed_kinds(root + "/sfx"),
                  (kinds{{"b.wav", 'f'}, {"c.wav", 'f'}, {"more", 'd'}}));
        fs::rename(root + "/sfx/b.wav", root + "/music/b.wav");
        fs::remove(root + "/readme.txt");
        fs::create_directory(root + "/readme.txt");
        EXPECT_EQ(listed_kinds(root), (kinds{{"music", 'd'}, {"readme.txt", 'd'}, {"sfx", 'd'}}));
        EXPECT_EQ(listed_kinds(root + "/music"), (kinds{{"b.wav", 'f'}, {"theme.ogg", 'f'}}));
        EXPECT_EQ(listed_kinds(root + "/sfx"), (kinds{{"c.wav", 'f'}, {"more", 'd'}}));
        int writer = open((root + "/music/theme.ogg").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(write(writer, "longer", 6), 6);
        (void)close(writer); // written whole above
        EXPECT_EQ(fs::file_size(root + "/music/theme.ogg"), 11U);
        EXPECT_EQ(read_file(root + "/music/theme.ogg"), "abcdelonger");
    });
    EXPECT_EQ(result.status, 0) << result.errors;
}

// A writable mount with no edit writes nothing: both files keep their bytes
// and their times.
TEST(mount_edits, none_write_nothing) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    struct stat before[2]{};
    ASSERT_EQ(stat((folder.path + "/soundgc.fat").c_str(), &before[0]), 0);
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &before[1]), 0);
    mountpoint point(folder);
    tool_result result = mount_and_edit(folder, point.path, {"-w"}, [](const std::string &root) {
        EXPECT_EQ(read_file(root + "/sfx/a.wav"), "0123");
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    struct stat after[2]{};
    ASSERT_EQ(stat((folder.path + "/soundgc.fat").c_str(), &after[0]), 0);
    ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &after[1]), 0);
    for (int which = 0; which < 2; ++which) {
        EXPECT_EQ(after[which].st_mtim.tv_nsec, before[which].st_mtim.tv_nsec);
        EXPECT_EQ(after[which].st_mtime, before[which].st_mtime);
        EXPECT_EQ(after[which].st_ino, before[which].st_ino);
    }
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), DATA);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 2);
}

// The pair changed by another program while mounted is not written over:
// the edits stay in the hidden folder, a mod, and the line says how to
// apply it.
TEST(mount_edits, a_pair_changed_meanwhile_is_not_written_over) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    std::string changed = DATA + "more";
    tool_result result = mount_and_edit(folder, point.path, {"-w"}, [&](const std::string &root) {
        write_file(root + "/sfx/a.wav", "edited");
        write_file(folder.path + "/soundgc.big", changed);
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("the pair changed since it was mounted"), std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("archive_pack -f --like"), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), changed);
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), EDITED_INDEX);
    std::string hidden;
    for (const auto &entry : fs::directory_iterator(folder.path)) {
        hidden = entry.is_directory() ? entry.path().filename().string() : hidden;
    }
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(read_file(folder.path + "/" + hidden + "/sfx/a.wav"), "edited");
    tool_run apply;
    apply.program = ARCHIVE_PACK_PATH;
    apply.arguments = {"-f", "--like", ".", "--from", hidden, "-o", "."};
    // The kept folder is a whole mod: its base (the index and the entries it
    // replaces) still holds here, so archive_pack applies it when asked.
    ASSERT_EQ(run_tool(folder, apply).status, 0);
    tool_run unpack;
    unpack.arguments = {"-O", "sfx/a.wav"};
    EXPECT_EQ(run_tool(folder, unpack).output, "edited");
}

// A second writable mount of the pair waits until the first is unmounted
// and has written its edits, and shows the pair they made.
TEST(mount_edits, a_second_writable_mount_waits_for_the_first) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint first(folder);
    std::string second = folder.outer + "/second";
    fs::create_directory(second);
    ASSERT_EQ(run_mount(folder, {"-w", first.path}).status, 0);
    write_file(first.path + "/sfx/a.wav", "first");
    bool waited = false;
    std::thread unmounter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        waited = !is_mounted(second);
        (void)std::system(("fusermount3 -u '" + first.path + "'").c_str()); // checked below
    });
    tool_result result = mount_and_edit(folder, second, {"-w"}, [&](const std::string &root) {
        EXPECT_FALSE(is_mounted(first.path));
        EXPECT_EQ(read_file(root + "/sfx/a.wav"), "first"); // the pair the first one wrote
    });
    unmounter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(result.status, 0) << result.errors;
}

// Killed before the unmount, the mount leaves the pair as it was.
TEST(mount_edits, a_kill_leaves_the_pair_whole) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    tool_result started = run_mount(folder, {"-w", point.path});
    ASSERT_EQ(started.status, 0) << started.errors;
    write_file(point.path + "/sfx/a.wav", "edited");
    // "[a]" keeps the pattern from matching the shell that runs pkill.
    ASSERT_EQ(std::system(("pkill -KILL -f '[a]rchive_mount -w " + point.path + "'").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), EDITED_INDEX);
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), DATA);
}

// Ended by a signal while a file is being written, the mount writes none
// of the edits into the pair and keeps them, naming the file. Before, the
// file went into the pair cut, under its name.
TEST(mount_edits, a_file_still_being_written_when_the_mount_ends_is_not_written_in) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    tool_run how;
    how.program = ARCHIVE_MOUNT_PATH;
    how.arguments = {"-f", "-w", point.path};
    how.interrupt = SIGTERM;
    how.interrupt_after_ms = 3000; // time enough to mount and start writing under load
    int writing = -1;
    std::thread writer([&] {
        for (int tries = 0; tries < 250 && writing < 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (is_mounted(point.path)) {
                write_file(point.path + "/sfx/a.wav", "edited");
                writing =
                    open((point.path + "/new.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            }
        }
        EXPECT_EQ(write(writing, "half", 4), 4);
    });
    tool_result result = run_tool(folder, how);
    writer.join();
    (void)close(writing); // the mount is gone: nothing to write to
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("archive_mount: new.wav: still open for writing when the mount "
                                 "ended, so it may be cut: the edits are not written into the "
                                 "pair\n"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("the edits are kept in "), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), EDITED_INDEX);
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), DATA);
}

// A full disk: the commit fails, the pair stays as it was, the edits stay.
TEST(mount_edits, a_full_disk_leaves_the_pair_and_the_edits) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    std::string small = folder.outer + "/small";
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + small + "' 2>/dev/null").c_str()) !=
        0) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    std::string pair = small + "/pair";
    fs::create_directory(pair);
    write_file(pair + "/soundgc.fat", EDITED_INDEX);
    write_file(pair + "/soundgc.big", DATA);
    mountpoint point(folder);
    tool_result result =
        mount_and_edit(folder, point.path, {"-w", "-a", pair}, [&](const std::string &root) {
            // Half the room for the edit, kept in the hidden folder; none left
            // for the commit to append it.
            write_file(root + "/sfx/a.wav", std::string(120 << 10, 'e'));
            write_file(small + "/filler", std::string(110 << 10, 'f'));
        });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("the edits are kept in"), std::string::npos) << result.errors;
    EXPECT_EQ(read_file(pair + "/soundgc.fat"), EDITED_INDEX);
    EXPECT_EQ(read_file(pair + "/soundgc.big"), DATA);
    (void)std::system(("umount '" + small + "'").c_str()); // the test's own tmpfs
}

// What stands where a refused mount was asked for, before it runs.
enum class refusal_setup {
    none,
    link_to_pair,
    link_in_mountpoint,
    file_mountpoint,
    index_fifo,
    data_fifo,
    data_folder
};

struct refusal_case {
    const char *label;
    refusal_setup setup;
    std::vector<std::string> arguments; // "{pair}" and "{outer}" stand for the folders
    int status;
    std::string errors; // the same stand-ins
};

std::string with_folders(std::string text, const scratch_folder &folder) {
    for (const auto &[name, path] : {std::pair{std::string("{pair}"), folder.path},
                                     std::pair{std::string("{outer}"), folder.outer}}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
            text.replace(at, name.size(), path);
        }
    }
    return text;
}

void prepare_refusal(const scratch_folder &folder, refusal_setup setup) {
    switch (setup) {
    case refusal_setup::none:
        break;
    case refusal_setup::link_to_pair:
        fs::create_directory_symlink(folder.path, folder.outer + "/link");
        break;
    case refusal_setup::link_in_mountpoint:
        fs::create_directory_symlink("../run", folder.outer + "/mnt/pair");
        break;
    case refusal_setup::file_mountpoint:
        write_file(folder.outer + "/file", "");
        break;
    case refusal_setup::index_fifo:
    case refusal_setup::data_fifo: {
        std::string name = setup == refusal_setup::index_fifo ? "/soundgc.fat" : "/soundgc.big";
        fs::remove(folder.path + name);
        ASSERT_EQ(mkfifo((folder.path + name).c_str(), 0600), 0);
        break;
    }
    case refusal_setup::data_folder:
        fs::remove(folder.path + "/soundgc.big");
        fs::create_directory(folder.path + "/soundgc.big");
        break;
    }
}

class mount_refusal : public testing::TestWithParam<refusal_case> {};

// Each is refused at once, before anything is mounted or made beside the
// pair. Before, a mount point that held the pair mounted over it (a
// writable one then hung at its first write, asking itself for its hidden
// folder), a file as the mount point mounted with every access failing, a
// FIFO in the pair blocked forever, and a folder as the data file mounted
// with every read failing.
TEST_P(mount_refusal, before_mounting) {
    const refusal_case &wanted = GetParam();
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "a.wav"), DATA);
    fs::create_directory(folder.outer + "/mnt");
    prepare_refusal(folder, wanted.setup);
    tool_run how;
    how.program = ARCHIVE_MOUNT_PATH;
    for (const std::string &argument : wanted.arguments) {
        how.arguments.push_back(with_folders(argument, folder));
    }
    how.interrupt = SIGKILL; // only should it block, as on a FIFO it did
    how.interrupt_after_ms = 20000;
    std::string point = how.arguments.back();
    point = fs::weakly_canonical(point[0] == '/' ? point : folder.path + "/" + point).string();
    tool_result result = run_tool(folder, how);
    bool mounted = is_mounted(point);
    // Before the folder is removed through it; also a mount whose process
    // was killed, which no longer answers.
    (void)std::system(("fusermount3 -u -q -z '" + point + "' 2>/dev/null").c_str());
    EXPECT_EQ(result.status, wanted.status);
    EXPECT_EQ(result.errors, with_folders(wanted.errors, folder));
    EXPECT_FALSE(mounted);
    for (const auto &entry : fs::directory_iterator(folder.path)) {
        EXPECT_NE(entry.path().filename().string().rfind(".soundgc", 0), 0U) << entry.path();
    }
}

const std::string OVER_PAIR =
    ": is the pair's folder or a folder that holds it: mounted there, it would hide the pair it "
    "shows; give another MOUNTPOINT\n";

const refusal_case REFUSAL_CASES[] = {
    {"its_own_folder", refusal_setup::none, {"."}, 2, "archive_mount: ." + OVER_PAIR},
    {"its_own_folder_writable",
     refusal_setup::none,
     {"-w", "-a", "{pair}/soundgc.fat", "{pair}"},
     2,
     "archive_mount: {pair}" + OVER_PAIR},
    {"its_own_folder_spelled_otherwise",
     refusal_setup::none,
     {"-w", "-a", "{pair}", "{outer}/mnt/../run/."},
     2,
     "archive_mount: {outer}/mnt/../run/." + OVER_PAIR},
    {"its_own_folder_through_a_link",
     refusal_setup::link_to_pair,
     {"-w", "{outer}/link"},
     2,
     "archive_mount: {outer}/link" + OVER_PAIR},
    {"a_folder_above_it",
     refusal_setup::none,
     {"-w", "-a", "{pair}", "{outer}"},
     2,
     "archive_mount: {outer}" + OVER_PAIR},
    {"a_folder_above_it_read_only",
     refusal_setup::none,
     {"-a", "{pair}", ".."},
     2,
     "archive_mount: .." + OVER_PAIR},
    // Not above the pair, but on the way to it as -a spells it: the paths of
    // the hidden folder led into the mount, and the first write hung.
    {"a_folder_on_the_way_to_it",
     refusal_setup::link_in_mountpoint,
     {"-w", "-a", "{outer}/mnt/pair", "{outer}/mnt"},
     2,
     "archive_mount: {outer}/mnt" + OVER_PAIR},
    {"a_file_as_mountpoint",
     refusal_setup::file_mountpoint,
     {"{outer}/file"},
     2,
     "archive_mount: {outer}/file: Not a directory\n"},
    {"an_index_that_is_a_fifo",
     refusal_setup::index_fifo,
     {"-w", "{outer}/mnt"},
     1,
     "archive_mount: soundgc.fat: not a regular file\n"},
    {"data_that_is_a_fifo",
     refusal_setup::data_fifo,
     {"{outer}/mnt"},
     1,
     "archive_mount: soundgc.big: not a regular file\n"},
    {"data_that_is_a_folder",
     refusal_setup::data_folder,
     {"-a", "{pair}/soundgc.fat", "{outer}/mnt"},
     1,
     "archive_mount: {pair}/soundgc.big: Is a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(cases, mount_refusal, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<refusal_case> &shown) {
                             return std::string(shown.param.label);
                         });

// Blocks of 512 bytes for every byte, and the room of the pair's file
// system, in both modes. Before, st_blocks was 0 (du said 0, and tar -S
// stored an entry as a hole, which unpacks as zeros) and statfs said 0
// total, 0 free.
TEST(mount, counts_every_byte_in_blocks_and_gives_the_room_there_is) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    std::string large(100000, 'x');
    write_archive(folder, record_bytes(1, 0, 100000, "large.wav") + record_bytes(2, 0, 1, "one"),
                  large);
    struct statvfs beside {};
    ASSERT_EQ(statvfs(folder.path.c_str(), &beside), 0);
    for (bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "-w" : "read-only");
        mountpoint point(folder);
        tool_result result =
            mount_and_edit(folder, point.path,
                           writable ? std::vector<std::string>{"-w"} : std::vector<std::string>{},
                           [&](const std::string &root) {
                               struct stat about {};
                               ASSERT_EQ(stat((root + "/large.wav").c_str(), &about), 0);
                               EXPECT_EQ(about.st_blocks, (100000 + 511) / 512);
                               ASSERT_EQ(stat((root + "/one").c_str(), &about), 0);
                               EXPECT_EQ(about.st_blocks, 1);
                               struct statvfs figures {};
                               ASSERT_EQ(statvfs(root.c_str(), &figures), 0);
                               EXPECT_EQ(std::uint64_t{figures.f_blocks} * figures.f_frsize,
                                         std::uint64_t{beside.f_blocks} * beside.f_frsize);
                               EXPECT_GT(figures.f_bavail, 0U);
                               if (writable) { // a written file: the blocks its bytes take
                                   write_file(root + "/new.wav", large);
                                   ASSERT_EQ(stat((root + "/new.wav").c_str(), &about), 0);
                                   EXPECT_GE(about.st_blocks * 512, 100000);
                               }
                           });
        EXPECT_EQ(result.status, 0) << result.errors;
    }
}

// A cut index, as the last record or its name is cut: the mount says what
// archive_unpack -t says of it and shows the records before the cut; with
// -w it is refused, as archive_pack refuses to update that pair. Before,
// it mounted without a word, and -w took edits only to refuse them all at
// the unmount.
TEST(mount, a_cut_index_is_named_and_not_taken_for_edits) {
    SKIP_WITHOUT_FUSE();
    std::string whole = record_bytes(1, 0, 3, "a.wav") + record_bytes(2, 3, 4, "sfx/b.wav");
    for (std::size_t cut : {std::size_t{3}, std::size_t{10}}) {
        SCOPED_TRACE("cut by " + std::to_string(cut));
        scratch_folder folder;
        write_archive(folder, whole.substr(0, whole.size() - cut), DATA);
        tool_run test;
        test.arguments = {"-t"};
        tool_result tested = run_tool(folder, test);
        ASSERT_EQ(tested.status, 1);
        std::string said = tested.errors.substr(tested.errors.find(':'));
        mountpoint point(folder);
        tool_result result = mount_and_edit(folder, point.path, {}, [](const std::string &root) {
            EXPECT_EQ(read_file(root + "/a.wav"), "012");
            EXPECT_FALSE(fs::exists(root + "/sfx"));
        });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, "archive_mount" + said);
        result = run_mount(folder, {"-w", point.path});
        EXPECT_FALSE(is_mounted(point.path));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors,
                  "archive_mount" + said +
                      "archive_mount: not mounted with -w: archive_pack would not update a "
                      "damaged index (without -w the entries before the damage are shown)\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 2);
    }
}

// Gives folder a default ACL that lets everyone read and write what is made
// in it, whatever the umask; false where the file system takes none.
bool give_open_default_acl(const std::string &folder) {
    std::string acl = word_bytes(2);            // the version, then tag, permissions and id each
    for (char tag : {'\x01', '\x04', '\x20'}) { // the owner, the group, the others
        acl += std::string{tag, '\0', '\x07', '\0'} + word_bytes(0xFFFFFFFFU);
    }
    return setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

// The hidden folder and all in it are the owner's alone: the edited bytes
// are not for others to read, also when the commit fails and they stay as a
// mod, and also where the pair's folder has a default ACL that would open
// them. The new pair keeps the old pair's modes. Before, the folder was 0755
// and its files 0644 beside a 0600 pair.
TEST(mount_edits, the_hidden_folder_is_private) {
    SKIP_WITHOUT_FUSE();
    for (bool commit_fails : {false, true}) {
        SCOPED_TRACE(commit_fails ? "commit fails" : "commit goes in");
        scratch_folder folder;
        write_archive(folder, EDITED_INDEX, DATA);
        if (!give_open_default_acl(folder.path)) {
            std::printf("no default ACL here (%s): the umask alone is tried\n",
                        std::strerror(errno));
        }
        fs::permissions(folder.path + "/soundgc.fat", fs::perms(0640));
        fs::permissions(folder.path + "/soundgc.big", fs::perms(0604));
        std::string hidden;
        auto modes_inside = [&]() {
            std::map<std::string, unsigned> modes;
            for (const auto &entry : fs::recursive_directory_iterator(folder.path + "/" + hidden)) {
                struct stat about {};
                EXPECT_EQ(lstat(entry.path().c_str(), &about), 0);
                modes[entry.path().filename().string()] = about.st_mode & 07777U;
            }
            return modes;
        };
        mountpoint point(folder);
        tool_result result =
            mount_and_edit(folder, point.path, {"-w"}, [&](const std::string &root) {
                fs::create_directories(root + "/voice/en");
                write_file(root + "/voice/en/v.wav", "voice");
                write_file(root + "/sfx/a.wav", "edited");
                for (const auto &entry : fs::directory_iterator(folder.path)) {
                    hidden = entry.is_directory() ? entry.path().filename().string() : hidden;
                }
                ASSERT_FALSE(hidden.empty());
                struct stat about {};
                ASSERT_EQ(stat((folder.path + "/" + hidden).c_str(), &about), 0);
                EXPECT_EQ(about.st_mode & 07777U, 0700U);
                EXPECT_EQ(modes_inside(), (std::map<std::string, unsigned>{{"voice", 0700},
                                                                           {"en", 0700},
                                                                           {"v.wav", 0600},
                                                                           {"sfx", 0700},
                                                                           {"a.wav", 0600},
                                                                           {"soundgc.mod", 0600}}));
                if (commit_fails) {
                    write_file(folder.path + "/soundgc.big", DATA + "changed");
                }
            });
        EXPECT_EQ(result.status, commit_fails ? 1 : 0) << result.errors;
        struct stat about {};
        ASSERT_EQ(stat((folder.path + "/soundgc.fat").c_str(), &about), 0);
        EXPECT_EQ(about.st_mode & 07777U, 0640U);
        ASSERT_EQ(stat((folder.path + "/soundgc.big").c_str(), &about), 0);
        EXPECT_EQ(about.st_mode & 07777U, 0604U);
        if (commit_fails) {
            ASSERT_EQ(stat((folder.path + "/" + hidden).c_str(), &about), 0);
            EXPECT_EQ(about.st_mode & 07777U, 0700U);
            for (const auto &[name, mode] : modes_inside()) {
                EXPECT_EQ(mode & 077U, 0U) << name;
            }
        }
    }
}

// The edits at the edges, through a writable mount and on an unpacked tree
// alike: each edit is made on the mount, then on the tree as archive_unpack
// writes it, which must take it the same way (but for the names the mount
// refuses, EPERM); the two folders then show the same; the mount's commit
// must give the pair that archive_pack -f --like . --delete REMOVED...
// ADDED... gives from the tree. A record the mount does not show (a file
// where others need a folder) stands in the tree's pair under a name of its
// length that no edit uses, put back before the pairs are compared: there
// archive_pack reads its file like any other, here no edit may touch it.

struct pair_entry {
    std::string name;
    std::uint32_t start;
    std::uint32_t size;
};

enum class edit_kind {
    write,            // the file made anew with bytes
    write_at,         // bytes written over the file's at offset, the rest kept
    rewrite_same,     // the file read, then written again with the same bytes
    open_for_writing, // opened for writing and closed, nothing written
    cut_to,           // the file cut (or grown) to offset bytes
    remove,           // unlink
    make_folder,      // mkdir
    remove_folder,    // rmdir
    move,             // mv: a rename, a folder moved file by file where it says EXDEV
    hold_open,        // opened for reading and held open until the last step is made
    read_held,        // each file held open read whole and looked up through its descriptor
};

struct edit_step {
    edit_kind kind;
    std::string path;
    std::string to = {}; // move's
    std::string bytes = {};
    std::uint64_t offset = 0;
};

// The bytes of a file as the mount or the tree shows them: a read that
// fails with EIO (past the data's end of an entry cut short) ends them.
std::string shown_bytes(const std::string &path, int &error) {
    error = 0;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        error = errno;
        return "";
    }
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(file, chunk, sizeof chunk);
        if (got <= 0) {
            error = got < 0 && errno != EIO ? errno : 0;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    (void)close(file); // only read
    return bytes;
}

int write_bytes(const std::string &path, int flags, const std::string &bytes,
                std::uint64_t offset) {
    int file = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (file < 0) {
        return errno;
    }
    bool written =
        bytes.empty() || pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                             static_cast<ssize_t>(bytes.size());
    int error = written ? 0 : errno;
    return close(file) != 0 && error == 0 ? errno : error;
}

// Whether the mount refuses a file the name to (the tree's model of it);
// null: the file system itself says.
using refusal = std::function<bool(const std::string &to)>;

int move_path(const std::string &from, const std::string &to, const refusal &refused);

// What mv does where rename says EXDEV: the folder made at to, what it
// holds moved one by one (going on past one that fails), then the folder
// removed; refused where rename would refuse it (into itself, over a file
// or a folder that holds any). The first error, or 0.
int move_folder(const std::string &from, const std::string &to, const refusal &refused) {
    struct stat there {};
    if (to.rfind(from + "/", 0) == 0) {
        return EINVAL;
    }
    if (lstat(to.c_str(), &there) == 0) {
        if (!S_ISDIR(there.st_mode)) {
            return ENOTDIR;
        }
        if (rmdir(to.c_str()) != 0) {
            return errno;
        }
    }
    if (mkdir(to.c_str(), 0755) != 0) {
        return errno;
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(from)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    int first = 0;
    for (const std::string &name : names) {
        int error = move_path(from + "/" + name, to + "/" + name, refused);
        first = first != 0 ? first : error;
    }
    int removed = rmdir(from.c_str()) == 0 ? 0 : errno;
    return first != 0 ? first : removed;
}

// A rename, as mv makes it; with a model of the mount's refusals, a folder
// is moved file by file as the mount has it moved.
int move_path(const std::string &from, const std::string &to, const refusal &refused) {
    struct stat about {};
    bool folder = stat(from.c_str(), &about) == 0 && S_ISDIR(about.st_mode);
    if (refused && folder) {
        return move_folder(from, to, refused);
    }
    if (refused && refused(to)) {
        return EPERM;
    }
    if (rename(from.c_str(), to.c_str()) == 0) {
        return 0;
    }
    if (errno == EXDEV && folder) {
        return move_folder(from, to, refused);
    }
    return errno;
}

// The descriptors held open under one root, closed when it goes.
struct held_files {
    std::vector<int> open;
    std::vector<std::string> seen; // what the last read_held read through each, and its size
    held_files() = default;
    held_files(const held_files &) = delete;
    held_files &operator=(const held_files &) = delete;
    ~held_files() {
        close_all();
    }
    void close_all() {
        for (int file : open) {
            (void)close(file); // only read
        }
        open.clear();
    }
};

// Each held file read whole through its descriptor: 0, or the errno of the
// first read that fails (but EIO, at the cut of an entry cut by the data's
// end, which ends the bytes as shown_bytes has it).
int read_held(held_files &held) {
    held.seen.clear();
    for (int file : held.open) {
        char chunk[4096];
        ssize_t got = 0;
        std::string bytes;
        for (off_t at = 0; (got = pread(file, chunk, sizeof chunk, at)) > 0; at += got) {
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        if (got < 0 && errno != EIO) {
            return errno;
        }
        // The size through the descriptor (fstat asks by path, which a file
        // removed while open loses with its folder); of an entry cut by the
        // data's end, what is there, as the tree holds it.
        off_t size = got < 0 ? static_cast<off_t>(bytes.size()) : lseek(file, 0, SEEK_END);
        held.seen.push_back(bytes + " (" + std::to_string(size) + " bytes)");
    }
    return 0;
}

int hold_open(const std::string &path, held_files &held) {
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return errno;
    }
    held.open.push_back(file);
    return 0;
}

// Makes one edit under root: 0, or the errno it failed with.
int make_edit(const std::string &root, const edit_step &step, held_files &held,
              const refusal &refused = nullptr) {
    std::string path = root + "/" + step.path;
    int error = 0;
    switch (step.kind) {
    case edit_kind::hold_open:
        return hold_open(path, held);
    case edit_kind::read_held:
        return read_held(held);
    case edit_kind::write:
        return write_bytes(path, O_CREAT | O_TRUNC, step.bytes, 0);
    case edit_kind::write_at:
        return write_bytes(path, 0, step.bytes, step.offset);
    case edit_kind::rewrite_same: {
        std::string bytes = shown_bytes(path, error);
        return error != 0 ? error : write_bytes(path, O_TRUNC, bytes, 0);
    }
    case edit_kind::open_for_writing:
        return write_bytes(path, 0, "", 0);
    case edit_kind::cut_to:
        return truncate(path.c_str(), static_cast<off_t>(step.offset)) == 0 ? 0 : errno;
    case edit_kind::remove:
        return unlink(path.c_str()) == 0 ? 0 : errno;
    case edit_kind::make_folder:
        return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
    case edit_kind::remove_folder:
        return rmdir(path.c_str()) == 0 ? 0 : errno;
    case edit_kind::move:
        return move_path(path, root + "/" + step.to, refused);
    }
    return EINVAL;
}

std::string step_text(const edit_step &step) {
    const char *kinds[] = {"write",  "write_at",  "rewrite_same", "open_for_writing",
                           "cut_to", "remove",    "mkdir",        "remove_folder",
                           "move",   "hold_open", "read_held"};
    return std::string(kinds[static_cast<int>(step.kind)]) + " " + step.path +
           (step.to.empty() ? "" : " " + step.to) +
           (step.kind == edit_kind::write_at || step.kind == edit_kind::cut_to
                ? " @" + std::to_string(step.offset)
                : "");
}

// Whether a name's last part is one the tools give their temporaries.
bool named_as_temporary(const std::string &path) {
    std::string last = path.substr(path.rfind('/') + 1);
    return last.rfind(".soundgc.big.", 0) == 0 || last.rfind(".soundgc.fat.", 0) == 0;
}

// The records the mount does not show: a file where another record needs a
// folder (the entries' names are plain: no "./", nothing unsafe).
std::set<std::string> names_not_shown(const std::vector<pair_entry> &entries) {
    std::set<std::string> hidden;
    for (const pair_entry &file : entries) {
        for (const pair_entry &other : entries) {
            if (other.name.rfind(file.name + "/", 0) == 0) {
                hidden.insert(file.name);
            }
        }
    }
    return hidden;
}

// A name of the same length for each name not shown, that no edit uses.
std::map<std::string, std::string> stand_ins_for(const std::set<std::string> &hidden) {
    std::map<std::string, std::string> stand_ins;
    const std::string marks = "~^=+@%";
    for (const std::string &name : hidden) {
        std::string stand_in(name.size(), '_');
        stand_in[0] = marks[stand_ins.size() % marks.size()];
        stand_ins[name] = stand_in;
    }
    return stand_ins;
}

std::string index_of(const std::vector<pair_entry> &entries,
                     const std::map<std::string, std::string> &renamed) {
    std::string index;
    std::uint32_t id = 1;
    for (const pair_entry &entry : entries) {
        auto found = renamed.find(entry.name);
        index += record_bytes(id++, entry.start, entry.size,
                              found != renamed.end() ? found->second : entry.name);
    }
    return index;
}

// The index with each stand-in's name put back, record by record.
std::string with_names_back(std::string index, const std::map<std::string, std::string> &renamed) {
    for (std::size_t at = 0; at + 20 <= index.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, index.data() + at + 16, 4); // the tests run little-endian
        std::string name = index.substr(at + 20, length).c_str();
        for (const auto &[original, stand_in] : renamed) {
            if (name == stand_in) {
                index.replace(at + 20, stand_in.size(), original);
            }
        }
        at += 20 + length;
    }
    return index;
}

// Every file and folder under root, without the pair, its temporaries'
// folders and the stand-ins: what the mount must show too.
std::map<std::string, std::string> shown_tree(const std::string &root,
                                              const std::map<std::string, std::string> &renamed) {
    std::map<std::string, std::string> shown;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
        std::string name = entry->path().lexically_relative(root).string();
        bool own = name == "soundgc.fat" || name == "soundgc.big" ||
                   std::any_of(renamed.begin(), renamed.end(),
                               [&](const auto &pair) { return pair.second == name; });
        if (own) {
            continue;
        }
        int error = 0;
        shown[name] = entry->is_directory() ? "<folder>" : shown_bytes(entry->path(), error);
        EXPECT_EQ(error, 0) << name;
    }
    return shown;
}

// The archive_pack line for the tree: --delete for each name shown whose
// file is gone, and each file that no record names.
std::vector<std::string> pack_line_for(const std::string &tree,
                                       const std::vector<pair_entry> &entries,
                                       const std::map<std::string, std::string> &renamed) {
    std::set<std::string> named;
    for (const pair_entry &entry : entries) {
        named.insert(entry.name);
    }
    std::vector<std::string> line = {"-f", "--like", "."};
    for (const std::string &name : named) {
        struct stat about {};
        if (renamed.count(name) == 0 &&
            (lstat((tree + "/" + name).c_str(), &about) != 0 || !S_ISREG(about.st_mode))) {
            line.insert(line.end(), {"--delete", name});
        }
    }
    for (const auto &[name, bytes] : shown_tree(tree, renamed)) {
        if (bytes != "<folder>" && named.count(name) == 0) {
            line.push_back(name);
        }
    }
    return line;
}

struct compared_edits {
    std::vector<int> mount_results; // each step's errno on the mount
    tool_result mount;
};

// Makes steps through a writable mount of the pair of entries and data, and
// on the tree, and compares as said above; what the mount did, for the
// caller's own checks. label names the run in every failure.
compared_edits compare_edits(const std::vector<pair_entry> &entries, const std::string &data,
                             const std::vector<edit_step> &steps, const std::string &label) {
    compared_edits compared;
    scratch_folder folder;
    std::set<std::string> hidden = names_not_shown(entries);
    std::map<std::string, std::string> renamed = stand_ins_for(hidden);
    write_archive(folder, index_of(entries, {}), data);
    std::string tree = folder.outer + "/tree";
    fs::create_directory(tree);
    write_file(tree + "/soundgc.fat", index_of(entries, renamed));
    write_file(tree + "/soundgc.big", data);
    tool_run unpack;
    unpack.arguments = {"-q"};
    unpack.in_folder = tree;
    (void)run_tool(folder, unpack); // an entry cut short fails, its bytes written
    mountpoint point(folder);
    compared.mount = mount_and_edit(folder, point.path, {"-w"}, [&](const std::string &root) {
        EXPECT_EQ(shown_tree(root, {}), shown_tree(tree, renamed)) << label << ": before";
        // The names the mount refuses a file, on the tree.
        auto refuses = [&](const std::string &to) {
            std::string name = to.substr(tree.size() + 1);
            return named_as_temporary(name) || hidden.count(name) != 0 || name == "soundgc.mod" ||
                   name.rfind("soundgc.mod/", 0) == 0;
        };
        held_files held_on_mount;
        held_files held_on_tree;
        for (const edit_step &step : steps) {
            int error = make_edit(root, step, held_on_mount);
            compared.mount_results.push_back(error);
            if (error == EPERM && step.kind == edit_kind::move) {
                // What the mount refused stays where it was; the rest moves.
                EXPECT_EQ(error, make_edit(tree, step, held_on_tree, refuses))
                    << label << ": " << step_text(step);
            } else if (error != EPERM || !refuses(tree + "/" + step.path)) {
                EXPECT_EQ(error, make_edit(tree, step, held_on_tree))
                    << label << ": " << step_text(step);
            }
            // A descriptor opened before the edits reads them as they stand.
            EXPECT_EQ(held_on_mount.seen, held_on_tree.seen) << label << ": " << step_text(step);
        }
        EXPECT_EQ(shown_tree(root, {}), shown_tree(tree, renamed)) << label << ": after";
        held_on_mount.close_all(); // before the unmount, which a file held open stops
        held_on_tree.close_all();
    });
    EXPECT_EQ(compared.mount.status, 0) << label << ": " << compared.mount.errors;
    EXPECT_EQ(compared.mount.errors.find("./.soundgc."), std::string::npos)
        << label << ": " << compared.mount.errors;
    tool_run pack;
    pack.program = ARCHIVE_PACK_PATH;
    pack.in_folder = tree;
    pack.arguments = pack_line_for(tree, entries, renamed);
    tool_result packed = run_tool(folder, pack);
    EXPECT_EQ(packed.status, 0) << label << ": " << packed.errors;
    EXPECT_EQ(read_file(folder.path + "/soundgc.fat"),
              with_names_back(read_file(tree + "/soundgc.fat"), renamed))
        << label;
    EXPECT_EQ(read_file(folder.path + "/soundgc.big"), read_file(tree + "/soundgc.big")) << label;
    // Nothing of the hidden folder is left once the edits are in.
    std::vector<std::string> beside;
    for (const auto &entry : fs::directory_iterator(folder.path)) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"soundgc.big", "soundgc.fat"})) << label;
    return compared;
}

const std::string EDGE_DATA = "0123456789abcdefghijklmnopqrstuvwxyz";

struct edge_case {
    const char *label;
    std::vector<pair_entry> entries;
    std::vector<edit_step> steps;
    std::vector<int> results; // each step's errno on the mount
    std::string errors;       // what the mount says
};

// A failing case is named by its label, not its bytes.
void PrintTo(const edge_case &shown, std::ostream *out) {
    *out << shown.label;
}

class mount_edit_edges : public testing::TestWithParam<edge_case> {};

TEST_P(mount_edit_edges, are_kept_as_archive_pack_keeps_them) {
    SKIP_WITHOUT_FUSE();
    const edge_case &wanted = GetParam();
    compared_edits compared = compare_edits(wanted.entries, EDGE_DATA, wanted.steps, wanted.label);
    EXPECT_EQ(compared.mount_results, wanted.results);
    EXPECT_EQ(compared.mount.errors, wanted.errors);
}

const pair_entry A_WAV{"a.wav", 0, 3};
const pair_entry B_FILE{"b", 3, 4};
const pair_entry D_FILE{"d", 7, 2};
const pair_entry D_E_WAV{"d/e.wav", 9, 3};

const edge_case EDGE_CASES[] = {
    // mkdir over a removed file failed with EIO, and the file came back.
    {"mkdir_over_a_removed_file",
     {A_WAV, B_FILE},
     {{edit_kind::remove, "a.wav"},
      {edit_kind::make_folder, "a.wav"},
      {edit_kind::write, "a.wav/n.wav", "", "new"}},
     {0, 0, 0},
     "archive_mount: a.wav/n.wav: not in the archive, so it is added after its entries\n"},
    {"mkdir_where_a_file_was_moved_from",
     {A_WAV, B_FILE},
     {{edit_kind::move, "b", "z"},
      {edit_kind::make_folder, "b"},
      {edit_kind::make_folder, "b/c"},
      {edit_kind::write, "b/c/x.wav", "", "x"}},
     {0, 0, 0, 0},
     "archive_mount: z: not in the archive, so it is added after its entries\n"
     "archive_mount: b/c/x.wav: not in the archive, so it is added after its entries\n"
     "archive_mount: b: warning: holds no file of its own, so archive_unpack cannot recreate it "
     "in an empty folder\n"},
    // A file named as the tools' temporaries made the commit refuse every edit.
    {"names_of_the_tools_temporaries_are_refused",
     {A_WAV, B_FILE},
     {{edit_kind::write, ".soundgc.big.1.0", "", "t"},
      {edit_kind::make_folder, "sfx"},
      {edit_kind::write, "sfx/.soundgc.fat.99.1", "", "t"},
      {edit_kind::write, ".soundgc.fat.5.0.old", "", "t"},
      {edit_kind::move, "b", ".soundgc.big.1.0"},
      {edit_kind::make_folder, ".soundgc.big.2.0"},
      {edit_kind::write, ".soundgc.big.2.0/in.wav", "", "in"},
      {edit_kind::write, "a.wav", "", "edited"}},
     {EPERM, 0, EPERM, EPERM, EPERM, 0, 0, 0},
     "archive_mount: .soundgc.big.2.0/in.wav: not in the archive, so it is added after its "
     "entries\n"},
    // An edit of an entry named so made the commit refuse every edit: it is
    // refused in place, and the entry can still be moved away or removed.
    {"an_entry_named_as_the_tools_temporaries_is_not_edited_in_place",
     {{".soundgc.big.1.0", 0, 3}, {"sfx/.soundgc.fat.5.0.old", 3, 3}, A_WAV},
     {{edit_kind::write, ".soundgc.big.1.0", "", "t"},
      {edit_kind::cut_to, "sfx/.soundgc.fat.5.0.old", "", "", 1},
      {edit_kind::move, ".soundgc.big.1.0", "t.wav"},
      {edit_kind::remove, "sfx/.soundgc.fat.5.0.old"},
      {edit_kind::write, "a.wav", "", "edited"}},
     {EPERM, EPERM, 0, 0, 0},
     "archive_mount: t.wav: not in the archive, so it is added after its entries\n"},
    // rmdir of the folder deleted the record of its name, never shown, and a
    // file made there got the whole commit refused.
    {"a_record_not_shown_is_never_deleted_or_replaced",
     {D_FILE, D_E_WAV, A_WAV},
     {{edit_kind::remove, "d/e.wav"},
      {edit_kind::remove_folder, "d"},
      {edit_kind::write, "d", "", "file"},
      {edit_kind::move, "a.wav", "d"},
      {edit_kind::make_folder, "d"},
      {edit_kind::write, "d/f.wav", "", "f"},
      {edit_kind::write, "a.wav", "", "edited"}},
     {0, 0, EPERM, EPERM, 0, 0, 0},
     "archive_mount: id 1 (d): a file where id 2 (d/e.wav) needs a folder, not shown\n"
     "archive_mount: d/f.wav: not in the archive, so it is added after its entries\n"},
    // An edit of an entry cut by the data's end was refused: No such device.
    {"an_entry_cut_by_the_data_end_is_edited",
     {A_WAV, {"cut.wav", 30, 20}, {"gone.wav", 34, 9}, {"kept.wav", 33, 8}},
     {{edit_kind::write_at, "cut.wav", "", "XY", 2},
      {edit_kind::remove, "gone.wav"},
      {edit_kind::rewrite_same, "kept.wav"}},
     {0, 0, 0},
     // As archive_pack says it of the tree: the data file grew past it.
     "archive_mount: kept.wav: warning: its range runs past the end of the original data: 5 of "
     "its bytes now read as zeros\n"},
    // Folders of the hidden folder stayed behind after the commit.
    {"nothing_of_the_hidden_folder_stays",
     {{"sfx/a.wav", 0, 3}, {"b/c/x.wav", 3, 4}},
     {{edit_kind::write, "sfx/a.wav", "", "edited"},
      {edit_kind::move, "sfx/a.wav", "a2.wav"},
      {edit_kind::write, "b/c/x.wav", "", "edited"},
      {edit_kind::remove, "b/c/x.wav"}},
     {0, 0, 0, 0},
     "archive_mount: a2.wav: not in the archive, so it is added after its entries\n"},
    // An entry named as the mod's manifest, edited in place, or a folder of
    // that name, made the commit refuse every edit: the mod holds no entry
    // there. It can still be moved away or removed.
    {"the_manifest_s_name_is_not_edited_in_place",
     {{"soundgc.mod", 0, 3}, {"soundgc.mod2", 3, 3}, A_WAV},
     {{edit_kind::write, "soundgc.mod", "", "t"},
      {edit_kind::cut_to, "soundgc.mod", "", "", 1},
      {edit_kind::move, "soundgc.mod", "m.wav"},
      {edit_kind::make_folder, "soundgc.mod"},
      {edit_kind::write, "soundgc.mod2", "", "edited"},
      {edit_kind::write, "a.wav", "", "edited"}},
     {EPERM, EPERM, 0, EPERM, 0, 0},
     "archive_mount: m.wav: not in the archive, so it is added after its entries\n"},
    // A rename over an open file that the mount refused took the file away
    // all the same: the library keeps the target aside before renaming.
    {"a_rename_refused_over_an_open_file_leaves_it",
     {A_WAV, {".soundgc.big.1.0", 3, 3}, B_FILE},
     {{edit_kind::hold_open, ".soundgc.big.1.0"},
      {edit_kind::move, "b", ".soundgc.big.1.0"},
      {edit_kind::hold_open, ".soundgc.big.1.0"},
      {edit_kind::read_held, ""},
      {edit_kind::make_folder, "dir"},
      {edit_kind::write, "c.wav", "", "c"},
      {edit_kind::hold_open, "c.wav"},
      {edit_kind::move, "dir", "c.wav"},
      {edit_kind::read_held, ""},
      {edit_kind::write, "a.wav", "", "edited"}},
     {0, EPERM, 0, 0, 0, 0, 0, ENOTDIR, 0, 0},
     "archive_mount: c.wav: not in the archive, so it is added after its entries\n"},
    // A file removed while held open stayed as ".fuse_hidden...": listed,
    // its whole bytes copied, and its folder could not be removed.
    {"a_file_removed_while_held_open_goes_at_once",
     {A_WAV, {"sfx/b.wav", 3, 4}, {"sfx/c.wav", 7, 5}},
     {{edit_kind::hold_open, "sfx/b.wav"},
      {edit_kind::write, "a.wav", "", "edited"},
      {edit_kind::hold_open, "a.wav"},
      {edit_kind::remove, "sfx/b.wav"},
      {edit_kind::remove, "a.wav"},
      {edit_kind::read_held, ""},
      {edit_kind::write, "sfx/c.wav", "", "c"},
      {edit_kind::hold_open, "sfx/c.wav"},
      {edit_kind::remove, "sfx/c.wav"},
      {edit_kind::remove_folder, "sfx"},
      {edit_kind::read_held, ""}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     ""},
    // A file renamed to a name like those the library gives a file removed
    // while open was taken for removed: gone from the listing, unreadable,
    // and left out of the pair.
    {"a_name_like_the_library_s_kept_names_is_a_plain_rename",
     {A_WAV, B_FILE, {".fuse_hidden0000000000000001", 7, 4}},
     {{edit_kind::move, "b", ".fuse_hidden00000000000000ff"},
      {edit_kind::hold_open, "a.wav"},
      {edit_kind::move, ".fuse_hidden0000000000000001", "c.wav"},
      {edit_kind::move, "c.wav", ".fuse_hidden0000000200000003"},
      {edit_kind::read_held, ""}},
     {0, 0, 0, 0, 0},
     "archive_mount: .fuse_hidden00000000000000ff: not in the archive, so it is added after its "
     "entries\n"
     "archive_mount: .fuse_hidden0000000200000003: not in the archive, so it is added after its "
     "entries\n"},
    // A mount that changed nothing said "the mod is applied already".
    {"a_file_opened_or_written_with_its_bytes_changes_nothing",
     {A_WAV, B_FILE},
     {{edit_kind::open_for_writing, "a.wav"},
      {edit_kind::rewrite_same, "b"},
      {edit_kind::write, "a.wav", "", "012"}},
     {0, 0, 0},
     ""},
};

INSTANTIATE_TEST_SUITE_P(cases, mount_edit_edges, testing::ValuesIn(EDGE_CASES),
                         [](const testing::TestParamInfo<edge_case> &shown) {
                             return std::string(shown.param.label);
                         });

// A random pair and random edits of it, from one seed: names from a few
// parts (the tools' temporaries' among them), files where others need a
// folder, entries cut by the data's end, two records of one name; files held
// open and read again between the edits.
struct random_edits {
    std::vector<pair_entry> entries;
    std::string data;
    std::vector<edit_step> steps;
};

random_edits random_edits_of(std::uint32_t seed) {
    std::mt19937 random(seed);
    auto below = [&random](std::size_t count) {
        return static_cast<std::size_t>(random() % count);
    };
    const std::vector<std::string> parts = {"a.wav", "b", "c", "d.ogg", "e", "f", "\xe9t\xe9.wav"};
    const std::vector<std::string> odd_parts = {".soundgc.big.1.0", ".soundgc.fat.5.0.old"};
    auto random_path = [&](bool odd) {
        std::string path;
        for (std::size_t depth = 1 + below(3); depth > 0; --depth) {
            std::string part = odd && depth == 1 && below(4) == 0 ? odd_parts[below(2)]
                                                                  : parts[below(parts.size())];
            path += (path.empty() ? "" : "/") + part;
        }
        return path;
    };
    random_edits made;
    for (std::size_t at = 0, bytes = 16 + below(48); at < bytes; ++at) {
        made.data.push_back(static_cast<char>('A' + below(26)));
    }
    for (std::size_t count = 2 + below(8); count > 0; --count) {
        auto start = static_cast<std::uint32_t>(below(made.data.size()));
        auto size = static_cast<std::uint32_t>(below(12)); // some run past the end
        made.entries.push_back({random_path(true), start, size});
    }
    const std::vector<std::string> words = {"", "x", "new bytes", made.data.substr(0, 5)};
    for (std::size_t count = 4 + below(14); count > 0; --count) {
        auto kind = static_cast<edit_kind>(below(11));
        edit_step step{kind, random_path(true)};
        if (below(3) == 0 && kind != edit_kind::make_folder) {
            step.path = made.entries[below(made.entries.size())].name; // a file of the pair
        }
        step.to = kind == edit_kind::move ? random_path(true) : "";
        step.bytes = words[below(words.size())];
        step.offset = below(8);
        made.steps.push_back(step);
        if ((kind == edit_kind::remove || kind == edit_kind::move) && below(2) == 0) {
            made.steps.push_back({edit_kind::make_folder, step.path}); // where a file was
            made.steps.push_back({edit_kind::write, step.path + "/in.wav", "", "in"});
        }
        if (below(3) == 0) {
            made.steps.push_back({edit_kind::read_held, ""}); // what each held file reads now
        }
    }
    return made;
}

TEST(mount_edits, match_archive_pack_on_random_edits) {
    SKIP_WITHOUT_FUSE();
    for (std::uint32_t seed : test_seeds(12)) {
        random_edits made = random_edits_of(seed);
        compare_edits(made.entries, made.data, made.steps, "seed " + std::to_string(seed));
        if (HasFailure()) {
            ADD_FAILURE() << "replay: ARCHIVE_TEST_FIRST_SEED=" << seed << " ARCHIVE_TEST_SEEDS=1";
            break;
        }
    }
}

// Whom a run waiting for the folder's lock names: the holder where the
// system tells (Linux), another run in the portable build.
const std::string WAITED_FOR =
    TOOLS_USE_LINUX_CALLS ? "archive_mount \\(process [0-9]+\\)" : "another run";

// archive_pack run while a writable mount holds the folder said nothing
// while it waited.
TEST(mount_edits, archive_pack_says_what_it_waits_for) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    tool_run unpack;
    unpack.arguments = {"-q"};
    ASSERT_EQ(run_tool(folder, unpack).status, 0); // the tree archive_pack reads
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {"-w", point.path}).status, 0);
    std::thread unmounter([&] {
        for (int tries = 0; tries < 3000 && !waits_for_the_lock_of(folder.path); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)std::system(("fusermount3 -u '" + point.path + "'").c_str()); // checked below
    });
    tool_run pack;
    pack.program = ARCHIVE_PACK_PATH;
    pack.arguments = {"-f", "--like", "."};
    tool_result packed = run_tool(folder, pack);
    unmounter.join();
    EXPECT_EQ(packed.status, 0) << packed.errors;
    EXPECT_TRUE(std::regex_search(packed.errors,
                                  std::regex("^archive_pack: \\.: waiting for " + WAITED_FOR +
                                             ", which holds this folder; Ctrl-C to stop\n")))
        << packed.errors;
}

// A second writable mount said nothing while it waited for the first.
TEST(mount_edits, a_second_writable_mount_says_what_it_waits_for) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint first(folder);
    std::string second = folder.outer + "/second";
    fs::create_directory(second);
    ASSERT_EQ(run_mount(folder, {"-w", first.path}).status, 0);
    std::thread unmounter([&] {
        for (int tries = 0; tries < 3000 && !waits_for_the_lock_of(folder.path); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)std::system(("fusermount3 -u '" + first.path + "'").c_str()); // checked below
    });
    tool_result result = mount_and_edit(folder, second, {"-w"}, [](const std::string &) {});
    unmounter.join();
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(std::regex_search(result.errors,
                                  std::regex("^archive_mount: \\.: waiting for " + WAITED_FOR +
                                             ", which holds this folder; Ctrl-C to stop\n")))
        << result.errors;
}

struct usage_case {
    const char *label;
    std::vector<std::string> arguments;
    int status;
    std::string errors_start;
    std::string output_start;
};

class mount_command_line : public testing::TestWithParam<usage_case> {};

TEST_P(mount_command_line, ends_as_expected) {
    const usage_case &wanted = GetParam();
    scratch_folder folder;
    write_archive(folder, record_bytes(1, 0, 3, "a.wav"), DATA);
    tool_result result = run_mount(folder, wanted.arguments);
    EXPECT_EQ(result.status, wanted.status);
    EXPECT_EQ(result.errors.substr(0, wanted.errors_start.size()), wanted.errors_start);
    EXPECT_EQ(result.output.substr(0, wanted.output_start.size()), wanted.output_start);
}

const usage_case USAGE_CASES[] = {
    {"help", {"--help"}, 0, "", "Usage: archive_mount [-a PATH] [-w] [-f] MOUNTPOINT\n"},
    // -h was an invalid option, though the other two tools take it for --help.
    {"short_help", {"-h"}, 0, "", "Usage: archive_mount [-a PATH] [-w] [-f] MOUNTPOINT\n"},
    {"version", {"--version"}, 0, "", "archive_mount 1.0.0\n"},
    {"no_mountpoint",
     {},
     2,
     "archive_mount: give one MOUNTPOINT\nTry 'archive_mount --help' for more information.\n",
     ""},
    {"two_mountpoints", {"a", "b"}, 2, "archive_mount: give one MOUNTPOINT\n", ""},
    {"unknown_option", {"-x", "m"}, 2, "archive_mount: invalid option -- 'x'\n", ""},
    {"archive_without_a_path",
     {"-a"},
     2,
     "archive_mount: option requires an argument -- 'a'\n",
     ""},
    {"not_a_pair", {"-a", "soundgc.fat/..", "m"}, 1, "", ""},
    {"other_file", {"-a", "other.txt", "m"}, 1, "archive_mount: other.txt: No such file", ""},
};

INSTANTIATE_TEST_SUITE_P(cases, mount_command_line, testing::ValuesIn(USAGE_CASES),
                         [](const testing::TestParamInfo<usage_case> &shown) {
                             return std::string(shown.param.label);
                         });

} // namespace

namespace {

tool_result unmount_waiting(const scratch_folder &folder, const std::string &point) {
    return run_mount(folder, {"-u", point});
}

// The hidden folders beside the pair.
std::vector<std::string> hidden_folders(const std::string &pair) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(pair)) {
        if (entry.is_directory()) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// The edits that the -u and the kill tests make.
void edit_for_unmount(const std::string &root) {
    write_file(root + "/sfx/a.wav", "a new a");
    write_file(root + "/sfx/new.wav", "new");
    fs::remove(root + "/readme.txt");
}

const char *const EDITS_IN_LINE = "the edits are in: 1 changed, 1 added, 1 deleted\n";

} // namespace

// archive_mount -u returns once the edits are in the pair (fusermount3 -u
// returned before: a check right after read the old pair), and says so.
TEST(mount_unmount, waits_until_the_edits_are_in) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {"-w", point.path}).status, 0);
    edit_for_unmount(point.path);
    tool_result result = unmount_waiting(folder, point.path);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, EDITS_IN_LINE);
    EXPECT_FALSE(is_mounted(point.path));
    tool_run unpack;
    unpack.arguments = {"-O", "sfx/a.wav"};
    EXPECT_EQ(run_tool(folder, unpack).output, "a new a");
    EXPECT_TRUE(hidden_folders(folder.path).empty());
}

// Without an edit, and for a read-only mount, -u says "no edit".
TEST(mount_unmount, says_no_edit) {
    SKIP_WITHOUT_FUSE();
    for (const char *mode : {"-w", "-f"}) {
        scratch_folder folder;
        write_archive(folder, EDITED_INDEX, DATA);
        mountpoint point(folder);
        std::vector<std::string> arguments = {point.path};
        if (std::string(mode) == "-w") {
            arguments.insert(arguments.begin(), mode);
        }
        ASSERT_EQ(run_mount(folder, arguments).status, 0);
        EXPECT_EQ(read_file(point.path + "/sfx/a.wav"), "0123");
        tool_result result = unmount_waiting(folder, point.path);
        EXPECT_EQ(result.status, 0) << mode << result.errors;
        EXPECT_EQ(result.output, "no edit\n") << mode;
        EXPECT_FALSE(is_mounted(point.path)) << mode;
        EXPECT_EQ(read_file(folder.path + "/soundgc.fat"), EDITED_INDEX);
    }
}

// -u of a folder that archive_mount does not serve, or with other options.
TEST(mount_unmount, refuses_what_is_not_its_mount) {
    scratch_folder folder;
    tool_result result = unmount_waiting(folder, folder.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "archive_mount: " + folder.path + ": not a folder that archive_mount serves\n");
    result = run_mount(folder, {"-u", "-w", folder.path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "archive_mount: -u takes a MOUNTPOINT and no other option\n"
                             "Try 'archive_mount --help' for more information.\n");
}

// The edits cannot go in (the pair changed meanwhile; a full disk): -u
// says why and how to apply the mod kept, and ends with status 1.
TEST(mount_unmount, says_why_the_edits_could_not_go_in) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {"-w", point.path}).status, 0);
    write_file(point.path + "/sfx/a.wav", "edited");
    write_file(folder.path + "/soundgc.big", DATA + "more");
    tool_result result = unmount_waiting(folder, point.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    std::vector<std::string> hidden = hidden_folders(folder.path);
    ASSERT_EQ(hidden.size(), 1U);
    std::string kept = folder.path + "/" + hidden[0];
    EXPECT_EQ(result.errors, "archive_mount: the edits could not go in: " + folder.path +
                                 "/soundgc.fat: the pair changed since it was mounted: the "
                                 "edits are not written into it; they are kept as a mod: "
                                 "archive_pack -f --like " +
                                 folder.path + " --from " + kept + " -o " + folder.path + "\n");
}

TEST(mount_unmount, says_a_full_disk_kept_the_edits) {
    SKIP_WITHOUT_FUSE();
    scratch_folder folder;
    std::string small = folder.outer + "/small";
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + small + "' 2>/dev/null").c_str()) !=
        0) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    write_file(small + "/soundgc.fat", EDITED_INDEX);
    write_file(small + "/soundgc.big", DATA);
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {"-w", "-a", small, point.path}).status, 0);
    write_file(point.path + "/sfx/a.wav", std::string(120 << 10, 'e'));
    write_file(small + "/filler", std::string(110 << 10, 'f'));
    tool_result result = unmount_waiting(folder, point.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors.rfind("archive_mount: the edits could not go in: ", 0), 0U)
        << result.errors;
    EXPECT_NE(result.errors.find("; they are kept as a mod: archive_pack -f --like " + small +
                                 " --from " + small + "/.soundgc.big."),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(read_file(small + "/soundgc.fat"), EDITED_INDEX);
    (void)std::system(("umount '" + small + "'").c_str()); // the test's own tmpfs
}

// Killed (-9) after its edits, the mount leaves a whole mod (before, its
// hidden folder had no manifest, and nothing said so): the next mount
// names it with the archive_pack line, and that line makes the pair that
// the commit makes.
TEST(mount_unmount, a_kill_leaves_a_mod_that_the_next_mount_names) {
    SKIP_WITHOUT_FUSE();
    scratch_folder clean;
    write_archive(clean, EDITED_INDEX, DATA);
    mountpoint clean_point(clean);
    ASSERT_EQ(run_mount(clean, {"-w", clean_point.path}).status, 0);
    edit_for_unmount(clean_point.path);
    ASSERT_EQ(unmount_waiting(clean, clean_point.path).output, EDITS_IN_LINE);

    scratch_folder folder;
    write_archive(folder, EDITED_INDEX, DATA);
    mountpoint point(folder);
    ASSERT_EQ(run_mount(folder, {"-w", point.path}).status, 0);
    edit_for_unmount(point.path); // the manifest is current as each close returns
    ASSERT_EQ(std::system(("pkill -KILL -f '[a]rchive_mount -w " + point.path + "'").c_str()), 0);
    // The killed mount answers no more: stat fails there until it is unmounted.
    ASSERT_EQ(std::system(("fusermount3 -u -z '" + point.path + "'").c_str()), 0);
    std::vector<std::string> hidden = hidden_folders(folder.path);
    ASSERT_EQ(hidden.size(), 1U);
    std::string kept = folder.path + "/" + hidden[0];
    std::string apply =
        "archive_pack -f --like " + folder.path + " --from " + kept + " -o " + folder.path;
    // Both modes name it; the writable mount makes a hidden folder of its own.
    for (const char *mode : {"-f", "-w"}) {
        std::vector<std::string> arguments = {"-a", folder.path, point.path};
        if (std::string(mode) == "-w") {
            arguments.insert(arguments.begin(), mode);
        }
        tool_result again = run_mount(folder, arguments);
        ASSERT_EQ(again.status, 0) << again.errors;
        EXPECT_EQ(again.errors, "archive_mount: " + kept +
                                    ": the edits of a mount that ended before they went in (a "
                                    "mod): apply them with " +
                                    apply + "\n")
            << mode;
        EXPECT_EQ(unmount_waiting(folder, point.path).output, "no edit\n") << mode;
    }
    EXPECT_EQ(hidden_folders(folder.path), hidden);
    tool_run pack;
    pack.program = ARCHIVE_PACK_PATH;
    pack.arguments = {"-f", "--like", folder.path, "--from", kept, "-o", folder.path};
    tool_result applied = run_tool(folder, pack);
    ASSERT_EQ(applied.status, 0) << applied.errors;
    for (const char *name : {"/soundgc.fat", "/soundgc.big"}) {
        EXPECT_EQ(read_file(folder.path + name), read_file(clean.path + name)) << name;
    }
}
