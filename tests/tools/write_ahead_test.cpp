// Small entries written ahead, side by side, where the kernel allows it: every
// case runs archive_unpack twice in folders prepared alike, once as it runs
// and once the plain way (with no io_uring to be had), and expects the same
// listing, messages, status and tree, and files that stood there untouched
// unless the plain run writes over them.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

struct entry {
    std::string name;
    std::string bytes;
};

// The pair of entries, laid out end to end.
void write_entries(const scratch_folder &folder, const std::vector<entry> &entries) {
    std::string index;
    std::string data;
    for (std::size_t which = 0; which < entries.size(); ++which) {
        index += record_bytes(
            static_cast<std::uint32_t>(which + 1), static_cast<std::uint32_t>(data.size()),
            static_cast<std::uint32_t>(entries[which].bytes.size()), entries[which].name);
        data += entries[which].bytes;
    }
    write_archive(folder, index, data);
}

std::string bytes_of(std::size_t which, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at) {
        bytes[at] = static_cast<char>((which * 31 + at * 7) % 251);
    }
    return bytes;
}

// count entries named "f/eNNNN", each of a few hundred bytes.
std::vector<entry> many(std::size_t count, const std::string &folder = "f/") {
    std::vector<entry> entries;
    for (std::size_t which = 1; which <= count; ++which) {
        char name[32];
        std::snprintf(name, sizeof name, "%se%04zu", folder.c_str(), which);
        entries.push_back({name, bytes_of(which, 100 + which % 300)});
    }
    return entries;
}

// folders folders of per_folder entries each, listed folder by folder, as
// archive_pack lists a tree: "under/dNN/eNNNN".
std::vector<entry> by_folder(std::size_t folders, std::size_t per_folder,
                             const std::string &under = "") {
    std::vector<entry> entries;
    for (std::size_t folder = 1; folder <= folders; ++folder) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02zu/", folder);
        for (const entry &one : many(per_folder, under + name)) {
            entries.push_back({one.name, bytes_of(entries.size(), one.bytes.size())});
        }
    }
    return entries;
}

struct outcome {
    tool_result result;
    std::map<std::string, std::string> tree;
};

using preparation = std::function<void(const std::string &run)>;

outcome run_prepared(const std::vector<entry> &entries, const preparation &prepare,
                     const std::vector<std::string> &arguments, bool plain) {
    scratch_folder folder;
    write_entries(folder, entries);
    if (prepare) {
        prepare(folder.path);
    }
    tool_run how;
    how.arguments = arguments;
    if (plain) {
        how.faults = NO_IO_URING;
    }
    outcome got{run_tool(folder, how), snapshot_tree(folder.path)};
    (void)umount2((folder.path + "/disk").c_str(), MNT_DETACH); // where a case mounted one
    return got;
}

// Runs both ways and expects one outcome; returns it.
outcome expect_same_as_plain(const std::vector<entry> &entries, const preparation &prepare = {},
                             const std::vector<std::string> &arguments = {}) {
    outcome ahead = run_prepared(entries, prepare, arguments, false);
    outcome plain = run_prepared(entries, prepare, arguments, true);
    EXPECT_EQ(ahead.result.output, plain.result.output);
    EXPECT_EQ(ahead.result.errors, plain.result.errors);
    EXPECT_EQ(ahead.result.status, plain.result.status);
    EXPECT_TRUE(ahead.tree == plain.tree) << "the trees differ";
    return ahead;
}

void make_file(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, bytes);
}

} // namespace

TEST(write_ahead, a_stop_at_entry_500_leaves_nothing_of_the_later_ones) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    struct stop {
        const char *name; // entry 500's
        const char *message;
    };
    for (const stop &one : {stop{"blocker/x", "error opening blocker/x\n"}, // its folder is a file
                            stop{"../up", "unsafe path ../up\n"},
                            stop{"soundgc.fat", "refusing to overwrite soundgc.fat\n"}}) {
        SCOPED_TRACE(one.name);
        std::vector<entry> entries = many(1000);
        entries[499].name = one.name;
        outcome got = expect_same_as_plain(entries, [](const std::string &run) {
            make_file(run + "/blocker", "a file, not a folder");
            make_file(run + "/f/e0700", "was here");
        });
        EXPECT_EQ(got.result.status, 1);
        EXPECT_NE(got.result.output.find(one.message), std::string::npos);
        EXPECT_EQ(got.tree.at("f/e0499"), entries[498].bytes);
        EXPECT_EQ(got.tree.at("f/e0700"), "was here");
        for (std::size_t which = 501; which <= 1000; ++which) {
            EXPECT_TRUE(which == 700 || got.tree.count(entries[which - 1].name) == 0) << which;
        }
    }
}

