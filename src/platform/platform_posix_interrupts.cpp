// The platform layer on POSIX systems: what an interrupt cleans up (before
// archive_pack's new pair is in place; what archive_unpack has not finished),
// and the signals it is told by.
#include "helper_threads.h"
#include "platform.h"
#include "posix_common.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using posix_layer::descriptor;

namespace {

// What an interrupt cleans up: see clean_up_on_interrupt. Written by the run
// a field at a time, each before the count or flag that makes it seen, and
// read by the signal handler.
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int MOST_TEMPORARIES = 4;
constexpr std::size_t TEMPORARY_NAME_ROOM = 128;

struct interrupt_cleanup {
    int folder = -1;
    char names[MOST_TEMPORARIES][TEMPORARY_NAME_ROOM] = {};
    volatile sig_atomic_t temporaries = 0;
    int appended = -1;
    off_t appended_size = 0;
    struct timespec appended_times[2] = {};
    volatile sig_atomic_t appending = 0;
};

// A path noted by an unpacking run; none while length is 0.
struct noted_path {
    const char *volatile path = nullptr;
    volatile sig_atomic_t length = 0;
};

// What archive_unpack has not finished, as platform.h says. A slot's path is
// set before its length, which makes it seen.
struct unfinished_outputs {
    noted_path output;
    volatile sig_atomic_t output_descriptor = -1; // the entry being copied, open
    noted_path files[NEW_FILES_MOST];
    volatile sig_atomic_t file_count = 0; // slots that may be in use
    noted_path folders[FOLDERS_MADE_AHEAD_MOST];
    volatile sig_atomic_t folder_count = 0;
    volatile sig_atomic_t folders_kept = 0;
};

interrupt_cleanup cleanup;
unfinished_outputs unfinished;
sigset_t held_before;

void note_path(noted_path &noted, const char *path, std::size_t length) {
    noted.length = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    noted.path = path;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    noted.length = static_cast<sig_atomic_t>(length);
}

// Removes a noted path, copied out whole first: the run may be cutting its
// own copy short for a moment, to name one of its folders.
void remove_noted(const noted_path &noted, int flags) {
    constexpr std::size_t ROOM = 16384;
    sig_atomic_t length = noted.length;
    if (length <= 0 || static_cast<std::size_t>(length) >= ROOM) {
        return;
    }
    char path[ROOM];
    std::memcpy(path, noted.path, static_cast<std::size_t>(length));
    path[length] = '\0';
    (void)unlinkat(AT_FDCWD, path, flags); // nothing else can be done
}

bool is_open_file(const struct stat &found, const struct stat &open_file) {
    return found.st_dev == open_file.st_dev && found.st_ino == open_file.st_ino;
}

// The path descriptor is open on, as Linux names it, into name; false where
// it cannot be told.
bool path_open_on(int open_descriptor, char *name, std::size_t room) {
#if ARCHIVE_LINUX_FAST_PATHS
    char open_on[32] = "/proc/self/fd/";
    char digits[16];
    std::size_t count = 0;
    for (int number = open_descriptor; number > 0 || count == 0; number /= 10) {
        digits[count++] = static_cast<char>('0' + number % 10);
    }
    for (std::size_t at = 0; at < count; ++at) {
        open_on[14 + at] = digits[count - 1 - at];
    }
    ssize_t got = readlink(open_on, name, room - 1);
    if (got <= 0) {
        return false;
    }
    name[got] = '\0';
    return true;
#else
    (void)open_descriptor; // plain POSIX names no open file
    (void)name;
    (void)room;
    return false;
#endif
}

// Removes the file the entry being copied is open on, and nothing else: at
// its path, or, with through_link, where a link at its path led (found
// through the descriptor, where Linux names it). A path that leads elsewhere
// by now is left.
void remove_entry_output(bool through_link) {
    constexpr std::size_t ROOM = 16384;
    sig_atomic_t length = unfinished.output.length;
    struct stat open_file {};
    if (length <= 0 || static_cast<std::size_t>(length) >= ROOM ||
        fstat(unfinished.output_descriptor, &open_file) != 0) {
        return;
    }
    char name[ROOM];
    std::memcpy(name, unfinished.output.path, static_cast<std::size_t>(length));
    name[length] = '\0';
    struct stat there {};
    bool found = lstat(name, &there) == 0 && is_open_file(there, open_file);
    if (!found && through_link && path_open_on(unfinished.output_descriptor, name, ROOM)) {
        found = lstat(name, &there) == 0 && is_open_file(there, open_file);
    }
    if (found) {
        (void)unlink(name); // nothing else can be done
    }
}

// The unpacking run's unfinished files, then its folders made ahead, last
// made first: emptied by then, each goes.
void remove_unfinished() {
    remove_entry_output(true);
    for (sig_atomic_t which = 0; which < unfinished.file_count; ++which) {
        remove_noted(unfinished.files[which], 0);
    }
    for (sig_atomic_t which = unfinished.folder_count; which > unfinished.folders_kept;) {
        remove_noted(unfinished.folders[--which], AT_REMOVEDIR);
    }
}

sigset_t interrupt_set() {
    sigset_t set;
    (void)sigemptyset(&set); // cannot fail
    for (int interrupt : INTERRUPTS) {
        (void)sigaddset(&set, interrupt); // a valid signal: cannot fail
    }
    return set;
}

// Removes what is noted, then ends the process as the signal would have.
// Async-signal-safe calls only.
void on_interrupt(int interrupt) {
    for (sig_atomic_t which = 0; which < cleanup.temporaries; ++which) {
        (void)unlinkat(cleanup.folder, cleanup.names[which], 0); // nothing else can be done
    }
    if (cleanup.appending != 0) {
        (void)ftruncate(cleanup.appended, cleanup.appended_size); // as above
        (void)futimens(cleanup.appended, cleanup.appended_times); // as above
    }
    remove_unfinished();
    (void)signal(interrupt, SIG_DFL);
    sigset_t just_this;
    (void)sigemptyset(&just_this);
    (void)sigaddset(&just_this, interrupt);
    (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    (void)raise(interrupt);
}

} // namespace

void clean_up_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set(); // one clean-up at a time
    for (int interrupt : INTERRUPTS) {
        // A signal the run was started ignoring (nohup, a background job of a
        // shell without job control) stays ignored, as it was asked to be.
        struct sigaction before {};
        (void)sigaction(interrupt, nullptr, &before); // a valid signal: cannot fail
        if (before.sa_handler != SIG_IGN) {
            (void)sigaction(interrupt, &action, nullptr); // as above
        }
    }
}

