// The platform layer on Windows: what an interrupt (Ctrl-C, Ctrl-Break, the
// console closing) cleans up: before archive_pack's new pair is in place,
// and what archive_unpack has not finished.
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

// A path noted by an unpacking run; none while length is 0.
struct noted_path {
    const char *path;
    std::size_t length;
};

// What archive_unpack has not finished, as platform.h says; read and written
// in turn with the handler, as the rest.
struct unfinished_outputs {
    noted_path output;
    HANDLE output_handle; // the entry being copied, open
    noted_path files[NEW_FILES_MOST];
    std::size_t file_count; // slots that may be in use
    noted_path folders[FOLDERS_MADE_AHEAD_MOST];
    std::size_t folder_count;
    std::size_t folders_kept;
};

unfinished_outputs unfinished{};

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

// Removes a noted path, copied out whole first: the run may be cutting its
// own copy short for a moment, to name one of its folders. The entry being
// copied is open with every sharing mode: it goes once the process ends.
void remove_noted(const noted_path &noted, bool folder) {
    constexpr std::size_t ROOM = 16384;
    if (noted.length == 0 || noted.length >= ROOM) {
        return;
    }
    static char path[ROOM]; // the handler runs once: the process ends after it
    std::memcpy(path, noted.path, noted.length);
    path[noted.length] = '\0';
    (void)(folder ? RemoveDirectoryA(path) : DeleteFileA(path)); // nothing else can be done
}

// Marks the file at path for deletion once its last handle is closed, when
// it is the file open as output: a link there is opened as itself, and
// differs from it.
void mark_for_deletion(const char *path, HANDLE output) {
    HANDLE there = windows_layer::open_existing(path, DELETE, FILE_FLAG_OPEN_REPARSE_POINT);
    if (there == INVALID_HANDLE_VALUE) {
        return; // gone, or not to be opened: nothing of it to remove
    }
    file_info found{};
    file_info open_file{};
    if (windows_layer::describe_handle(there, found) &&
        windows_layer::describe_handle(output, open_file) && found.kind == file_kind::regular &&
        same_file(found.identity, open_file.identity)) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        // Should it fail, the file stays as the copy left it: the run has said the copy failed.
        (void)SetFileInformationByHandle(there, FileDispositionInfo, &disposition,
                                         sizeof disposition);
    }
    (void)CloseHandle(there); // opened here, used for nothing else
}

void remove_unfinished() {
    remove_noted(unfinished.output, false);
    for (std::size_t which = 0; which < unfinished.file_count; ++which) {
        remove_noted(unfinished.files[which], false);
    }
    for (std::size_t which = unfinished.folder_count; which > unfinished.folders_kept;) {
        remove_noted(unfinished.folders[--which], true);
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
    remove_unfinished();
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

void note_entry_output(platform_file output, const char *path, std::size_t length) {
    take_turn(); // an interrupt removes it by its path, which it keeps open for deletion
    unfinished.output = {path, length};
    unfinished.output_handle = handle_of(output);
    give_turn();
}

void forget_entry_output() {
    take_turn();
    unfinished.output.length = 0;
    give_turn();
}

void remove_failed_entry_output() {
    take_turn();
    if (unfinished.output.length > 0) {
        std::string path(unfinished.output.path, unfinished.output.length);
        mark_for_deletion(path.c_str(), unfinished.output_handle);
    }
    unfinished.output.length = 0;
    give_turn();
}

void note_file_made_ahead(std::size_t slot, const char *path, std::size_t length) {
    take_turn();
    unfinished.files[slot] = {path, length};
    unfinished.file_count = slot >= unfinished.file_count ? slot + 1 : unfinished.file_count;
    give_turn();
}

void forget_file_made_ahead(std::size_t slot) {
    take_turn();
    unfinished.files[slot].length = 0;
    give_turn();
}

void note_folder_made_ahead(std::size_t slot, const char *path, std::size_t length) {
    take_turn();
    unfinished.folders[slot] = {path, length};
    unfinished.folder_count = slot + 1;
    give_turn();
}

void keep_folders_made_ahead(std::size_t kept) {
    take_turn();
    unfinished.folders_kept = kept;
    give_turn();
}

void forget_folders_made_ahead_from(std::size_t slot) {
    take_turn();
    unfinished.folder_count = slot < unfinished.folder_count ? slot : unfinished.folder_count;
    give_turn();
}

void forget_made_ahead() {
    take_turn();
    for (std::size_t which = 0; which < unfinished.file_count; ++which) {
        unfinished.files[which].length = 0;
    }
    unfinished.file_count = 0;
    unfinished.folder_count = 0;
    unfinished.folders_kept = 0;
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
