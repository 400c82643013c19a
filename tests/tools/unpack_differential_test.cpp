// archive_unpack against its plain run, on random archives, and stopped by
// signals: each random archive (names of every form, folder-ordered or
// shuffled) is unpacked with io_uring allowed and with it refused, which
// must give the same listing, messages, status and tree; and a run stopped
// by SIGINT, SIGTERM or SIGHUP leaves no file of an entry it had not
// finished, one stopped by SIGKILL only files that -t -C finds short.
// ARCHIVE_TEST_SEEDS runs more seeds than CI's few (see test_seeds.h).
#include "test_seeds.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

struct entry {
    std::string name;
    std::string bytes;
    bool past_the_data = false; // its range lies past the data file's end
};

void write_entries(const scratch_folder &folder, const std::vector<entry> &entries) {
    std::string index;
    std::string data;
    for (std::size_t which = 0; which < entries.size(); ++which) {
        const entry &one = entries[which];
        auto start = static_cast<std::uint32_t>(data.size() + (one.past_the_data ? 1000000 : 0));
        index += record_bytes(static_cast<std::uint32_t>(which + 1), start,
                              static_cast<std::uint32_t>(one.bytes.size()), one.name);
        data += one.past_the_data ? std::string() : one.bytes;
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

// A random name: a few folders' names of a small set, so that names meet
// (the same, or one another's folders), in every form a name may take.
std::string random_name(std::mt19937 &random, const std::vector<entry> &earlier) {
    static const char *const PARTS[] = {"a", "b", "c", "d", "\xff\xfe", "\xc3\xa9t\xc3\xa9"};
    auto chance = [&random](unsigned in) { return random() % in == 0; };
    if (!earlier.empty() && chance(6)) {
        const std::string &other = earlier[random() % earlier.size()].name;
        std::size_t slash = other.rfind('/', other.size() > 1 ? other.size() - 2 : 0);
        return chance(2) || slash == std::string::npos ? other : other.substr(0, slash);
    }
    std::string name;
    for (std::size_t parts = 1 + random() % 3; parts > 0; --parts) {
        name += (name.empty() ? "" : "/") + std::string(PARTS[random() % 6]);
    }
    const char *const FORMS[] = {"./", "/", "//", "/./", "/../", "", "."};
    switch (random() % 16) {
    case 0:
        return FORMS[0] + name; // "./a"
    case 1:
        return name + FORMS[1]; // "a/"
    case 2:
        return name.insert(name.find('/') == std::string::npos ? 0 : name.find('/'),
                           FORMS[2 + random() % 3]); // "a//b", "a/./b", "a/../b"
    case 3:
        return chance(4) ? FORMS[5] : FORMS[1] + name; // "" or "/a"
    case 4:
        return name + "/" + FORMS[6]; // "a/."
    default:
        return name;
    }
}

std::vector<entry> random_entries(std::mt19937 &random) {
    std::size_t count = random() % 20 == 0 ? 2100 + random() % 900 : 1 + random() % 40;
    std::vector<entry> entries;
    for (std::size_t which = 0; which < count; ++which) {
        std::size_t size = random() % 20 == 0 ? 70000 : random() % 300; // 70000: the plain way
        entry one{random_name(random, entries), bytes_of(which, size)};
        one.past_the_data = random() % 30 == 0;
        entries.push_back(one);
    }
    if (random() % 2 == 0) { // folder-ordered, as archive_pack lists a tree
        std::stable_sort(entries.begin(), entries.end(), [](const entry &one, const entry &other) {
            return one.name < other.name;
        });
    }
    return entries;
}

// What may stand in the run folder before: a file, a folder, a link.
void prepare_randomly(std::mt19937 &random, const std::string &run, const std::string &under) {
    std::string base = run + "/" + under;
    fs::create_directories(base);
    switch (random() % 6) {
    case 0:
        write_file(base + "/a", "old");
        break;
    case 1:
        fs::create_directories(base + "/b/a");
        break;
    case 2:
        fs::create_symlink("c", base + "/d"); // dangling until c is made
        break;
    default:
        break;
    }
}

const std::vector<std::vector<std::string>> ARGUMENT_CHOICES = {
    {}, {"-q"}, {"-q", "-C", "out"}, {"-C", "out"}, {"-k", "-q", "-C", "out"}, {"-q", "a"}};

struct outcome {
    tool_result result;
    std::map<std::string, std::string> tree;
};

outcome run_once(std::uint32_t seed, bool plain) {
    std::mt19937 random(seed);
    std::vector<entry> entries = random_entries(random);
    const std::vector<std::string> &arguments =
        ARGUMENT_CHOICES[random() % ARGUMENT_CHOICES.size()];
    scratch_folder folder;
    write_entries(folder, entries);
    bool under_out = arguments.size() > 2 && arguments[arguments.size() - 2] == "-C";
    prepare_randomly(random, folder.path, under_out ? "out" : ".");
    tool_run how;
    how.arguments = arguments;
    if (plain) {
        how.faults = NO_IO_URING;
    }
    return {run_tool(folder, how), snapshot_tree(folder.path)};
}

} // namespace

TEST(unpack_differential, random_archives_unpack_as_the_plain_run) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    for (std::uint32_t seed : test_seeds(40)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        outcome ahead = run_once(seed, false);
        outcome plain = run_once(seed, true);
        EXPECT_EQ(ahead.result.output, plain.result.output);
        EXPECT_EQ(ahead.result.errors, plain.result.errors);
        EXPECT_EQ(ahead.result.status, plain.result.status);
        EXPECT_TRUE(ahead.tree == plain.tree) << "the trees differ";
        if (HasFailure()) {
            break; // one seed to replay, with ARCHIVE_TEST_FIRST_SEED
        }
    }
}

