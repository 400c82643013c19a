// Times archive_unpack against its peers on generated workloads and prints a
// table of medians and ratios; then archive_pack, creating an archive from
// each tree (small, fixed, large, mixed) and updating the mixed one with one
// file changed, against minimal packers and tar -cf; archive_unpack -t
// against reading the data file, and one entry picked against the whole
// run, on the small and the mixed ones; and creating from the
// fixed tree (all files of one size) against creating from the small one
// (files of many sizes), where the search for identical files must cost as
// much. The patterns workload lists an index of 200,000 names with 10,000
// names, '?' patterns or other patterns at once, against the names.
//
//   run_benchmark [--runs N] [--scale S] [--work FOLDER] [--no-instructions]
//                 [--no-populate] [--no-pack | --pack-only] [--layout OFFSETS]
//                 [--pause SECONDS] [WORKLOAD...]
//
// The contenders run interleaved, in a new order each round, after one warm-up
// round that is not counted, each into an empty folder with standard output to
// a file. The warm-up round of an unpacking workload starts after a pause
// (--pause, 20 seconds unless told, 0 for none), archive_unpack first: its
// figures are printed apart, as the first run after a pause, since a run that
// follows a quiet spell has been seen to copy several times slower than the
// warm ones. Right before each timed run, twice the memory the run will fill is
// populated and given back (see populate_memory.h); --no-populate leaves that
// out. Every run's tree and listing are compared with a reference before any
// figure is kept. The ratio to each contender is the median of the ratios of
// the same round. System calls are counted with strace and user-space
// instructions with callgrind, when those are installed.
#include "peak_memory.h"
#include "populate_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct contender {
    std::string label;
    std::vector<std::string> command;
    bool lists;    // prints the listing, which must match the reference
    bool from_tar; // unpacks the tar, so it gets no archive files
    bool count_instructions;
    fs::path pair_first = {}; // a pair copied into the folder before each run, untimed
    fs::path folder = {};     // where the pack side runs it, when not the tree's folder
};

struct options {
    int runs = 7;
    std::string scale = "1";
    fs::path work = "bench-work";
    bool instructions = true;
    bool populate = true;
    bool pack = true;
    bool pack_only = false;
    int pause_seconds = 20;
    std::vector<std::string> large_layouts; // empty: all of LARGE_LAYOUTS
    std::vector<std::string> workloads;
};

// The large workload is run with each of these layouts: the offsets within a
// page at which its four entries start. They spread over the page, its start
// and its end among them, where the copy's placement in its buffer matters most.
const char *const LARGE_LAYOUTS[] = {"238,555,38,24", "642,32,442,872", "4095,4064,1,2048",
                                     "3000,1000,3968,16"};

struct figures {
    std::vector<double> seconds;
    long peak_rss_kib = 0;
    std::optional<double> calls_per_entry;
    std::optional<double> instructions_per_entry;
};

[[noreturn]] void fail(const std::string &why) {
    throw std::runtime_error(why);
}

bool on_path(const char *program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Starts command in folder with standard output and standard error to files.
// A traced child stops once it has started the program.
pid_t start_in(const fs::path &folder, const std::vector<std::string> &command,
               const fs::path &output, const fs::path &errors, bool traced) {
    std::vector<char *> arguments;
    for (const std::string &argument : command) {
        arguments.push_back(const_cast<char *>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        fail("cannot fork");
    }
    if (child == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        if (traced) {
            trace_me();
        }
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    return child;
}

void check_exit(int status, const std::vector<std::string> &command, const fs::path &folder,
                const fs::path &errors) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(command[0] + " failed in " + folder.string() + "; see " + errors.string());
    }
}

// Runs command in folder and returns how many seconds it took.
double run_in(const fs::path &folder, const std::vector<std::string> &command,
              const fs::path &output, const fs::path &errors) {
    auto started = std::chrono::steady_clock::now();
    pid_t child = start_in(folder, command, output, errors, false);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        fail("cannot wait for " + command[0]);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    check_exit(status, command, folder, errors);
    return seconds;
}

// Runs command in folder and returns its peak resident size in KiB, or 0 when
// it cannot be known.
long peak_rss_in(const fs::path &folder, const std::vector<std::string> &command,
                 const fs::path &output, const fs::path &errors) {
    pid_t child = start_in(folder, command, output, errors, true);
    long peak = 0;
    int status = wait_recording_peak(child, peak);
    check_exit(status, command, folder, errors);
    return peak;
}

std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Reads as much of count as the file still has; false on a read error.
bool read_up_to(int file, char *bytes, std::size_t count, std::size_t &got) {
    got = 0;
    while (got < count) {
        ssize_t now = read(file, bytes + got, count - got);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            return now == 0;
        }
        got += static_cast<std::size_t>(now);
    }
    return true;
}

