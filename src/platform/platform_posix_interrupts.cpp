// The platform layer on POSIX systems: what an interrupt cleans up before the
// new pair is in place, and the signals it is told by. Only archive_pack
// needs it, so it stands apart from what archive_unpack links.
#include "helper_threads.h"
#include "platform.h"
#include "posix_common.h"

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

interrupt_cleanup cleanup;
sigset_t held_before;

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