// A name that ends in a separator names a folder: the option mode made it
// ahead, where the plain run fails the entry on it (EISDIR), and the next
// entry of that name then found a folder.
TEST(unpack_differential, a_name_ending_in_a_separator_has_no_folder_made_ahead) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    const std::vector<std::vector<std::string>> NAME_LISTS = {{"a/", "a", "a/c"},
                                                              {"x/a/", "x/a", "x/b"},
                                                              {"./a/", "a", "e"},
                                                              {"a//", "a"},
                                                              {"a/b/", "a/b", "a/c"}};
    for (const std::vector<std::string> &names : NAME_LISTS) {
        SCOPED_TRACE(names[0]);
        std::map<std::string, std::string> trees[2];
        std::string errors[2];
        for (bool plain : {false, true}) {
            scratch_folder folder;
            std::vector<entry> entries;
            for (const std::string &name : names) {
                entries.push_back({name, bytes_of(entries.size(), 10)});
            }
            write_entries(folder, entries);
            tool_run how;
            how.arguments = {"-q", "-C", "out"};
            how.faults = plain ? NO_IO_URING : "";
            errors[plain] = run_tool(folder, how).errors;
            trees[plain] = snapshot_tree(folder.path);
        }
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_TRUE(trees[0] == trees[1]) << "the trees differ";
    }
}