bool same_contents(const fs::path &one, const fs::path &other) {
    static char left[1U << 20U];
    static char right[1U << 20U];
    int a = open(one.c_str(), O_RDONLY | O_CLOEXEC);
    int b = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = a >= 0 && b >= 0;
    while (same) {
        std::size_t got_left = 0;
        std::size_t got_right = 0;
        same = read_up_to(a, left, sizeof left, got_left) &&
               read_up_to(b, right, sizeof right, got_right) && got_left == got_right &&
               std::memcmp(left, right, got_left) == 0;
        if (got_left < sizeof left) {
            break;
        }
    }
    // Read-only: nothing to lose on close.
    if (a >= 0) {
        (void)close(a);
    }
    if (b >= 0) {
        (void)close(b);
    }
    return same;
}

bool is_archive_file(const fs::path &relative) {
    return relative == "soundgc.fat" || relative == "soundgc.big";
}

// Every file and folder under root but the archive itself, by relative path.
std::map<std::string, fs::file_type> tree_of(const fs::path &root) {
    std::map<std::string, fs::file_type> tree;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        fs::path relative = entry.path().lexically_relative(root);
        if (!is_archive_file(relative)) {
            tree[relative.string()] = entry.symlink_status().type();
        }
    }
    return tree;
}

void check_same_tree(const fs::path &reference, const fs::path &produced,
                     const std::string &label) {
    std::map<std::string, fs::file_type> expected = tree_of(reference);
    if (tree_of(produced) != expected) {
        fail(label + " produced another set of files than the reference");
    }
    for (const auto &[relative, type] : expected) {
        if (type == fs::file_type::regular &&
            !same_contents(reference / relative, produced / relative)) {
            fail(label + " wrote other bytes into " + relative);
        }
    }
}

void fresh_folder(const fs::path &folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void prepare_run_folder(const fs::path &folder, const fs::path &archive, bool from_tar) {
    fresh_folder(folder);
    if (!from_tar) {
        fs::create_hard_link(archive / "soundgc.fat", folder / "soundgc.fat");
        fs::create_hard_link(archive / "soundgc.big", folder / "soundgc.big");
    }
    sync(); // the previous run's writeback must not land in this run's time
}

std::size_t count_entries(const fs::path &listing) {
    std::string text = read_all(listing);
    std::size_t entries = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" \t start: ") != std::string::npos) {
            ++entries;
        }
    }
    return entries;
}

// The "total" line of strace -c: the number of calls is its fourth field.
std::optional<double> count_calls(const fs::path &folder, const fs::path &archive,
                                  const contender &who, const fs::path &scratch) {
    prepare_run_folder(folder, archive, who.from_tar);
    fs::path report = scratch / "strace.txt";
    std::vector<std::string> command = {"strace", "-f", "-c", "-o", report.string()};
    command.insert(command.end(), who.command.begin(), who.command.end());
    run_in(folder, command, scratch / "listing.txt", scratch / "stderr.txt");
    std::istringstream lines(read_all(report));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (!words.empty() && words.back() == "total" && words.size() >= 5) {
            return std::stod(words[3]);
        }
    }
    return std::nullopt;
}

// callgrind prints "Collected : N" on standard error for the instructions run.
std::optional<double> count_instructions(const fs::path &folder, const fs::path &archive,
                                         const contender &who, const fs::path &scratch) {
    prepare_run_folder(folder, archive, who.from_tar);
    std::vector<std::string> command = {"valgrind", "--tool=callgrind",
                                        "--callgrind-out-file=/dev/null"};
    command.insert(command.end(), who.command.begin(), who.command.end());
    run_in(folder, command, scratch / "listing.txt", scratch / "stderr.txt");
    std::istringstream lines(read_all(scratch / "stderr.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find("Collected : ");
        if (at != std::string::npos) {
            return std::stod(line.substr(at + 12));
        }
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string per_entry(const std::optional<double> &total, std::size_t entries, int precision) {
    if (!total) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", precision, *total / static_cast<double>(entries));
    return text;
}

// The pack side, on the tree the unpack side left in reference: a timed run
// of each contender in folder, writing into out, which is emptied first.
std::vector<std::vector<double>> time_pack_rounds(const std::vector<contender> &contenders,
                                                  const fs::path &folder, const fs::path &out,
                                                  const options &chosen, std::uintmax_t bytes,
                                                  const fs::path &scratch) {
    std::vector<std::vector<double>> seconds(contenders.size());
    for (int round = 0; round <= chosen.runs; ++round) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            std::size_t which = (turn + static_cast<std::size_t>(round)) % contenders.size();
            fresh_folder(out);
            const fs::path &pair = contenders[which].pair_first;
            for (const char *name : {"soundgc.fat", "soundgc.big"}) {
                if (!pair.empty()) {
                    fs::copy_file(pair / name, folder / name, fs::copy_options::overwrite_existing);
                }
            }
            sync(); // the previous run's writeback must not land in this run's time
            if (chosen.populate) {
                populate_free_memory(static_cast<std::size_t>(2 * bytes));
            }
            const fs::path &in =
                contenders[which].folder.empty() ? folder : contenders[which].folder;
            double took = run_in(in, contenders[which].command, scratch / "pack-output.txt",
                                 scratch / "pack-errors.txt");
            if (round > 0) {
                seconds[which].push_back(took);
            }
        }
    }
    return seconds;
}

// Checks that the pair archive_pack wrote into out unpacks to tree.
void check_pair_unpacks_to(const fs::path &out, const fs::path &tree, const fs::path &scratch,
                           const std::string &label) {
    fs::path check = scratch / "pack-check";
    prepare_run_folder(check, out, false);
    run_in(check, {ARCHIVE_UNPACK_PATH}, scratch / "pack-check.txt", scratch / "stderr.txt");
    fs::remove(check / "soundgc.fat");
    fs::remove(check / "soundgc.big");
    check_same_tree(tree, check, label);
    fs::remove_all(check);
}

void print_pack_table(const std::string &title, const std::vector<contender> &contenders,
                      const std::vector<std::vector<double>> &seconds, int runs,
                      const char *tool = "archive_pack") {
    std::printf("\n%s, median of %d runs\n\n", title.c_str(), runs);
    std::printf("| contender | seconds | %s / it |\n|---|---|---|\n", tool);
    for (std::size_t which = 0; which < contenders.size(); ++which) {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < seconds[which].size(); ++round) {
            ratios.push_back(seconds[0][round] / seconds[which][round]);
        }
        std::printf("| %s | %.3f | %.2f |\n", contenders[which].label.c_str(),
                    median(seconds[which]), median(ratios));
    }
    std::fflush(stdout);
}

