// What the two Windows files of the platform layer share: handles, the
// system's errors as errno values, and what a handle tells of its file.
#pragma once

#include "platform.h"

#include <windows.h>

#include <cstdint>
#include <string>

// An open folder: its path, to join names to, a handle for its identity,
// and the mutex of its lock once taken. Its path is the folder given, taken
// as it stands, then the components opened without reparse points under it
// (none for a folder given), which are checked again whenever a name in it
// is opened, as the path is read anew each time.
struct folder_state {
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr;
    std::string given;  // the folder given
    std::string within; // the components under it; empty for the folder given
};

namespace windows_layer {

// Every file is opened shared, so that others (and this run) may still read,
// write, rename, replace or remove it while it is open: archive_pack
// replaces a pair it is reading.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handle_of(platform_file file) {
    return reinterpret_cast<HANDLE>(file); // NOLINT(performance-no-int-to-ptr): a handle's value
}

inline platform_file file_of(HANDLE handle) {
    return reinterpret_cast<platform_file>(handle);
}

// Sets errno to the value that means what the system's last error means.
void set_errno_from_last_error();

// What an open handle's file is; false (errno set) if it cannot tell.
bool describe_handle(HANDLE handle, file_info &info);

// A FILETIME as one number of 100 ns ticks, and back.
inline std::uint64_t filetime_value(const FILETIME &time) {
    return std::uint64_t{time.dwHighDateTime} << 32U | time.dwLowDateTime;
}

inline FILETIME filetime_of(std::uint64_t value) {
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFU);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32U);
    return time;
}

// Opens name, with desired access (0 for its attributes only) and flags.
HANDLE open_existing(const char *name, DWORD access, DWORD flags);

// "folder/name", or name alone in the current folder.
inline std::string path_in_folder(const std::string &folder, const char *name) {
    return folder == "." ? std::string(name) : folder + "/" + name;
}

} // namespace windows_layer