namespace {

// Entries in folders of 100, with large ones among them that are copied the
// plain way and take a while.
std::vector<entry> entries_to_interrupt(std::size_t count, std::size_t large_every,
                                        std::size_t large_size) {
    std::vector<entry> entries;
    for (std::size_t which = 0; which < count; ++which) {
        bool large = large_every > 0 && which % large_every == large_every / 2;
        std::string name =
            "d" + std::to_string(which / 100) + (large ? "/large" : "/e") + std::to_string(which);
        entries.push_back({name, bytes_of(which, large ? large_size : 50 + which % 400)});
    }
    return entries;
}

// The folder entries went under, for a run with these arguments.
std::string unpacked_folder(const scratch_folder &folder, bool option_mode) {
    return option_mode ? folder.path + "/out" : folder.path;
}

// How many entries from the first are there whole; every name is unique.
std::size_t whole_prefix(const std::vector<entry> &entries,
                         const std::map<std::string, std::string> &tree) {
    std::size_t whole = 0;
    while (whole < entries.size() && tree.count(entries[whole].name) != 0 &&
           tree.at(entries[whole].name) == entries[whole].bytes) {
        whole += 1;
    }
    return whole;
}

// The files of entries past the whole prefix, and the folders beyond those of
// the entries up to the one after it, which the run may have made its folder
// for: after SIGINT, SIGTERM or SIGHUP, none.
std::vector<std::string> left_past_prefix(const std::vector<entry> &entries,
                                          const std::map<std::string, std::string> &tree) {
    std::size_t whole = whole_prefix(entries, tree);
    std::set<std::string> folders;
    for (std::size_t which = 0; which < entries.size() && which <= whole; ++which) {
        folders.insert(fs::path(entries[which].name).parent_path().string());
    }
    std::set<std::string> named;
    std::set<std::string> in_prefix;
    for (std::size_t which = 0; which < entries.size(); ++which) {
        (which < whole ? in_prefix : named).insert(entries[which].name);
    }
    std::vector<std::string> left;
    for (const auto &[name, bytes] : tree) {
        bool beyond = bytes == DIRECTORY ? folders.count(name) == 0 : named.count(name) != 0;
        if (beyond && in_prefix.count(name) == 0) {
            left.push_back(name);
        }
    }
    return left;
}

// The files of the entries whose bytes are not their entry's size, by name.
std::set<std::string> short_files(const std::vector<entry> &entries,
                                  const std::map<std::string, std::string> &tree) {
    std::set<std::string> found;
    for (const entry &one : entries) {
        auto file = tree.find(one.name);
        if (file != tree.end() && file->second.size() != one.bytes.size()) {
            found.insert(one.name);
        }
    }
    return found;
}

// What archive_unpack -t -C names as not whole, by entry name.
std::set<std::string> found_by_check(const scratch_folder &folder, bool option_mode, int &status) {
    tool_run how;
    how.arguments = {"-t", "-C", option_mode ? "out" : "."};
    tool_result checked = run_tool(folder, how);
    status = checked.status;
    std::set<std::string> found;
    std::string prefix = std::string("archive_unpack: ") + (option_mode ? "out/" : "");
    for (std::size_t at = 0; at < checked.errors.size();) {
        std::size_t end = checked.errors.find('\n', at);
        std::string line = checked.errors.substr(at, end - at);
        std::size_t colon = line.find(": holds ");
        if (line.compare(0, prefix.size(), prefix) == 0 && colon != std::string::npos) {
            found.insert(line.substr(prefix.size(), colon - prefix.size()));
        }
        at = end == std::string::npos ? checked.errors.size() : end + 1;
    }
    return found;
}

// Checks what an interrupted run left: after SIGKILL, the files -t -C finds
// are those not whole; after the others, nothing past the whole prefix.
void expect_left_as_promised(const scratch_folder &folder, const std::vector<entry> &entries,
                             bool option_mode, int interrupt) {
    if (!fs::exists(unpacked_folder(folder, option_mode))) {
        return; // stopped before -C's folder was made: nothing was written
    }
    std::map<std::string, std::string> tree = snapshot_tree(unpacked_folder(folder, option_mode));
    int status = 0;
    std::set<std::string> found = found_by_check(folder, option_mode, status);
    std::set<std::string> cut = short_files(entries, tree);
    EXPECT_EQ(found, cut);
    EXPECT_EQ(status, cut.empty() ? 0 : 1);
    if (interrupt != SIGKILL) {
        EXPECT_EQ(left_past_prefix(entries, tree), std::vector<std::string>{});
        EXPECT_EQ(cut, std::set<std::string>{});
    }
}

struct interrupt_case {
    int interrupt;
    bool option_mode;
    bool plain;
};

void PrintTo(const interrupt_case &tested, std::ostream *out) {
    *out << strsignal(tested.interrupt) << (tested.option_mode ? " -q -C out" : " no options")
         << (tested.plain ? " plain" : "");
}

std::vector<interrupt_case> interrupt_cases() {
    std::vector<interrupt_case> cases;
    for (int interrupt : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        for (bool option_mode : {false, true}) {
            for (bool plain : {false, true}) {
                cases.push_back({interrupt, option_mode, plain});
            }
        }
    }
    return cases;
}

class interrupted_unpack : public testing::TestWithParam<interrupt_case> {};

tool_run interrupted_run(const interrupt_case &tested) {
    tool_run how;
    if (tested.option_mode) {
        how.arguments = {"-q", "-C", "out"};
    }
    if (tested.plain) {
        how.faults = NO_IO_URING;
    }
    return how;
}

} // namespace