void benchmark_create(const fs::path &base, const fs::path &reference, const options &chosen,
                      const std::string &title, std::uintmax_t bytes) {
    fs::path out = base / "pack-out";
    std::vector<contender> contenders = {
        {"archive_pack", {ARCHIVE_PACK_PATH, "-o", out.string(), "."}, false, false, false},
        {"floor (copy_file_range, fsync)",
         {FLOOR_PACK_PATH, "create", out.string(), "sync"},
         false,
         false,
         false},
        {"floor (copy_file_range)", {FLOOR_PACK_PATH, "create", out.string()}, false, false, false},
        {"tar -cf, then sync of the tar (flushed)",
         {"sh", "-c", "tar -cf \"$1\" . && sync \"$1\"", "sh", (out / "tree.tar").string()},
         false,
         false,
         false},
        {"tar -cf", {"tar", "-cf", (out / "tree.tar").string(), "."}, false, false, false},
    };
    fresh_folder(out);
    run_in(reference, contenders[0].command, base / "pack-output.txt", base / "pack-errors.txt");
    check_pair_unpacks_to(out, reference, base, "archive_pack");
    std::vector<std::vector<double>> seconds =
        time_pack_rounds(contenders, reference, out, chosen, bytes, base);
    print_pack_table("archive_pack create: " + title, contenders, seconds, chosen.runs);
    fs::remove_all(out);
}

// One file of the tree changed, then the pair rebuilt like the original.
// An update of the unchanged tree, which only compares, against a create of
// the same tree with the same cache state: both read every file once.
void benchmark_unchanged_update(const fs::path &base, const fs::path &archive,
                                const fs::path &reference, const options &chosen,
                                const std::string &title, std::uintmax_t bytes) {
    fs::path out = base / "pack-out";
    std::vector<contender> contenders = {
        {"archive_pack -f --like . (nothing changed)",
         {ARCHIVE_PACK_PATH, "-f", "--like", "."},
         false,
         false,
         false,
         archive},
        {"archive_pack -o OUT . (a create of the same tree)",
         {ARCHIVE_PACK_PATH, "-o", out.string(), "."},
         false,
         false,
         false},
    };
    std::vector<std::vector<double>> seconds =
        time_pack_rounds(contenders, reference, out, chosen, bytes, base);
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        if (read_all(reference / name) != read_all(archive / name)) {
            fail("archive_pack -f --like . changed a pair that nothing changed");
        }
        fs::remove(reference / name);
    }
    print_pack_table("archive_pack --like, nothing changed: " + title, contenders, seconds,
                     chosen.runs);
    fs::remove_all(out);
}

