// The platform layer on Windows: what an interrupt (Ctrl-C, Ctrl-Break, the
// console closing) cleans up before the new pair is in place. Only
// archive_pack needs it, so it stands apart from what archive_unpack links.
#include "helper_threads.h"
#include "platform.h"
#include "windows_common.h"

#include <cstring>
#include <string>
#include <system_error>
#include <thread>

using windows_layer::handle_of;

namespace {

// What an interrupt cleans up: see clean_up_on_interrupt. The console's
// handler runs on a thread of its own, so the run and the handler take turns
// through one lock, which needs no setting up.
constexpr int MOST_TEMPORARIES = 4;
constexpr std::size_t TEMPORARY_PATH_ROOM = 1024;

struct interrupt_cleanup {
    SRWLOCK turn;
    char paths[MOST_TEMPORARIES][TEMPORARY_PATH_ROOM];
    int temporaries;
    HANDLE appended;
    LARGE_INTEGER appended_size;
    FILETIME appended_time;
    bool appending;
};

interrupt_cleanup cleanup{SRWLOCK_INIT, {}, 0, nullptr, {}, {}, false};

// Whether the run holds the lock already (between hold_interrupts and
// release_interrupts): only the run's own thread reads or writes it.
bool run_holds_turn = false;

void take_turn() {
    if (!run_holds_turn) {
        AcquireSRWLockExclusive(&cleanup.turn);
    }
}

void give_turn() {
    if (!run_holds_turn) {
        ReleaseSRWLockExclusive(&cleanup.turn);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    (void)event; // Ctrl-C, Ctrl-Break, the console closing, the user logging off
    AcquireSRWLockExclusive(&cleanup.turn);
    for (int which = 0; which < cleanup.temporaries; ++which) {
        (void)DeleteFileA(cleanup.paths[which]); // nothing else can be done
    }
    if (cleanup.appending) {
        (void)SetFilePointerEx(cleanup.appended, cleanup.appended_size, nullptr, FILE_BEGIN);
        (void)SetEndOfFile(cleanup.appended);                                          // as above
        (void)SetFileTime(cleanup.appended, nullptr, nullptr, &cleanup.appended_time); // as above
    }
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); // the status an interrupt ends with
}

} // namespace

void clean_up_on_interrupt() {
    (void)SetConsoleCtrlHandler(on_console_event, TRUE); // fails only without a console
}

void note_temporary(const open_folder &folder, const char *name) {
    std::string path = windows_layer::path_in_folder(folder.state->path, name);
    take_turn();
    if (cleanup.temporaries < MOST_TEMPORARIES && path.size() < TEMPORARY_PATH_ROOM) {
        std::memcpy(cleanup.paths[cleanup.temporaries], path.c_str(), path.size() + 1);
        ++cleanup.temporaries;
    }
    give_turn();
}

void forget_temporaries() {
    take_turn();
    cleanup.temporaries = 0;
    give_turn();
}

void note_appended_file(platform_file file, std::uint64_t size, const file_time &time) {
    take_turn();
    cleanup.appended = handle_of(file);
    cleanup.appended_size.QuadPart = static_cast<LONGLONG>(size);
    cleanup.appended_time = windows_layer::filetime_of(static_cast<std::uint64_t>(time.whole));
    cleanup.appending = true;
    give_turn();
}

void forget_appended_file() {
    take_turn();
    cleanup.appending = false;
    give_turn();
}

void hold_interrupts() {
    AcquireSRWLockExclusive(&cleanup.turn);
    run_holds_turn = true;
}

void release_interrupts() {
    run_holds_turn = false;
    ReleaseSRWLockExclusive(&cleanup.turn);
}

bool start_helper_thread(void (*routine)()) {
    // Console events come on a thread of the system's own: nothing to hold.
    try {
        std::thread(routine).detach();
    } catch (const std::system_error &) {
        return false; // no thread to be had: the caller does the work itself
    }
    return true;
}
