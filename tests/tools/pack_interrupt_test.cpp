// archive_pack interrupted: each signal, at several points of a large create,
// of an update into another folder and of an update in place. The output
// folder then holds its old pair or the new one, never a temporary; an
// interrupt that the tool could handle ends it with that signal's status.
#include "archive_fixture.h"
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_SIZE = std::size_t{8} << 20U;
constexpr int FILES = 8;

enum class pack_mode { create, copy_update, in_place };

struct interrupt_case {
    pack_mode mode;
    int interrupt;
};

std::string file_bytes(int which, std::size_t size) {
    return std::string(size, static_cast<char>('a' + which));
}

// The run folder holds the tree (and, for an update, the pair made from it,
// with one file since grown); the output folder an old pair of its own.
void prepare(const scratch_folder &folder, pack_mode mode) {
    file_tree tree;
    for (int which = 0; which < FILES; ++which) {
        tree["f" + std::to_string(which) + ".wav"] = file_bytes(which, FILE_SIZE);
    }
    write_tree(folder.path, tree);
    if (mode != pack_mode::create) {
        ASSERT_EQ(run_pack(folder, {"-o", ".", "."}).status, 0);
        write_file(folder.path + "/f3.wav", file_bytes(20, FILE_SIZE + 4096));
    }
    if (mode != pack_mode::in_place) {
        write_tree(folder.outer + "/out",
                   {{"soundgc.fat", "old index"}, {"soundgc.big", "old data"}});
    }
}

std::vector<std::string> arguments_for(pack_mode mode) {
    switch (mode) {
    case pack_mode::create:
        return {"-f", "-o", "../out", "."};
    case pack_mode::copy_update:
        return {"-f", "--like", ".", "-o", "../out"};
    case pack_mode::in_place:
        return {"-f", "--like", "."};
    }
    return {};
}

std::string output_folder(const scratch_folder &folder, pack_mode mode) {
    return mode == pack_mode::in_place ? folder.path : folder.outer + "/out";
}

// Failures name the case rather than dumping its bytes.
void PrintTo(const interrupt_case &tested, std::ostream *out) {
    const char *modes[] = {"create", "copy_update", "in_place"};
    *out << modes[static_cast<int>(tested.mode)] << " " << strsignal(tested.interrupt);
}

class pack_interrupted : public testing::TestWithParam<interrupt_case> {};

TEST_P(pack_interrupted, leaves_the_old_pair_or_the_new_one) {
    if (TOOLS_FOR_WINDOWS) {
        GTEST_SKIP() << "these are POSIX signals; Windows' console events cannot be sent to a "
                        "process under Wine from here";
    }
    pack_mode mode = GetParam().mode;
    int interrupt = GetParam().interrupt;
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = arguments_for(mode);

    // The pair an uninterrupted run leaves, and how long that run takes.
    pair_bytes old_pair;
    pair_bytes new_pair;
    double seconds = 0;
    {
        scratch_folder reference;
        ASSERT_NO_FATAL_FAILURE(prepare(reference, mode));
        old_pair = read_pair(output_folder(reference, mode));
        auto started = std::chrono::steady_clock::now();
        tool_result done = run_tool(reference, how);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(done.status, 0) << done.errors;
        new_pair = read_pair(output_folder(reference, mode));
    }

    for (double fraction : {0.05, 0.3, 0.6, 0.9}) {
        SCOPED_TRACE("interrupted at " + std::to_string(fraction) + " of the run");
        scratch_folder folder;
        ASSERT_NO_FATAL_FAILURE(prepare(folder, mode));
        how.interrupt = interrupt;
        how.interrupt_after_ms = static_cast<int>(seconds * fraction * 1000);
        tool_result result = run_tool(folder, how);
        EXPECT_TRUE(result.status == 0 || result.status == 128 + interrupt)
            << result.status << " " << result.errors;
        std::string out = output_folder(folder, mode);
        // A kill, which nothing can handle, may leave a named temporary: in
        // the moment between naming one and the renames, or between the
        // renames and the removal of the data file they replaced, or (where
        // temporaries are named from the start) at any time.
        // Well before the renames, a kill leaves nothing where temporaries
        // have no name yet. Only the earliest kill is surely that: the
        // reference run's time is measured once, and on a loaded machine a
        // later fraction of it may already fall at the renames.
        bool early_kill = interrupt == SIGKILL && fraction < 0.1 && TOOLS_USE_LINUX_CALLS;
        if (interrupt != SIGKILL || early_kill) {
            EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
        }
        pair_bytes left = read_pair(out);
        bool is_new = left.index == new_pair.index && left.data == new_pair.data;
        // Only a kill, which nothing can handle, may leave bytes appended
        // after all that the old index references.
        bool data_is_old = left.data == old_pair.data ||
                           (mode == pack_mode::in_place && interrupt == SIGKILL &&
                            left.data.compare(0, old_pair.data.size(), old_pair.data) == 0);
        bool is_old = left.index == old_pair.index && data_is_old;
        EXPECT_TRUE(is_new || is_old) << "index of " << left.index.size() << " bytes, data of "
                                      << left.data.size() << " bytes";
        if (result.status == 0) {
            EXPECT_TRUE(is_new);
        }
    }
}