void benchmark_update(const fs::path &base, const fs::path &archive, const fs::path &reference,
                      const options &chosen, const std::string &title, std::uintmax_t bytes) {
    fs::path tree = base / "edited";
    fs::path out = base / "pack-out";
    fs::remove_all(tree);
    fs::copy(reference, tree, fs::copy_options::recursive);
    fs::path edited;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file()) {
            edited = entry.path();
            break;
        }
    }
    std::ofstream(edited, std::ios::binary | std::ios::app) << "one file changed";
    std::vector<contender> contenders = {
        {"archive_pack -f --like . (in place)",
         {ARCHIVE_PACK_PATH, "-f", "--like", "."},
         false,
         false,
         false,
         archive},
        {"archive_pack --like (into another folder)",
         {ARCHIVE_PACK_PATH, "--like", archive.string(), "-o", out.string()},
         false,
         false,
         false},
        {"floor (reading each file and its range: the comparison alone)",
         {FLOOR_PACK_PATH, "compare", archive.string()},
         false,
         false,
         false},
        {"floor (kernel copy, read each file and range, fsync)",
         {FLOOR_PACK_PATH, "update", archive.string(), out.string(), "sync"},
         false,
         false,
         false},
        {"floor (the same without fsync)",
         {FLOOR_PACK_PATH, "update", archive.string(), out.string()},
         false,
         false,
         false},
    };
    fresh_folder(out);
    run_in(tree, contenders[1].command, base / "pack-output.txt", base / "pack-errors.txt");
    check_pair_unpacks_to(out, tree, base, "archive_pack --like");
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::copy_file(archive / name, tree / name, fs::copy_options::overwrite_existing);
    }
    run_in(tree, contenders[0].command, base / "pack-output.txt", base / "pack-errors.txt");
    fs::path in_place = base / "in-place";
    fresh_folder(in_place);
    for (const char *name : {"soundgc.fat", "soundgc.big"}) {
        fs::rename(tree / name, in_place / name);
    }
    check_pair_unpacks_to(in_place, tree, base, "archive_pack -f --like .");
    fs::remove_all(in_place);
    std::vector<std::vector<double>> seconds =
        time_pack_rounds(contenders, tree, out, chosen, bytes, base);
    print_pack_table("archive_pack --like, one file changed: " + title, contenders, seconds,
                     chosen.runs);
    fs::remove_all(out);
    fs::remove_all(tree);
}

// Each contender in turn in run_folder, prepared afresh with the archive in
// it before every run; seconds by contender, the warm-up round left out.
std::vector<std::vector<double>> time_in_fresh_folders(const std::vector<contender> &contenders,
                                                       const fs::path &archive,
                                                       const fs::path &run_folder,
                                                       const options &chosen, std::uintmax_t bytes,
                                                       const fs::path &scratch) {
    std::vector<std::vector<double>> seconds(contenders.size());
    for (int round = 0; round <= chosen.runs; ++round) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            std::size_t which = (turn + static_cast<std::size_t>(round)) % contenders.size();
            prepare_run_folder(run_folder, archive, false);
            if (chosen.populate) {
                populate_free_memory(static_cast<std::size_t>(2 * bytes));
            }
            double took = run_in(run_folder, contenders[which].command, scratch / "listing.txt",
                                 scratch / "stderr.txt");
            if (round > 0) {
                seconds[which].push_back(took);
            }
        }
    }
    fs::remove_all(run_folder);
    return seconds;
}

// archive_unpack's options: -t against reading the data file once, with the
// same cache state; and one entry picked by name against the whole run.
void benchmark_options(const fs::path &base, const fs::path &archive, const options &chosen,
                       const std::string &title, std::uintmax_t bytes) {
    fs::path run_folder = base / "run";
    std::vector<contender> test = {
        {"archive_unpack -t -q", {ARCHIVE_UNPACK_PATH, "-t", "-q"}, false, false, false},
        {"cat soundgc.big > /dev/null",
         {"sh", "-c", "cat soundgc.big > /dev/null"},
         false,
         false,
         false},
    };
    print_pack_table("archive_unpack -t: " + title, test,
                     time_in_fresh_folders(test, archive, run_folder, chosen, bytes, base),
                     chosen.runs, "archive_unpack");
    std::string first_line = read_all(base / "reference.txt");
    std::string one = first_line.substr(first_line.find(' ') + 1);
    one = one.substr(0, one.find(" \t start: "));
    std::vector<contender> picked = {
        {"archive_unpack -q NAME (one entry)",
         {ARCHIVE_UNPACK_PATH, "-q", one},
         false,
         false,
         false},
        {"archive_unpack (every entry)", {ARCHIVE_UNPACK_PATH}, false, false, false},
    };
    print_pack_table("archive_unpack, one entry picked: " + title, picked,
                     time_in_fresh_folders(picked, archive, run_folder, chosen, bytes, base),
                     chosen.runs, "archive_unpack");
}

// Makes the workload's archive in base/archive and unpacks it into
// base/reference with the simplest program, whose listing goes to
// base/reference.txt.
void make_reference(const std::string &workload, const std::string &layout, const fs::path &base,
                    const options &chosen) {
    fs::path archive = base / "archive";
    fs::path reference = base / "reference";
    fresh_folder(base);
    fs::create_directories(archive);
    std::vector<std::string> make = {MAKE_WORKLOAD_PATH, workload, archive.string(), chosen.scale};
    if (!layout.empty()) {
        make.push_back(layout);
    }
    run_in(".", make, base / "make.txt", base / "make-errors.txt");
    prepare_run_folder(reference, archive, false);
    run_in(reference, {BYTE_COPY_PATH}, base / "reference.txt", base / "stderr.txt");
    fs::remove(reference / "soundgc.fat");
    fs::remove(reference / "soundgc.big");
}