// The signal comes as the run opens the large entry of 2,500: before it,
// files were written ahead up to the stretch's end, and the large one is
// open, empty. The run left both under their names.
TEST_P(interrupted_unpack, at_an_entrys_open_leaves_no_file_of_an_unfinished_entry) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to send the signal at an open";
    }
    const interrupt_case &tested = GetParam();
    std::vector<entry> entries = entries_to_interrupt(2500, 0, 0);
    entries[1200] = {"d12/large", bytes_of(1200, 3000000)};
    scratch_folder folder;
    write_entries(folder, entries);
    tool_run how = interrupted_run(tested);
    const char *names[] = {"", "SIGHUP", "SIGINT", "", "", "", "", "", "", "SIGKILL"};
    std::string signal_name = tested.interrupt == SIGTERM ? "SIGTERM" : names[tested.interrupt];
    how.faults += (how.faults.empty() ? "" : ";") + std::string("openat:large=") + signal_name;
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.status, 128 + tested.interrupt) << result.errors;
    std::map<std::string, std::string> tree =
        snapshot_tree(unpacked_folder(folder, tested.option_mode));
    EXPECT_EQ(whole_prefix(entries, tree), 1200U);
    expect_left_as_promised(folder, entries, tested.option_mode, tested.interrupt);
    if (tested.interrupt == SIGKILL) {
        EXPECT_EQ(short_files(entries, tree), std::set<std::string>{"d12/large"});
    }
}

// A link at the large entry's path: the file it leads to is what the run
// was copying into, and what the interrupt removes; the link stays.
TEST(interrupted_unpack, through_a_link_removes_the_file_it_led_to) {
    if (!CAN_INJECT_FAULTS || !TOOLS_USE_LINUX_CALLS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to send the signal at an open; and Linux, "
                     << "which names the file a descriptor is open on";
    }
    std::vector<entry> entries = entries_to_interrupt(30, 0, 0);
    entries[12] = {"d0/large", bytes_of(12, 3000000)};
    scratch_folder folder;
    write_entries(folder, entries);
    fs::create_directory(folder.path + "/d0");
    write_file(folder.outer + "/target", "old bytes");
    fs::create_symlink("../../target", folder.path + "/d0/large");
    tool_run how;
    how.faults = "open:large=SIGINT"; // an existing file is opened so
    EXPECT_EQ(run_tool(folder, how).status, 128 + SIGINT);
    EXPECT_FALSE(fs::exists(folder.outer + "/target"));
    EXPECT_TRUE(fs::is_symlink(folder.path + "/d0/large"));
}

// Signals at moments the seed picks, over a run of small entries and large
// ones: whatever the moment, what is left is as promised.
TEST_P(interrupted_unpack, at_random_moments_leaves_what_is_promised) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "these are POSIX signals; Windows' console events cannot be sent to a "
                        "process under Wine from here";
    }
    const interrupt_case &tested = GetParam();
    if (tested.plain && !CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to find no io_uring";
    }
    std::vector<entry> entries = entries_to_interrupt(5000, 1500, 6000000);
    double seconds = 0;
    {
        scratch_folder reference;
        write_entries(reference, entries);
        auto started = std::chrono::steady_clock::now();
        tool_result done = run_tool(reference, interrupted_run(tested));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(done.status, 0) << done.errors;
    }
    for (std::uint32_t seed : test_seeds(2)) {
        std::mt19937 random(seed * 4 + static_cast<std::uint32_t>(tested.interrupt));
        int after_ms = static_cast<int>(seconds * static_cast<double>(random() % 1000));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", after " + std::to_string(after_ms) +
                     " ms of " + std::to_string(seconds * 1000));
        scratch_folder folder;
        write_entries(folder, entries);
        tool_run how = interrupted_run(tested);
        how.interrupt = tested.interrupt;
        how.interrupt_after_ms = after_ms;
        tool_result result = run_tool(folder, how);
        EXPECT_TRUE(result.status == 0 || result.status == 128 + tested.interrupt)
            << result.status << " " << result.errors;
        expect_left_as_promised(folder, entries, tested.option_mode, tested.interrupt);
        if (HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted_unpack, testing::ValuesIn(interrupt_cases()));