// A signal that comes at one chosen call: right after a temporary is given
// its name, which an interrupt must then still find; and one that the run was
// started ignoring (nohup, a background job of a shell without job control),
// which must stay ignored.
struct signal_at_call_case {
    const char *label;
    const char *faults; // the Linux build names temporaries by linkat, the portable one by openat
    std::vector<int> ignored;
    int status;
};

const signal_at_call_case SIGNALS_AT_CALLS[] = {
    {"right_after_the_index_temporary_is_named",
     "linkat:.soundgc.fat.*=SIGINT;openat:.soundgc.fat.*=SIGINT",
     {},
     128 + SIGINT},
    {"right_after_the_data_temporary_is_named",
     "linkat:.soundgc.big.*=SIGINT;openat:.soundgc.big.*=SIGINT",
     {},
     128 + SIGINT},
    {"hangup_in_the_walk", "openat:f3.wav=SIGHUP", {}, 128 + SIGHUP},
    {"ignored_hangup_in_the_walk", "openat:f3.wav=SIGHUP", {SIGHUP}, 0},
    {"ignored_interrupt_in_the_walk", "openat:f3.wav=SIGINT", {SIGINT, SIGHUP}, 0},
};

void PrintTo(const signal_at_call_case &tested, std::ostream *out) {
    *out << tested.label;
}

class pack_signalled : public testing::TestWithParam<signal_at_call_case> {};

TEST_P(pack_signalled, leaves_nothing_of_its_own) {
    if (!CAN_INJECT_FAULTS) {
        GTEST_SKIP() << NEEDS_FAULT_INJECTION;
    }
    const signal_at_call_case &tested = GetParam();
    scratch_folder folder;
    ASSERT_NO_FATAL_FAILURE(prepare(folder, pack_mode::create));
    pair_bytes old_pair = read_pair(output_folder(folder, pack_mode::create));
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = arguments_for(pack_mode::create);
    how.faults = tested.faults;
    how.ignored_signals = tested.ignored;
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.status, tested.status) << result.errors;
    std::string out = output_folder(folder, pack_mode::create);
    EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
    pair_bytes left = read_pair(out);
    bool is_old = left.index == old_pair.index && left.data == old_pair.data;
    EXPECT_EQ(is_old, tested.status != 0);
}

INSTANTIATE_TEST_SUITE_P(signals, pack_signalled, testing::ValuesIn(SIGNALS_AT_CALLS),
                         [](const testing::TestParamInfo<signal_at_call_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

std::vector<interrupt_case> all_cases() {
    std::vector<interrupt_case> cases;
    for (pack_mode mode : {pack_mode::create, pack_mode::copy_update, pack_mode::in_place}) {
        for (int interrupt : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL}) {
            cases.push_back({mode, interrupt});
        }
    }
    return cases;
}

std::string case_name(const testing::TestParamInfo<interrupt_case> &case_info) {
    const char *modes[] = {"create", "copy_update", "in_place"};
    std::string name = modes[static_cast<int>(case_info.param.mode)];
    switch (case_info.param.interrupt) {
    case SIGINT:
        return name + "_SIGINT";
    case SIGTERM:
        return name + "_SIGTERM";
    case SIGHUP:
        return name + "_SIGHUP";
    case SIGPIPE:
        return name + "_SIGPIPE";
    default:
        return name + "_SIGKILL";
    }
}

INSTANTIATE_TEST_SUITE_P(signals, pack_interrupted, testing::ValuesIn(all_cases()), case_name);

} // namespace