// Creating from the tree of files of one size (all different), against
// creating from the small tree of as many files of many sizes: finding the
// identical files among those of one size must not cost more.
void benchmark_one_size(const fs::path &base, const fs::path &reference, const options &chosen,
                        std::uintmax_t bytes) {
    fs::path varied = base / "varied";
    make_reference("small", "", varied, chosen);
    fs::path out = base / "pack-out";
    std::vector<contender> contenders = {
        {"archive_pack on files of one size",
         {ARCHIVE_PACK_PATH, "-o", out.string(), "."},
         false,
         false,
         false},
        {"archive_pack on as many files of many sizes (small)",
         {ARCHIVE_PACK_PATH, "-o", out.string(), "."},
         false,
         false,
         false,
         {},
         varied / "reference"},
    };
    std::vector<std::vector<double>> seconds =
        time_pack_rounds(contenders, reference, out, chosen, bytes, base);
    print_pack_table("archive_pack create, files of one size against files of many sizes",
                     contenders, seconds, chosen.runs);
    fs::remove_all(out);
    fs::remove_all(varied);
}

// The first names of a listing, as many as asked.
std::vector<std::string> first_names(const fs::path &listing, std::size_t count) {
    std::vector<std::string> names;
    std::istringstream lines(read_all(listing));
    for (std::string line; names.size() < count && std::getline(lines, line);) {
        std::size_t end = line.find(" \t start: ");
        if (end != std::string::npos) { // a listing line, not a "create dir" one
            std::size_t from = line.find(' ') + 1;
            names.push_back(line.substr(from, end - from));
        }
    }
    return names;
}

// A mod of two entries of 1 MiB, made with --diff, applied to the archive
// in place and into another folder, against writing those bytes and the
// index, flushed; and --diff of the unchanged tree against reading the tree
// and the data file once.
void benchmark_mods(const fs::path &base, const fs::path &archive, const fs::path &reference,
                    const options &chosen, const std::string &title, std::uintmax_t bytes) {
    fs::path tree = base / "modded";
    fs::path mod = base / "mod";
    fs::path out = base / "pack-out";
    fs::path applied = base / "applied";
    fs::remove_all(tree);
    fs::remove_all(mod);
    fs::copy(reference, tree, fs::copy_options::recursive);
    std::vector<std::string> edited = first_names(base / "reference.txt", 2);
    for (std::size_t which = 0; which < edited.size(); ++which) {
        std::ofstream(tree / edited[which], std::ios::binary | std::ios::trunc)
            << std::string(std::size_t{1} << 20U, static_cast<char>('m' + which));
    }
    run_in(tree, {ARCHIVE_PACK_PATH, "--diff", archive.string(), "-o", mod.string()},
           base / "pack-output.txt", base / "pack-errors.txt");
    fresh_folder(applied);
    std::vector<contender> apply = {
        {"archive_pack --from, in place",
         {ARCHIVE_PACK_PATH, "-f", "--like", ".", "--from", mod.string(), "-o", "."},
         false,
         false,
         false,
         archive},
        {"archive_pack --from, into another folder",
         {ARCHIVE_PACK_PATH, "--like", archive.string(), "--from", mod.string(), "-o",
          out.string()},
         false,
         false,
         false},
        {"floor (the mod's bytes appended, a new index renamed in, fsync)",
         {FLOOR_PACK_PATH, "append", ".", (mod / edited[0]).string(), (mod / edited[1]).string()},
         false,
         false,
         false,
         archive},
    };
    fresh_folder(out);
    run_in(applied, apply[1].command, base / "pack-output.txt", base / "pack-errors.txt");
    check_pair_unpacks_to(out, tree, base, "archive_pack --from");
    print_pack_table("archive_pack --from, a mod of 2 entries of 1 MiB: " + title, apply,
                     time_pack_rounds(apply, applied, out, chosen, bytes, base), chosen.runs);
    std::vector<contender> diff = {
        {"archive_pack --diff, nothing changed",
         {ARCHIVE_PACK_PATH, "--diff", archive.string(), "-o", (out / "mod").string()},
         false,
         false,
         false},
        {"cat of every file and of the data file",
         {"sh", "-c", "find . -type f -exec cat {} + > /dev/null && cat \"$1\" > /dev/null", "sh",
          (archive / "soundgc.big").string()},
         false,
         false,
         false},
    };
    print_pack_table("archive_pack --diff of the unchanged tree: " + title, diff,
                     time_pack_rounds(diff, reference, out, chosen, bytes, base), chosen.runs);
    for (const fs::path &made : {tree, mod, out, applied}) {
        fs::remove_all(made);
    }
}