// A listing into a pipe nobody reads fails, and the run goes on to the end:
// every entry is there whole.
TEST(interrupted_unpack, a_broken_pipe_leaves_every_entry_whole) {
    std::vector<entry> entries = entries_to_interrupt(3000, 1000, 2000000);
    for (bool option_mode : {false, true}) {
        scratch_folder folder;
        write_entries(folder, entries);
        tool_run how;
        how.output_to_closed_pipe = true;
        if (option_mode) {
            how.arguments = {"-C", "out"};
        }
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.status, 1);
        std::map<std::string, std::string> tree =
            snapshot_tree(unpacked_folder(folder, option_mode));
        EXPECT_EQ(whole_prefix(entries, tree), entries.size());
    }
}

// -t -C DIR: the unpacked files whose size is not their entry's are named;
// of two entries of one file the later one's size counts; a missing file and
// a folder at a name are not looked at.
TEST(unpacked_sizes, t_with_C_names_the_files_not_whole) {
    struct size_case {
        const char *what;
        std::vector<entry> entries;
        std::map<std::string, std::string> files; // under out, before the check
        std::string errors;
        int status;
    };
    const std::vector<size_case> CASES = {
        {"whole", {{"a", "12345"}, {"f/b", "xy"}}, {{"a", "12345"}, {"f/b", "xy"}}, "", 0},
        {"short and long",
         {{"a", "12345"}, {"f/b", "xy"}, {"c", ""}},
         {{"a", "12"}, {"f/b", "xyz"}, {"c", ""}},
         "archive_unpack: out/a: holds 2 bytes, its entry 5: not unpacked whole (a run that was "
         "stopped?)\narchive_unpack: out/f/b: holds 3 bytes, its entry 2: not unpacked whole (a "
         "run that was stopped?)\n",
         1},
        {"the later of one name",
         {{"a", "12345"}, {"./a", "12"}},
         {{"a", "12"}},
         "archive_unpack: id 2 (./a): warning: the same name as id 1 (a), which it "
         "replaces when unpacking\n",
         0},
        {"missing, and a folder", {{"a", "1"}, {"f", "2"}}, {{"f/x", ""}}, "", 0},
        {"no folder", {{"a", "1"}}, {}, "archive_unpack: out: No such file or directory\n", 1},
    };
    for (const size_case &tested : CASES) {
        SCOPED_TRACE(tested.what);
        scratch_folder folder;
        write_entries(folder, tested.entries);
        if (!tested.files.empty()) {
            fs::create_directory(folder.path + "/out");
        }
        for (const auto &[name, bytes] : tested.files) {
            fs::create_directories(fs::path(folder.path + "/out/" + name).parent_path());
            write_file(folder.path + "/out/" + name, bytes);
        }
        tool_run how;
        how.arguments = {"-t", "-C", "out"};
        tool_result result = run_tool(folder, how);
        EXPECT_EQ(result.errors, tested.errors);
        EXPECT_EQ(result.status, tested.status);
    }
}

// -t -C DIR over an index that changes once the test has read it: main read
// names of the changed index, reported a file cut short as "out/" and
// passed over the rest without a word.
TEST(unpacked_sizes, an_index_changed_during_the_check_is_said_alone) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION << ", to change the index during the run";
    }
    std::vector<entry> entries;
    for (int which = 0; which < 4000; ++which) {
        entries.push_back({"folder/entry_" + std::to_string(which), "xy"});
    }
    scratch_folder folder;
    write_entries(folder, entries);
    fs::create_directories(folder.path + "/out/folder");
    for (const char *cut : {"entry_1", "entry_3999"}) {
        write_file(folder.path + "/out/folder/" + cut, "x"); // as a kill leaves it
    }
    tool_run how;
    how.arguments = {"-t", "-q", "-C", "out"};
    how.faults = "stat:out=CUT"; // the index is cut to half once DIR is looked at
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.errors,
              "archive_unpack: soundgc.fat changed while it was tested: test it again\n");
    EXPECT_EQ(result.status, 1);
}
