// The platform layer on Windows: folders, what archive_pack does in them. A
// folder is kept by its path, with a handle for its identity; as the path is
// read anew at each open, the components under the folder given are each
// checked for a reparse point again, one at a time. Folders are
// read with the wide calls, so that a name the ANSI code page cannot hold is
// seen and refused instead of coming back with '?' in it. The output folder's
// lock is a mutex named after it, which no file stands for and which ends
// with its process, however it ends. Pairs are replaced with ReplaceFile, which
// keeps the replaced data file under a name of its own until the index
// follows, and MoveFileEx, which refuses to replace unless asked to.
#include "platform.h"
#include "temporary_names.h"
#include "windows_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using windows_layer::file_of;
using windows_layer::handle_of;
using windows_layer::path_in_folder;
using windows_layer::set_errno_from_last_error;
using windows_layer::SHARE_ALL;

namespace {

constexpr DWORD MOVE_FLAGS = MOVEFILE_WRITE_THROUGH;

std::wstring wide(const std::string &narrow) {
    int length = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    (void)MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, converted.data(), length);
    converted.resize(static_cast<std::size_t>(length - 1));
    return converted;
}

// One character (a surrogate pair is two wchar_t) in the ANSI code page, or
// as "{U+XXXX}" where it has no place there.
std::string narrow_character(const wchar_t *character, int units) {
    char bytes[8];
    BOOL substituted = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, character, units, bytes,
                                     sizeof bytes, nullptr, &substituted);
    if (length > 0 && substituted == FALSE) {
        return std::string(bytes, static_cast<std::size_t>(length));
    }
    unsigned long point =
        units == 2 ? 0x10000UL + ((character[0] - 0xD800UL) << 10U) + (character[1] - 0xDC00UL)
                   : static_cast<unsigned long>(character[0]);
    char shown[16];
    (void)std::snprintf(shown, sizeof shown, "{U+%04lX}", point);
    return shown;
}

// A name in the ANSI code page; representable is false when some character
// has no place there and would have come back as another one: the name is
// then given with each such character as "{U+XXXX}", so that a message can
// name it in a way the user can find.
std::string narrow(const wchar_t *name, bool &representable) {
    BOOL substituted = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, nullptr,
                                     &substituted);
    representable = length > 0 && substituted == FALSE;
    if (representable) {
        std::string converted(static_cast<std::size_t>(length), '\0');
        (void)WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, converted.data(), length,
                                  nullptr, &substituted);
        converted.resize(static_cast<std::size_t>(length - 1));
        return converted;
    }
    std::string shown;
    for (const wchar_t *at = name; *at != L'\0';) {
        int units = *at >= 0xD800 && *at < 0xDC00 && at[1] >= 0xDC00 && at[1] < 0xE000 ? 2 : 1;
        shown += narrow_character(at, units);
        at += units;
    }
    return shown;
}

bool described_at(const std::string &path, DWORD flags, file_info &info) {
    HANDLE handle = windows_layer::open_existing(path.c_str(), 0, flags);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    bool described = windows_layer::describe_handle(handle, info);
    (void)CloseHandle(handle); // opened for its attributes only
    return described;
}

// An entry found in a folder: its kind and size from the listing.
void describe_entry(const WIN32_FIND_DATAW &found, folder_entry &entry) {
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool folder_entry_kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.info = {link                ? file_kind::link
                  : folder_entry_kind ? file_kind::folder
                                      : file_kind::regular,
                  {0, 0},
                  ULONGLONG{found.nFileSizeHigh} << 32U | found.nFileSizeLow,
                  1,
                  0,
                  0,
                  0};
}