TEST(write_ahead, outcomes_are_the_plain_runs) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    struct named_case {
        const char *what;
        std::vector<entry> entries;
        preparation prepare;
        std::vector<std::string> arguments;
    };
    std::vector<entry> twice = many(40);
    twice[10].name = "f/same";
    twice[30].name = "f/same"; // the later one wins
    std::vector<entry> new_folder = many(300);
    new_folder[100].name = "g/first";
    new_folder[200].name = "g/second";
    std::vector<entry> folder_of_earlier = many(20);
    folder_of_earlier[5].name = "p/x";
    folder_of_earlier[10].name = "p"; // a folder by then: the run stops there
    std::vector<entry> through_a_link = many(20);
    through_a_link[3] = {"real/a", bytes_of(3, 70000)}; // too large to be written ahead
    through_a_link[9].name = "link/a";                  // the same file, written ahead before it
    std::vector<entry> deep = many(30, "a/b/");
    // A link f/l -> m that dangles for the plain run, which stops at it: m,
    // written ahead, must not make it lead anywhere.
    std::vector<entry> dangling = many(20);
    dangling[3].name = "f/l";
    dangling[9].name = "f/m";
    const preparation dangling_link = [](const std::string &run) {
        fs::create_directory(run + "/f");
        fs::create_symlink("m", run + "/f/l");
    };
    // Entries of 60 KB: a stretch ends when its span is full, then a stop.
    std::vector<entry> spans;
    for (std::size_t which = 0; which < 300; ++which) {
        spans.push_back(
            {(which % 2 == 0 ? "f/s" : "g/s") + std::to_string(which), bytes_of(which, 60000)});
    }
    spans[250].name = "../up";
    // A folder made by the plain way: its later files are written ahead then,
    // and those after a stop removed again.
    std::vector<entry> made_then_stop = many(300);
    for (std::size_t which = 100; which < 300; ++which) {
        made_then_stop[which].name = "g/x" + std::to_string(which);
    }
    made_then_stop[250].name = "../up";
    const preparation link = [](const std::string &run) {
        fs::create_directory(run + "/real");
        fs::create_directory_symlink("real", run + "/link");
    };
    const preparation some_there = [](const std::string &run) {
        make_file(run + "/f/e0003", "old");
        make_file(run + "/f/e0017", "old");
    };
    const preparation archive_below = [](const std::string &run) {
        fs::create_directory(run + "/f");
        fs::create_hard_link(run + "/soundgc.fat", run + "/f/e0012");
    };
    // Folders made ahead: a stop inside one, at the first entry of one (which
    // then makes none), a name that is a folder made ahead, a file named as a
    // later folder, and a link that dangles until a folder is made ahead.
    std::vector<entry> stop_inside = by_folder(8, 60);
    stop_inside[4 * 60 + 30].name = "../up";
    std::vector<entry> stop_first = by_folder(8, 60);
    stop_first[4 * 60].name = "../up";
    std::vector<entry> named_as_made = by_folder(8, 60);
    named_as_made[3 * 60 + 10].name = "d03";
    std::vector<entry> file_then_folder = by_folder(8, 60);
    file_then_folder[3 * 60 + 10].name = "d06";
    std::vector<entry> into_made = by_folder(8, 60);
    into_made[2 * 60 + 5].name = "link/e";
    into_made[2 * 60 + 6].name = "link/new/e";
    const preparation link_to_later = [](const std::string &run) {
        fs::create_directory_symlink("d06", run + "/link");
    };
    const preparation some_in_folders = [](const std::string &run) {
        make_file(run + "/d02/e0003", "old");
        make_file(run + "/out/d05/e0017", "old");
        make_file(run + "/d07", "a file, not a folder");
    };
    const named_case cases[] = {
        {"folders made ahead", by_folder(20, 150), {}, {}},
        {"options: folders made ahead", by_folder(20, 150, "a/"), {}, {"-q"}},
        {"a stop inside a folder made ahead", stop_inside, {}, {}},
        {"a stop at the first entry of a folder", stop_first, {}, {}},
        {"options: an unsafe name among folders made ahead", stop_inside, {}, {"-q", "-C", "out"}},
        {"a name that is a folder made ahead", named_as_made, {}, {}},
        {"options: a name that is a folder made ahead", named_as_made, {}, {"-q"}},
        {"a file named as a later folder", file_then_folder, {}, {}},
        {"options: a file named as a later folder", file_then_folder, {}, {"-q", "-C", "out"}},
        {"a link that dangles until a folder is made ahead", into_made, link_to_later, {}},
        {"options: a link that dangles until a folder is made ahead",
         into_made,
         link_to_later,
         {"-q"}},
        {"folders and files that stood there", by_folder(8, 60), some_in_folders, {}},
        {"options: folders and files that stood there, kept",
         by_folder(8, 60),
         some_in_folders,
         {"-q", "-k", "-C", "out"}},
        {"a name twice", twice, {}, {}},
        {"a missing folder inside a stretch", new_folder, {}, {}},
        {"a name that is a folder of an earlier one", folder_of_earlier, {}, {}},
        {"two spellings of one file", through_a_link, link, {}},
        {"files that stood there", many(20), some_there, {}},
        {"an entry that leads to the index", many(20), archive_below, {}},
        {"a folder two deep, made by the plain way", deep, {}, {}},
        {"stretches ended by their span, then a stop", spans, {}, {}},
        {"a folder made, its files written ahead, then a stop", made_then_stop, {}, {}},
        {"options: a folder made, its files written ahead, then a stop",
         made_then_stop,
         {},
         {"-q", "-C", "out"}},
        {"options: under another folder", new_folder, {}, {"-q", "-C", "out/deep"}},
        {"options: a name twice", twice, {}, {"-C", "out"}},
        {"options: files that stood there, kept", many(20), some_there, {"-k"}},
        {"options: a folder of an earlier name", folder_of_earlier, {}, {"-q"}},
        {"options: two spellings of one file", through_a_link, link, {"-q"}},
        {"a link that dangles until a later entry is written", dangling, dangling_link, {}},
        {"options: a link that dangles until a later entry is written",
         dangling,
         dangling_link,
         {"-q"}},
    };
    for (const named_case &one : cases) {
        SCOPED_TRACE(one.what);
        expect_same_as_plain(one.entries, one.prepare, one.arguments);
    }
}

