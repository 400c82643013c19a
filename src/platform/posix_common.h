// What the two POSIX files of the platform layer share.
#pragma once

#include "platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

// An open folder: its descriptor, and its listing once it is read, which
// then owns the descriptor. The folder's lock, flock's, goes with it. (Each
// platform has its own; one platform's files are built at a time.)
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct folder_state {
    int descriptor = -1;
    DIR *listing = nullptr;
    bool holds_lock = false; // its descriptor holds the folder's lock for the process
    file_identity locked{};  // the folder it holds the lock of
};

namespace posix_layer {

constexpr mode_t NEW_FILE_MODE = 0666;   // less the umask, as for any new file
constexpr mode_t NEW_FOLDER_MODE = 0777; // the same

inline file_info info_of(const struct stat &status) {
    file_kind kind = file_kind::other;
    if (S_ISREG(status.st_mode)) {
        kind = file_kind::regular;
    } else if (S_ISDIR(status.st_mode)) {
        kind = file_kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        kind = file_kind::link;
    }
    return {kind,
            {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::uint64_t>(status.st_nlink),
            static_cast<std::uint32_t>(status.st_mode & 07777U),
            static_cast<std::uint32_t>(status.st_uid),
            static_cast<std::uint32_t>(status.st_gid)};
}

// A file_time as the system's calls take it; async-signal-safe.
inline struct timespec time_of(const file_time &time) {
    struct timespec given {};
    given.tv_sec = static_cast<time_t>(time.whole);
    given.tv_nsec = static_cast<long>(time.fraction);
    return given;
}

inline int descriptor(platform_file file) {
    return static_cast<int>(file);
}

inline int descriptor(const open_folder &folder) {
    return folder.state->descriptor;
}

} // namespace posix_layer