bool move(const open_folder &folder, const char *from, const char *to, DWORD flags) {
    std::string source = path_in_folder(folder.state->path, from);
    std::string target = path_in_folder(folder.state->path, to);
    if (MoveFileExA(source.c_str(), target.c_str(), flags) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

// The components of path, "/" or "\\" between them, but empty and "." ones.
std::vector<std::string> components_of(const std::string &path) {
    std::vector<std::string> components;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = std::min(path.find_first_of("/\\", from), path.size());
        std::string component = path.substr(from, end - from);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        from = end + 1;
    }
    return components;
}

// Opens one component at path, its reparse point if it is one, and refuses
// it when it is (ELOOP), or when a folder on the way is none (ENOTDIR). A
// folder on the way is opened to list it, not shared for deletion: while it
// is open it cannot be renamed, so nothing can take its place.
HANDLE open_component(const std::string &path, bool last, DWORD access) {
    constexpr DWORD FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle =
        last ? CreateFileA(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, FLAGS, nullptr)
             : CreateFileA(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FLAGS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return handle;
    }
    file_info info{};
    bool described = windows_layer::describe_handle(handle, info);
    if (described && info.kind != file_kind::link && (last || info.kind == file_kind::folder)) {
        return handle;
    }
    int error = !described ? errno : info.kind == file_kind::link ? ELOOP : ENOTDIR;
    (void)CloseHandle(handle); // nothing read
    errno = error;
    return INVALID_HANDLE_VALUE;
}

// Opens the file at within under the folder given, taken as it stands, one
// component at a time, never through a reparse point: each folder on the way
// is held until the file is open. The folder given itself when within has
// no component.
HANDLE open_without_reparse_points(const std::string &given, const std::string &within,
                                   DWORD access) {
    std::vector<std::string> components = components_of(within);
    if (components.empty()) {
        return windows_layer::open_existing(given.c_str(), access, 0);
    }
    std::vector<HANDLE> way;
    std::string path = given;
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (std::size_t which = 0; which < components.size(); ++which) {
        bool last = which + 1 == components.size();
        path = path_in_folder(path, components[which].c_str());
        opened = open_component(path, last, access);
        if (opened == INVALID_HANDLE_VALUE || last) {
            break;
        }
        way.push_back(opened);
    }
    for (HANDLE folder : way) {
        (void)CloseHandle(folder); // opened only to hold it: errno stays the open's
    }
    return opened;
}

// within and then path, as a folder's components under the folder given.
std::string within_after(const folder_state &base, const char *path) {
    return base.within.empty() ? std::string(path) : base.within + "/" + path;
}

// Keeps a folder opened at path through handle as folder's state; false
// (the handle closed) when it is no folder or memory runs out.
bool hold_folder(const char *path, HANDLE handle, open_folder &folder) {
    folder.state = nullptr;
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    file_info info{};
    bool described = windows_layer::describe_handle(handle, info);
    if (!described || info.kind != file_kind::folder) {
        (void)CloseHandle(handle); // opened for its attributes only
        errno = !described ? errno : info.kind == file_kind::link ? ELOOP : ENOTDIR;
        return false;
    }
    folder.state = new (std::nothrow) folder_state{path, handle, nullptr, path, std::string()};
    if (folder.state == nullptr) {
        (void)CloseHandle(handle); // as above
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Creates name in folder, new, and notes it for the interrupt handler: the
// handler waits until it is noted.
HANDLE create_noted(const open_folder &folder, const char *name) {
    std::string path = path_in_folder(folder.state->path, name);
    hold_interrupts();
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        note_temporary(folder, name);
    }
    release_interrupts();
    SetLastError(error);
    return handle;
}

} // namespace

bool open_folder_at(const char *path, open_folder &folder) {
    return hold_folder(path, windows_layer::open_existing(path, 0, 0), folder);
}

bool open_folder_without_links(const open_folder &base, const char *path, open_folder &folder) {
    const folder_state &from = *base.state;
    std::string within = within_after(from, path);
    std::string whole = path_in_folder(from.path, path);
    HANDLE handle = open_without_reparse_points(from.given, within, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        folder.state = nullptr;
        return false; // errno set by the open
    }
    if (!hold_folder(whole.c_str(), handle, folder)) {
        return false;
    }
    folder.state->given = from.given;
    folder.state->within = within;
    return true;
}

platform_file open_for_reading_in(const open_folder &folder, const char *name) {
    return open_for_reading_without_links(folder, name);
}

platform_file open_for_reading_without_links(const open_folder &base, const char *path) {
    if (*path == '\0') {
        errno = ENOENT; // as an open of an empty name
        return NO_FILE;
    }
    HANDLE handle = open_without_reparse_points(base.state->given, within_after(*base.state, path),
                                                GENERIC_READ);
    return handle == INVALID_HANDLE_VALUE ? NO_FILE : file_of(handle);
}

bool look_up_without_links(const open_folder &base, const char *path, file_info &info) {
    if (*path == '\0') {
        errno = ENOENT; // as a look-up of an empty name
        return false;
    }
    HANDLE handle =
        open_without_reparse_points(base.state->given, within_after(*base.state, path), 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool described = windows_layer::describe_handle(handle, info);
    (void)CloseHandle(handle); // opened for its attributes only
    return described;
}

bool open_subfolder(const open_folder &parent, const char *name, open_folder &inner) {
    return open_folder_without_links(parent, name, inner);
}

void close_folder(open_folder &folder) {
    // The folder was opened for its attributes only; the lock, a mutex this
    // thread owns, is given up first (a closed handle alone would leave it
    // abandoned until the process ends).
    if (folder.state == nullptr) {
        return;
    }
    if (folder.state->lock != nullptr) {
        (void)ReleaseMutex(folder.state->lock); // owned: cannot fail
        (void)CloseHandle(folder.state->lock);
    }
    (void)CloseHandle(folder.state->handle);
    delete folder.state;
    folder.state = nullptr;
}

bool is_open(const open_folder &folder) {
    return folder.state != nullptr;
}

bool folder_identity(const open_folder &folder, file_identity &identity) {
    file_info info{};
    if (!windows_layer::describe_handle(folder.state->handle, info)) {
        return false;
    }
    identity = info.identity;
    return true;
}

bool read_folder(open_folder &folder, std::vector<folder_entry> &entries) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide(folder.state->path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            folder_entry entry{};
            entry.name = narrow(found.cFileName, entry.representable);
            describe_entry(found, entry);
            entries.push_back(entry);
        }
    } while (FindNextFileW(search, &found) != 0);
    bool read = GetLastError() == ERROR_NO_MORE_FILES;
    if (!read) {
        set_errno_from_last_error();
    }
    (void)FindClose(search); // a search handle: nothing to lose
    return read;
}