void note_temporary(const open_folder &folder, const char *name) {
    sig_atomic_t count = cleanup.temporaries;
    if (count >= MOST_TEMPORARIES || std::strlen(name) >= TEMPORARY_NAME_ROOM) {
        return; // never: the run makes two temporaries with short names
    }
    cleanup.folder = folder.state->descriptor;
    std::strcpy(cleanup.names[count], name);
    cleanup.temporaries = count + 1;
}

void forget_temporaries() {
    cleanup.temporaries = 0;
}

void note_appended_file(platform_file file, std::uint64_t size, const file_time &time) {
    cleanup.appended = descriptor(file);
    cleanup.appended_size = static_cast<off_t>(size);
    cleanup.appended_times[0] = posix_layer::time_of(time);
    cleanup.appended_times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    cleanup.appended_times[1] = posix_layer::time_of(time);
    cleanup.appending = 1;
}

void forget_appended_file() {
    cleanup.appending = 0;
}

void note_entry_output(platform_file output, const char *path, std::size_t length) {
    unfinished.output.length = 0;
    unfinished.output_descriptor = descriptor(output);
    note_path(unfinished.output, path, length);
}

void forget_entry_output() {
    unfinished.output.length = 0;
}

void remove_failed_entry_output() {
    // One removal at a time, with a mask of its own: the caller may hold
    // interrupts already.
    sigset_t set = interrupt_set();
    sigset_t before;
    (void)sigprocmask(SIG_BLOCK, &set, &before); // valid arguments: cannot fail
    remove_entry_output(false);
    unfinished.output.length = 0;
    (void)sigprocmask(SIG_SETMASK, &before, nullptr); // as above
}

void note_file_made_ahead(std::size_t slot, const char *path, std::size_t length) {
    note_path(unfinished.files[slot], path, length);
    if (static_cast<sig_atomic_t>(slot) >= unfinished.file_count) {
        unfinished.file_count = static_cast<sig_atomic_t>(slot + 1);
    }
}

void forget_file_made_ahead(std::size_t slot) {
    unfinished.files[slot].length = 0;
}

void note_folder_made_ahead(std::size_t slot, const char *path, std::size_t length) {
    unfinished.folder_count = static_cast<sig_atomic_t>(slot); // the slot is not seen while set
    note_path(unfinished.folders[slot], path, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished.folder_count = static_cast<sig_atomic_t>(slot + 1);
}

void keep_folders_made_ahead(std::size_t kept) {
    unfinished.folders_kept = static_cast<sig_atomic_t>(kept);
}

void forget_folders_made_ahead_from(std::size_t slot) {
    if (static_cast<sig_atomic_t>(slot) < unfinished.folder_count) {
        unfinished.folder_count = static_cast<sig_atomic_t>(slot);
    }
}

void forget_made_ahead() {
    unfinished.folder_count = 0;
    unfinished.folders_kept = 0;
    sig_atomic_t files = unfinished.file_count;
    unfinished.file_count = 0;
    for (sig_atomic_t which = 0; which < files; ++which) {
        unfinished.files[which].length = 0;
    }
}

void hold_interrupts() {
    sigset_t set = interrupt_set();
    (void)sigprocmask(SIG_BLOCK, &set, &held_before); // valid arguments: cannot fail
}

void release_interrupts() {
    (void)sigprocmask(SIG_SETMASK, &held_before, nullptr); // as above
}

bool start_helper_thread(void (*routine)()) {
    // The thread takes the mask of the one that makes it: every signal held
    // while it is made, so that signals always go to the run's own thread.
    sigset_t all;
    sigset_t before;
    (void)sigfillset(&all); // cannot fail
    if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) {
        return false;
    }
    bool started = true;
    try {
        std::thread(routine).detach();
    } catch (const std::system_error &) {
        started = false; // no thread to be had: the caller does the work itself
    }
    (void)pthread_sigmask(SIG_SETMASK, &before, nullptr); // the mask it had: cannot fail
    return started;
}
