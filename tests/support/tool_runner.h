// Runs the built archive_unpack or archive_pack in a folder of its own and
// reads back what it left there, for the end-to-end tests.
#pragma once

#include "archive_fixture.h"
#include "scratch_folder.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Writes the archive's two files into the run folder, readable by the
// unprivileged user too whatever the umask; an absent one is not written.
void write_archive(const scratch_folder &folder, const std::optional<std::string> &index,
                   const std::optional<std::string> &data);

// Whether the tools under test are Windows executables, run under Wine.
#ifdef ARCHIVE_TOOLS_FOR_WINDOWS
constexpr bool TOOLS_FOR_WINDOWS = true;
#else
constexpr bool TOOLS_FOR_WINDOWS = false;
#endif

// Whether the tools use Linux's own calls (the Linux build): the copy in the
// kernel, temporaries without names. Windows and the portable POSIX build
// copy through their buffer and name their temporaries from the start.
#if defined(ARCHIVE_TOOLS_FOR_WINDOWS) || defined(ARCHIVE_TOOLS_PORTABLE_POSIX)
constexpr bool TOOLS_USE_LINUX_CALLS = false;
#else
constexpr bool TOOLS_USE_LINUX_CALLS = true;
#endif

// What a case needs that only Linux has, as the reason it is skipped for the
// Windows tools.
constexpr const char *NEEDS_FILE_SIZE_LIMIT =
    "a file-size limit is a Linux process limit: Wine itself dies of SIGXFSZ";
constexpr const char *NEEDS_LINUX_LINKS =
    "Wine shows a Linux symbolic link as what it leads to; Windows' own links (reparse "
    "points) cannot be made from Linux";

struct tool_run {
    std::vector<std::string> arguments;
    bool unprivileged = false;                 // as nobody, when the tests run as root
    const char *standard_output = nullptr;     // a file to write to instead of a pipe
    long file_size_limit = -1;                 // RLIMIT_FSIZE in bytes, when not -1
    bool measure_peak_rss = false;             // traces the tool to read its peak resident size
    const char *program = ARCHIVE_UNPACK_PATH; // or ARCHIVE_PACK_PATH
    std::string in_folder = {};                // where it runs, when not the run folder
    std::vector<std::string> environment = {}; // NAME=value settings added for the run
    int interrupt = 0;                         // a signal sent to it after interrupt_after_ms
    int interrupt_after_ms = 0;
    std::vector<int> ignored_signals = {}; // ignored when it starts, as nohup does
    bool output_to_closed_pipe = false;    // standard output a pipe nobody reads
    // Calls made to fail, as the fault_injection library reads them (see
    // fault_injection.cpp); Linux tools only: see can_inject_faults.
    std::string faults = {};
};

struct tool_result {
    std::string output;
    std::string errors;
    int status;            // the exit status, or 128 + the signal that ended it
    long peak_rss_kib = 0; // when measured; 0 when tracing is not allowed here
};

tool_result run_tool(const scratch_folder &folder, const tool_run &how = {});

// Whether an unprivileged run is possible here, and if not, why.
bool can_run_unprivileged(std::string &why_not);

// Whether tool_run::faults can be injected into the tools under test.
#ifdef ARCHIVE_FAULT_INJECTION_PATH
constexpr bool CAN_INJECT_FAULTS = true;
#else
constexpr bool CAN_INJECT_FAULTS = false;
#endif
// The fault that makes a Linux tool find no io_uring, as a seccomp filter
// would: it then writes every entry the plain way. Every run gets it when
// the tests run with ARCHIVE_TEST_PLAIN_CALLS set.
constexpr const char *NO_IO_URING = "io_uring_setup=ENOSYS";
// The fault that leaves a tool no thread to start: archive_pack then reads
// every file ahead in its own. Every run gets it too with ARCHIVE_TEST_PLAIN_CALLS.
constexpr const char *NO_HELPERS = "pthread_create=EAGAIN";

constexpr const char *NEEDS_FAULT_INJECTION =
    "calls are made to fail by preloading a library into a Linux tool";

// Marks a directory in a tree snapshot.
constexpr const char DIRECTORY[] = "<directory>";

// Every file, directory and symlink under root by relative path: a file maps to
// its bytes, a directory to DIRECTORY, a symlink to "-> " and its target.
std::map<std::string, std::string> snapshot_tree(const std::string &root);

// Whether a run waits, blocked, for the lock of the folder at path (Linux:
// a waiter on it in /proc/locks).
bool waits_for_the_lock_of(const std::string &path);