bool look_up_in(const open_folder &folder, const char *name, bool follow_links, file_info &info) {
    return described_at(path_in_folder(folder.state->path, name),
                        follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, info);
}

bool lock_folder_within(const open_folder &folder, unsigned milliseconds) {
    // A mutex named after the folder's identity, which every run on this
    // machine sees (in every session): no file in the folder, so none of the
    // user's can be taken for the lock. A mutex whose owner died is taken
    // over, as the folder's lock ends with its run. Should the mutex be
    // refused (another user's, say), the run goes on unlocked: the renames
    // that refuse to replace still hold.
    file_identity identity{};
    if (!folder_identity(folder, identity)) {
        return true;
    }
    char name[80];
    (void)std::snprintf(name, sizeof name, "Global\\archive_pack.%016llx.%016llx",
                        static_cast<unsigned long long>(identity.device),
                        static_cast<unsigned long long>(identity.inode)); // fits: 59 characters
    HANDLE mutex = CreateMutexExA(nullptr, name, 0, SYNCHRONIZE);
    if (mutex == nullptr) {
        return true;
    }
    DWORD waited = WaitForSingleObject(mutex, milliseconds);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        (void)CloseHandle(mutex); // never owned
        return waited != WAIT_TIMEOUT;
    }
    folder.state->lock = mutex;
    return true;
}

void lock_folder(const open_folder &folder) {
    (void)lock_folder_within(folder, INFINITE); // it returns once the lock is taken
}

platform_file create_temporary_in(const open_folder &folder, const char *name,
                                  std::string &temporary) {
    // Windows has no file without a name: it is named from the start.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        temporary = temporary_name(name, attempt);
        handle = create_noted(folder, temporary.c_str());
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return NO_FILE;
    }
    return file_of(handle);
}

bool name_temporary_in(const open_folder &folder, platform_file file, const char *name,
                       std::string &temporary) {
    (void)folder; // named from the start
    (void)file;
    (void)name;
    return !temporary.empty();
}

bool rename_in(const open_folder &folder, const char *from, const char *to) {
    return move(folder, from, to, MOVE_FLAGS | MOVEFILE_REPLACE_EXISTING);
}

bool exchange_in(const open_folder & /*folder*/, const char * /*one*/, const char * /*other*/) {
    errno = ENOSYS; // no swap of two names in one step: the caller renames
    return false;
}

bool rename_in_without_replacing(const open_folder &folder, const char *from, const char *to) {
    return move(folder, from, to, MOVE_FLAGS);
}

bool replace_keeping_old(const open_folder &folder, const std::string &temporary, const char *name,
                         std::string &old_name) {
    old_name.clear();
    file_info info{};
    if (!look_up_in(folder, name, false, info)) {
        return errno == ENOENT && move(folder, temporary.c_str(), name, MOVE_FLAGS);
    }
    if (info.kind == file_kind::folder) {
        errno = EISDIR;
        return false;
    }
    std::string backup = temporary + ".old";
    std::string replaced = path_in_folder(folder.state->path, name);
    std::string replacement = path_in_folder(folder.state->path, temporary.c_str());
    std::string kept = path_in_folder(folder.state->path, backup.c_str());
    if (ReplaceFileA(replaced.c_str(), replacement.c_str(), kept.c_str(),
                     REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr) == 0) {
        // ReplaceFile may fail after it has moved the old file to its backup
        // name, leaving nothing at name: the old file then goes back.
        DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
            MoveFileExA(kept.c_str(), replaced.c_str(), MOVE_FLAGS) == 0) {
            old_name = backup; // it could not: the old file stays there
        }
        SetLastError(error);
        set_errno_from_last_error();
        return false;
    }
    old_name = backup;
    return true;
}

bool put_back(const open_folder &folder, const std::string &old_name, const char *name) {
    return move(folder, old_name.c_str(), name, MOVE_FLAGS | MOVEFILE_REPLACE_EXISTING);
}

bool remove_path(const char *name, bool folder) {
    if ((folder ? RemoveDirectoryA(name) : DeleteFileA(name)) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool remove_in(const open_folder &folder, const char *name) {
    if (DeleteFileA(path_in_folder(folder.state->path, name).c_str()) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool flush_folder(const open_folder &folder) {
    (void)folder; // the renames were made with MOVEFILE_WRITE_THROUGH
    return true;
}