// A disk that fills inside a stretch: the entry the plain run stops at is
// the one that stops this run, whatever room later ones took first. The
// first entry is too large to be written ahead: the later ones take the
// room it needs before its turn.
TEST(write_ahead, a_full_disk_stops_where_the_plain_run_stops) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    // In one folder, or in a folder each: the folders made ahead take room
    // and inodes too.
    std::vector<entry> in_one = {{"disk/e0", bytes_of(0, 70000)}};
    std::vector<entry> in_many = in_one;
    for (std::size_t which = 1; which < 60; ++which) {
        in_one.push_back({"disk/e" + std::to_string(which), bytes_of(which, 4096)});
        in_many.push_back({"disk/d" + std::to_string(which / 4) + "/e" + std::to_string(which),
                           bytes_of(which, 4096)});
    }
    // Out of room, or out of inodes: the entries made ahead may take the last
    // ones before the plain way comes to the first entry.
    for (const auto &[limit_text, entries] :
         {std::pair{"size=256k", in_one}, std::pair{"size=4m,nr_inodes=24", in_one},
          std::pair{"size=256k", in_many}, std::pair{"size=4m,nr_inodes=24", in_many}}) {
        // A lambda cannot capture a structured binding before C++20.
        const char *const limit = limit_text;
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"-q"},
              std::vector<std::string>{"-q", "-k"}}) {
            SCOPED_TRACE(limit);
            bool skipped = false;
            const preparation small_disk = [&skipped, limit](const std::string &run) {
                fs::create_directory(run + "/disk");
                skipped = mount("tmpfs", (run + "/disk").c_str(), "tmpfs", 0, limit) != 0;
            };
            outcome ahead = run_prepared(entries, small_disk, arguments, false);
            if (skipped) {
                GTEST_SKIP() << "cannot mount a small tmpfs here";
            }
            outcome plain = run_prepared(entries, small_disk, arguments, true);
            EXPECT_EQ(ahead.result.output, plain.result.output);
            EXPECT_EQ(ahead.result.errors, plain.result.errors);
            EXPECT_EQ(ahead.result.status, 1);
            EXPECT_EQ(ahead.tree.at("disk/e0"), entries[0].bytes);
            EXPECT_TRUE(ahead.tree == plain.tree);
        }
    }
}

// Interrupted: the folder holds what the plain run had written by some
// entry (the last of which may be cut short), and at most a stretch's new
// files past it.
TEST(write_ahead, an_interrupt_leaves_a_plain_prefix_and_at_most_a_stretch) {
    constexpr std::size_t STRETCH_MOST = 2048; // entries written ahead at once, at the most
    for (int signal_number : {SIGINT, SIGKILL}) {
        for (int after_ms : {20, 60}) {
            for (bool folders : {false, true}) {
                SCOPED_TRACE(std::to_string(signal_number) + " after " + std::to_string(after_ms) +
                             (folders ? " in 90 folders" : " in one"));
                scratch_folder folder;
                std::vector<entry> entries = folders ? by_folder(90, 100) : many(9000);
                write_entries(folder, entries);
                tool_run how;
                how.interrupt = signal_number;
                how.interrupt_after_ms = after_ms;
                run_tool(folder, how);
                std::map<std::string, std::string> tree = snapshot_tree(folder.path);
                std::size_t whole = 0;
                while (whole < entries.size() && tree.count(entries[whole].name) != 0 &&
                       tree.at(entries[whole].name) == entries[whole].bytes) {
                    whole += 1;
                }
                for (std::size_t which = whole + 1; which < entries.size(); ++which) {
                    EXPECT_TRUE(which < whole + 1 + STRETCH_MOST ||
                                tree.count(entries[which].name) == 0)
                        << entries[which].name << " past " << whole;
                }
                // Every folder is one of an entry up to a stretch past the prefix.
                std::size_t reach = std::min(entries.size(), whole + 1 + STRETCH_MOST);
                std::set<std::string> reached;
                for (std::size_t which = 0; which < reach; ++which) {
                    reached.insert(fs::path(entries[which].name).parent_path().string());
                }
                for (const auto &[name, bytes] : tree) {
                    EXPECT_TRUE(bytes != DIRECTORY || reached.count(name) != 0) << name;
                }
            }
        }
    }
}
