#include "tool_runner.h"

#include "archive_fixture.h"
#include "peak_memory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string find_setpriv() {
    for (const char *candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// As root, the tool runs as nobody from a copy beside the run folder, where
// nobody may execute it whatever the permissions of the build folder.
std::vector<std::string> unprivileged_command(const scratch_folder &folder, const char *program) {
    const struct passwd *nobody = getpwnam("nobody");
    std::string copy = folder.outer + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return {find_setpriv(), "--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", copy};
}

// The library that fails calls, as the tool may load it: for nobody, a copy
// beside the run folder, as the tool's own is, whatever the permissions of
// the build folder (a clone in a folder only its owner may enter).
std::string fault_library_for(const scratch_folder &folder, const tool_run &how) {
#ifdef ARCHIVE_FAULT_INJECTION_PATH
    if (!how.unprivileged || geteuid() != 0) {
        return ARCHIVE_FAULT_INJECTION_PATH;
    }
    std::string copy =
        folder.outer + "/" + fs::path(ARCHIVE_FAULT_INJECTION_PATH).filename().string();
    fs::copy_file(ARCHIVE_FAULT_INJECTION_PATH, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy;
#else
    (void)folder;
    (void)how;
    return "";
#endif
}

std::vector<std::string> command_for(const scratch_folder &folder, const tool_run &how) {
    std::vector<std::string> command{how.program};
    if (how.unprivileged && geteuid() == 0) {
        command = unprivileged_command(folder, how.program);
    }
#ifdef ARCHIVE_TOOL_WRAPPER
    command.insert(command.begin(), ARCHIVE_TOOL_WRAPPER);
#endif
    command.insert(command.end(), how.arguments.begin(), how.arguments.end());
    return command;
}

// Has the tool load the library that fails the calls faults names.
bool preload_faults(const std::string &faults, const std::string &library) {
#ifdef ARCHIVE_FAULT_INJECTION_PATH
    // A sanitized tool would refuse a library loaded ahead of its run time.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr ? std::string(asan) + ":" : std::string();
    return setenv("LD_PRELOAD", library.c_str(), 1) == 0 &&
           setenv("ARCHIVE_TEST_FAULTS", faults.c_str(), 1) == 0 &&
           setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1) == 0;
#else
    (void)faults;
    (void)library;
    return false;
#endif
}

[[noreturn]] void exec_in(const std::string &folder, const std::vector<std::string> &command,
                          int out, int err, const tool_run &how, const std::string &library) {
    std::vector<char *> argv;
    for (const std::string &word : command) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    if (chdir(folder.c_str()) != 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0) {
        _exit(126);
    }
    for (const std::string &setting : how.environment) {
        std::size_t equals = setting.find('=');
        if (setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1) != 0) {
            _exit(126);
        }
    }
    // What the test process ignores or handles, the tool starts with as its default.
    for (int which : {SIGPIPE, SIGINT, SIGHUP, SIGTERM}) {
        (void)signal(which, SIG_DFL); // valid signals: cannot fail
    }
    for (int which : how.ignored_signals) {
        (void)signal(which, SIG_IGN);
    }
    std::string faults = how.faults;
    if (std::getenv("ARCHIVE_TEST_PLAIN_CALLS") != nullptr) {
        faults += (faults.empty() ? "" : ";") + std::string(NO_IO_URING) + ";" + NO_HELPERS;
    }
    if (!faults.empty() && !preload_faults(faults, library)) {
        _exit(126);
    }
    if (how.file_size_limit >= 0) {
        rlim_t limit = static_cast<rlim_t>(how.file_size_limit);
        struct rlimit file_size {
            limit, limit
        };
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
            _exit(126);
        }
    }
    if (how.measure_peak_rss) {
        // LeakSanitizer cannot run under a tracer; in a sanitized build the
        // leak check is left to the runs that are not measured.
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr ? std::string(asan) + ":" : std::string();
        (void)setenv("ASAN_OPTIONS", (options + "detect_leaks=0").c_str(), 1); // ignored elsewhere
        trace_me();
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads both pipes at once, so neither can fill and stall the tool, to their
// ends or, once the tool has ended, to the last byte there is: a process the
// tool started (Wine's services) may keep the pipes open long after it.
void drain(int out, int err, const std::atomic<bool> &ended, tool_result &result) {
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *sinks[2] = {&result.output, &result.errors};
    int open_pipes = 2;
    while (open_pipes > 0) {
        bool tool_ended = ended.load();
        int ready = poll(fds, 2, 20);
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready == 0 && tool_ended) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    close(out);
    close(err);
}

// Waits for the child, sending it the signal once the time has passed if it
// is still running. The child is only signalled while it is not yet reaped,
// so the signal can never reach another process that took its number.
int wait_interrupting(pid_t child, int interrupt, int after_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms);
    int status = 0;
    for (bool sent = false;;) {
        pid_t ended = waitpid(child, &status, sent ? 0 : WNOHANG);
        if (ended == child) {
            return status;
        }
        if (ended < 0 && errno != EINTR) {
            fail("waitpid");
        }
        if (!sent && std::chrono::steady_clock::now() >= deadline) {
            (void)kill(child, interrupt); // unreaped: still ours, running or just ended
            sent = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

void write_archive(const scratch_folder &folder, const std::optional<std::string> &index,
                   const std::optional<std::string> &data) {
    for (const auto &[name, bytes] : {std::pair{"/soundgc.fat", index}, {"/soundgc.big", data}}) {
        if (bytes) {
            write_file(folder.path + name, *bytes);
            fs::permissions(folder.path + name, fs::perms(0644));
        }
    }
}

tool_result run_tool(const scratch_folder &folder, const tool_run &how) {
    std::vector<std::string> command = command_for(folder, how);
    std::string library = fault_library_for(folder, how);
    int out[2];
    int err[2];
    // Close-on-exec, so that no tool inherits the read end of its own output,
    // nor a tool started at the same time the ends of this one's pipes.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    int out_target = out[1];
    if (how.output_to_closed_pipe) {
        int closed[2];
        if (pipe2(closed, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        close(closed[0]); // nobody will read: every write fails with EPIPE
        out_target = closed[1];
    }
    if (how.standard_output != nullptr) {
        out_target = open(how.standard_output, O_WRONLY | O_CLOEXEC);
        if (out_target < 0) {
            fail(how.standard_output);
        }
    }
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        exec_in(how.in_folder.empty() ? folder.path : how.in_folder, command, out_target, err[1],
                how, library);
    }
    close(out[1]);
    close(err[1]);
    if (out_target != out[1]) {
        close(out_target);
    }
    tool_result result{"", "", -1};
    // A traced tool stops with its pipes open, so they are read on the side.
    std::atomic<bool> ended{false};
    std::thread reader([&] { drain(out[0], err[0], ended, result); });
    int status = 0;
    if (how.measure_peak_rss) {
        status = wait_recording_peak(child, result.peak_rss_kib);
    } else if (how.interrupt != 0) {
        status = wait_interrupting(child, how.interrupt, how.interrupt_after_ms);
    } else if (waitpid(child, &status, 0) < 0) {
        fail("waitpid");
    }
    ended = true;
    reader.join();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool can_run_unprivileged(std::string &why_not) {
    if (geteuid() != 0) {
        return true;
    }
    if (find_setpriv().empty()) {
        why_not = "running as root without setpriv to drop to nobody";
        return false;
    }
    if (getpwnam("nobody") == nullptr) {
        why_not = "running as root and there is no user nobody";
        return false;
    }
    return true;
}

std::map<std::string, std::string> snapshot_tree(const std::string &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = DIRECTORY;
        } else {
            tree[name] = read_file(entry.path().string());
        }
    }
    return tree;
}

bool waits_for_the_lock_of(const std::string &path) {
    struct stat about {};
    if (stat(path.c_str(), &about) != 0) {
        return false;
    }
    std::string inode = ":" + std::to_string(about.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
            return true;
        }
    }
    return false;
}