// archive_pack on the trees: the small, the fixed, the first large layout and
// the mixed (the sorted tree is the small one: only its unchanged update, of
// an archive listed folder by folder, is timed).
void benchmark_pack_side(const std::string &workload, const std::string &layout,
                         const fs::path &base, const fs::path &archive, const fs::path &reference,
                         const options &chosen, const std::string &size, std::uintmax_t bytes) {
    if (!chosen.pack || workload == "large_aligned" ||
        !(layout.empty() || layout == LARGE_LAYOUTS[0])) {
        return;
    }
    if (workload == "sorted") {
        benchmark_unchanged_update(base, archive, reference, chosen, workload + ": " + size, bytes);
        return;
    }
    benchmark_create(base, reference, chosen, workload + ": " + size, bytes);
    if (workload == "fixed") {
        benchmark_one_size(base, reference, chosen, bytes);
    }
    if (workload == "small") {
        benchmark_unchanged_update(base, archive, reference, chosen, workload + ": " + size, bytes);
    }
    if (workload == "mixed") {
        benchmark_update(base, archive, reference, chosen, workload + ": " + size, bytes);
        benchmark_mods(base, archive, reference, chosen, workload + ": " + size, bytes);
    }
}

// archive_unpack against the better of the two copy floors: in the worst
// counted round, and in the warm-up round, its run first after the pause.
void print_worst_and_after_pause(const std::vector<contender> &contenders,
                                 const std::vector<std::vector<double>> &round_ratios,
                                 const std::vector<double> &after_pause, int pause_seconds) {
    std::vector<double> against_better;
    for (std::size_t round = 0; round < round_ratios[1].size(); ++round) {
        against_better.push_back(std::max(round_ratios[1][round], round_ratios[2][round]));
    }
    std::printf("\narchive_unpack / better floor of the round (%s, %s): median %.2f, worst "
                "round %.2f\n",
                contenders[1].label.c_str(), contenders[2].label.c_str(), median(against_better),
                *std::max_element(against_better.begin(), against_better.end()));
    if (pause_seconds > 0) {
        std::printf("first run after a pause of %d s: archive_unpack %.3f s, floors %.3f s and "
                    "%.3f s after it, archive_unpack / better floor %.2f\n",
                    pause_seconds, after_pause[0], after_pause[1], after_pause[2],
                    after_pause[0] / std::min(after_pause[1], after_pause[2]));
    }
}

void benchmark(const std::string &workload, const std::string &layout, const options &chosen,
               const std::vector<contender> &contenders) {
    fs::path base = chosen.work / workload;
    fs::path archive = base / "archive";
    fs::path reference = base / "reference";
    fs::path run_folder = base / "run";
    // The reference tree comes from the simplest program, the tar from that tree.
    make_reference(workload, layout, base, chosen);
    run_in(".", {"tar", "-cf", (base / "tree.tar").string(), "-C", reference.string(), "."},
           base / "tar.txt", base / "stderr.txt");
    std::string expected_listing = read_all(base / "reference.txt");
    std::size_t entries = count_entries(base / "reference.txt");
    std::uintmax_t bytes = fs::file_size(archive / "soundgc.big");
    std::string size = std::to_string(entries) + " files";
    if (chosen.pack_only) {
        benchmark_pack_side(workload, layout, base, archive, reference, chosen, size, bytes);
        return;
    }

    std::vector<figures> results(contenders.size());
    std::vector<std::vector<double>> round_ratios(contenders.size());
    std::vector<double> after_pause(contenders.size());
    if (chosen.pause_seconds > 0) {
        sleep(static_cast<unsigned>(chosen.pause_seconds));
    }
    for (int round = 0; round <= chosen.runs; ++round) {
        std::vector<double> this_round(contenders.size());
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            std::size_t which = (turn + static_cast<std::size_t>(round)) % contenders.size();
            const contender &who = contenders[which];
            prepare_run_folder(run_folder, archive, who.from_tar);
            if (chosen.populate) {
                populate_free_memory(static_cast<std::size_t>(2 * bytes));
            }
            double seconds =
                run_in(run_folder, who.command, base / "listing.txt", base / "stderr.txt");
            if (!read_all(base / "stderr.txt").empty()) {
                fail(who.label + " wrote to standard error");
            }
            if (who.lists && read_all(base / "listing.txt") != expected_listing) {
                fail(who.label + " printed another listing than the reference");
            }
            check_same_tree(reference, run_folder, who.label);
            this_round[which] = seconds;
            if (round > 0) {
                results[which].seconds.push_back(seconds);
            }
        }
        for (std::size_t which = 0; round > 0 && which < contenders.size(); ++which) {
            round_ratios[which].push_back(this_round[0] / this_round[which]);
        }
        if (round == 0) {
            after_pause = this_round;
        }
    }
    for (std::size_t which = 0; which < contenders.size(); ++which) {
        prepare_run_folder(run_folder, archive, contenders[which].from_tar);
        results[which].peak_rss_kib = peak_rss_in(run_folder, contenders[which].command,
                                                  base / "listing.txt", base / "stderr.txt");
        if (on_path("strace")) {
            results[which].calls_per_entry =
                count_calls(run_folder, archive, contenders[which], base);
        }
        if (chosen.instructions && contenders[which].count_instructions && on_path("valgrind")) {
            results[which].instructions_per_entry =
                count_instructions(run_folder, archive, contenders[which], base);
        }
    }
    fs::remove_all(run_folder);

    std::string title = workload;
    if (!layout.empty()) {
        title += " (starts at " + layout + " within their pages)";
    }
    std::printf("\n%s: %zu entries, %.1f MiB, median of %d runs\n\n", title.c_str(), entries,
                static_cast<double>(bytes) / (1024.0 * 1024.0), chosen.runs);
    std::printf("| contender | seconds | archive_unpack / it | calls per entry | "
                "instructions per entry | peak RSS KiB |\n|---|---|---|---|---|---|\n");
    for (std::size_t which = 0; which < contenders.size(); ++which) {
        double theirs = median(results[which].seconds);
        long peak = results[which].peak_rss_kib;
        std::printf("| %s | %.3f | %.2f | %s | %s | %s |\n", contenders[which].label.c_str(),
                    theirs, median(round_ratios[which]),
                    per_entry(results[which].calls_per_entry, entries, 2).c_str(),
                    per_entry(results[which].instructions_per_entry, entries, 0).c_str(),
                    peak > 0 ? std::to_string(peak).c_str() : "-");
    }
    print_worst_and_after_pause(contenders, round_ratios, after_pause, chosen.pause_seconds);
    std::fflush(stdout);
    if (workload == "small" || workload == "mixed") {
        benchmark_options(base, archive, chosen, title, bytes);
    }
    benchmark_pack_side(workload, layout, base, archive, reference, chosen, size, bytes);
}

// The names of the patterns workload: 200,000 (times the scale) entries in
// four folders, three types, each a number of six digits.
std::vector<std::string> pattern_workload_names(double scale) {
    const char *const folders[] = {"voice/en", "voice/fr", "sfx/ui", "music/score"};
    const char *const types[] = {".wav", ".ogg", ".mp3"};
    auto count = static_cast<std::size_t>(200000 * scale);
    std::vector<std::string> names;
    for (std::size_t which = 0; which < count; ++which) {
        char name[64];
        (void)std::snprintf(name, sizeof name, "%s/clip_%06zu%s", folders[which % 4], which,
                            types[which % 3]);
        names.emplace_back(name);
    }
    return names;
}

// Writes an index of names, entries of no bytes, and an empty data file.
void write_name_index(const fs::path &folder, const std::vector<std::string> &names) {
    fresh_folder(folder);
    std::ofstream index(folder / "soundgc.fat", std::ios::binary);
    std::uint32_t id = 0;
    for (const std::string &name : names) {
        std::uint32_t words[5] = {id++, 0, 0, 0, static_cast<std::uint32_t>(name.size() + 1)};
        for (std::uint32_t word : words) {
            const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8U),
                                   static_cast<char>(word >> 16U), static_cast<char>(word >> 24U)};
            index.write(bytes, 4);
        }
        index.write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
    }
    std::ofstream data(folder / "soundgc.big", std::ios::binary);
}

// The operands of the patterns workload, 10,000 of each kind from every
// twentieth name: the names themselves; each with one digit a '?'; and a
// third each of "prefix*" (the name without its last digit and type), of
// "**/*" and a name's end, and of a folder's star with a '?' in the number.
std::vector<std::vector<std::string>> pattern_operands(const std::vector<std::string> &names) {
    std::vector<std::vector<std::string>> operands(3);
    for (std::size_t which = 0; which < names.size(); which += 20) {
        const std::string &name = names[which];
        std::size_t digits = name.find("clip_") + 5;
        std::string one_unknown = name;
        one_unknown[digits + which / 20 % 6] = '?';
        std::string mixed;
        switch (which / 20 % 3) {
        case 0:
            mixed = name.substr(0, digits + 5) + "*";
            break;
        case 1:
            mixed = "**/*" + name.substr(digits + 2);
            break;
        default:
            mixed = name.substr(0, name.find('/')) + "/*/clip_" + name.substr(digits, 3) + "?" +
                    name.substr(digits + 4);
        }
        operands[0].push_back(name);
        operands[1].push_back(one_unknown);
        operands[2].push_back(mixed);
    }
    return operands;
}

// archive_unpack -l with 10,000 names, 10,000 '?' patterns and 10,000 of a
// mix of patterns, against 200,000 entries: each pattern is matched with all
// the others in one walk over each name.
void benchmark_patterns(const options &chosen) {
    fs::path base = chosen.work / "patterns";
    std::vector<std::string> names =
        pattern_workload_names(std::strtod(chosen.scale.c_str(), nullptr));
    write_name_index(base / "archive", names);
    std::vector<std::vector<std::string>> operands = pattern_operands(names);
    const char *const labels[] = {"names", "'?' patterns", "prefix*, **/*end and folder/*/?"};
    std::vector<contender> listed;
    for (std::size_t kind = 0; kind < operands.size(); ++kind) {
        std::vector<std::string> command = {ARCHIVE_UNPACK_PATH, "-l"};
        command.insert(command.end(), operands[kind].begin(), operands[kind].end());
        listed.push_back(
            {"archive_unpack -l, " + std::to_string(operands[kind].size()) + " " + labels[kind],
             command, false, false, false});
    }
    print_pack_table(
        "archive_unpack -l, operands against " + std::to_string(names.size()) + " entries", listed,
        time_in_fresh_folders(listed, base / "archive", base / "run", chosen, 0, base), chosen.runs,
        "with names");
    fs::remove_all(base);
}

// The tool's peak resident size on an archive of one empty entry: what every
// workload's figure is to be compared with.
long baseline_rss_kib(const fs::path &work) {
    fs::path folder = work / "baseline";
    fresh_folder(folder);
    {
        std::ofstream index(folder / "soundgc.fat", std::ios::binary);
        const char record[] = {1, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,
                               0, 0, 0, 0, 4, 0, 0, 0, 'o', 'n', 'e', 0};
        index.write(record, sizeof record);
        std::ofstream data(folder / "soundgc.big", std::ios::binary);
    }
    long peak = peak_rss_in(folder, {ARCHIVE_UNPACK_PATH}, work / "baseline.txt",
                            work / "baseline-errors.txt");
    fs::remove_all(folder);
    return peak;
}

options parse(int argc, char **argv) {
    options chosen;
    for (int at = 1; at < argc; ++at) {
        std::string word = argv[at];
        bool has_value = at + 1 < argc;
        if (word == "--runs" && has_value) {
            chosen.runs = std::max(1, std::atoi(argv[++at]));
        } else if (word == "--scale" && has_value) {
            chosen.scale = argv[++at];
        } else if (word == "--work" && has_value) {
            chosen.work = argv[++at];
        } else if (word == "--no-instructions") {
            chosen.instructions = false;
        } else if (word == "--no-populate") {
            chosen.populate = false;
        } else if (word == "--no-pack") {
            chosen.pack = false;
        } else if (word == "--pack-only") {
            chosen.pack_only = true;
        } else if (word == "--pause" && has_value) {
            chosen.pause_seconds = std::max(0, std::atoi(argv[++at]));
        } else if (word == "--layout" && has_value) {
            chosen.large_layouts.emplace_back(argv[++at]);
        } else if (word == "small" || word == "sorted" || word == "fixed" || word == "large" ||
                   word == "large_aligned" || word == "mixed" || word == "patterns") {
            chosen.workloads.push_back(word);
        } else {
            fail("usage: run_benchmark [--runs N] [--scale S] [--work FOLDER] "
                 "[--no-instructions] [--no-populate] [--no-pack | --pack-only] [--layout OFFSETS] "
                 "[--pause SECONDS] [small|sorted|fixed|large|large_aligned|mixed|patterns ...]");
        }
    }
    if (chosen.workloads.empty()) {
        chosen.workloads = {"small",         "sorted", "fixed",   "large",
                            "large_aligned", "mixed",  "patterns"};
    }
    chosen.work = fs::absolute(chosen.work);
    return chosen;
}

} // namespace

int main(int argc, char **argv) {
    try {
        options chosen = parse(argc, argv);
        if (!on_path("tar")) {
            fail("tar is needed to compare with");
        }
        std::vector<contender> contenders = {
            {"archive_unpack", {ARCHIVE_UNPACK_PATH}, true, false, true},
            {"floor (copy_file_range)", {FLOOR_PATH, "kernel"}, true, false, true},
            {"floor (pread/write)", {FLOOR_PATH, "buffer"}, true, false, true},
            // Its listing is not checked: a batch's "create dir" lines follow its entries' lines.
            {"floor (io_uring chains: openat, write, close)",
             {FLOOR_PATH, "uring"},
             false,
             false,
             true},
            {"tar -x", {"tar", "-xf", "../tree.tar"}, false, true, false},
            {"byte copy (stdio)", {BYTE_COPY_PATH}, true, false, false},
        };
        fs::create_directories(chosen.work);
        std::printf("archive_unpack benchmark in %s\n", chosen.work.c_str());
        std::printf("archive_unpack on a 1-entry archive: peak RSS %ld KiB (0: unknown)\n",
                    baseline_rss_kib(chosen.work));
        for (const std::string &workload : chosen.workloads) {
            if (workload == "patterns") {
                benchmark_patterns(chosen);
                continue;
            }
            if (workload != "large") {
                benchmark(workload, "", chosen, contenders);
                continue;
            }
            std::vector<std::string> layouts(std::begin(LARGE_LAYOUTS), std::end(LARGE_LAYOUTS));
            if (!chosen.large_layouts.empty()) {
                layouts = chosen.large_layouts;
            }
            for (const std::string &layout : layouts) {
                benchmark(workload, layout, chosen, contenders);
            }
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "run_benchmark: %s\n", failure.what());
        return 1;
    }
    return 0;
}
