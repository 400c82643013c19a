// The platform layer on POSIX systems: folders, what archive_pack does in
// them (the walk, the output folder's lock, the temporaries, the renames).
// Where ARCHIVE_LINUX_FAST_PATHS is set, renames swap or refuse to replace in
// one call (renameat2), with links and plain renames as the fallback; a
// folder or a file is opened following no link on its way in one call
// (openat2), elsewhere one component at a time; temporaries have no name
// until they are given one (O_TMPFILE).
#include "platform.h"
#include "posix_common.h"
#include "temporary_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#if ARCHIVE_LINUX_FAST_PATHS
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

using posix_layer::descriptor;
using posix_layer::info_of;

namespace {

// A hard link under to, then from removed: a rename that fails with EEXIST
// when anything stands at to. Where the file system has no hard links, the
// check is made right before a plain rename instead.
bool link_then_unlink(int folder, const char *from, const char *to) {
    if (linkat(folder, from, folder, to, 0) == 0) {
        (void)unlinkat(folder, from, 0); // a second name of the same file: harmless if left
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) {
        return false;
    }
    struct stat status {};
    if (fstatat(folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from, folder, to) == 0;
}

#if ARCHIVE_LINUX_FAST_PATHS

// Swaps the two names; after a swap that took a folder out of name's place,
// swaps back and fails with EISDIR.
bool exchange(int folder, const char *temporary, const char *name) {
    if (renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) != 0) {
        return false;
    }
    struct stat status {};
    if (fstatat(folder, temporary, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        // Best effort: the folder goes back where it stood.
        (void)renameat2(folder, temporary, folder, name, RENAME_EXCHANGE);
        errno = EISDIR;
        return false;
    }
    return true;
}

#endif

// Keeps the file at name under backup, then renames temporary over name.
// The old file is kept by a second hard link where the file system makes
// one; where it cannot (no links there, or too many of them already), the
// old file is renamed to backup first, which every file system that renames
// can do, and comes back should temporary not follow it. Where it cannot be
// kept at all, it is not replaced.
bool replace_keeping_aside(int folder, const std::string &temporary, const char *name,
                           std::string &old_name) {
    std::string backup = temporary + ".old";
    old_name.clear();
    bool linked = linkat(folder, name, folder, backup.c_str(), 0) == 0;
    if (!linked && errno == ENOENT) {
        return renameat(folder, temporary.c_str(), folder, name) == 0;
    }
    if (!linked) {
        struct stat status {};
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (renameat(folder, name, folder, backup.c_str()) != 0) {
            return false;
        }
    }
    old_name = backup;
    if (renameat(folder, temporary.c_str(), folder, name) == 0) {
        return true;
    }
    // The second name goes, or the renamed file goes back. Should that fail,
    // the old file stays under backup, and old_name says so.
    int error = errno;
    if (linked ? unlinkat(folder, backup.c_str(), 0) == 0
               : renameat(folder, backup.c_str(), folder, name) == 0) {
        old_name.clear();
    }
    errno = error;
    return false;
}

// Opens folder's state over a descriptor; false (the descriptor closed) when
// memory runs out.
bool hold_folder(int opened, open_folder &folder) {
    if (opened < 0) {
        folder.state = nullptr;
        return false;
    }
    folder.state = new (std::nothrow) folder_state{opened, nullptr};
    if (folder.state == nullptr) {
        (void)close(opened); // opened only to be read
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Creates a temporary without a name in folder; -1 (errno ENOSYS) where the
// system or its file system cannot.
int create_unnamed_file_in(int folder) {
#if ARCHIVE_LINUX_FAST_PATHS
    int file = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, posix_layer::NEW_FILE_MODE);
    if (file >= 0 ||
        (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)) {
        return file;
    }
#else
    (void)folder;
#endif
    errno = ENOSYS;
    return -1;
}

// Gives a file without a name the name name in folder, failing with EEXIST if
// anything stands there. The file's name in /proc links it without any
// privilege; where /proc is not there, the descriptor itself, which needs one.
bool name_unnamed_file(int folder, int file, const char *name) {
    std::string by_descriptor = "/proc/self/fd/" + std::to_string(file);
    if (linkat(AT_FDCWD, by_descriptor.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
#if ARCHIVE_LINUX_FAST_PATHS
    return linkat(file, "", folder, name, AT_EMPTY_PATH) == 0;
#else
    return false;
#endif
}

// Creates name in folder, new, and notes it for the interrupt handler; an
// interrupt waits until it is noted.
int create_noted(const open_folder &folder, const char *name) {
    hold_interrupts();
    int file = openat(descriptor(folder), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      posix_layer::NEW_FILE_MODE);
    int error = errno;
    if (file >= 0) {
        note_temporary(folder, name);
    }
    release_interrupts();
    errno = error;
    return file;
}

// Names an unnamed file name in folder and notes it, as create_noted does.
bool name_noted(const open_folder &folder, int file, const char *name) {
    hold_interrupts();
    bool named = name_unnamed_file(descriptor(folder), file, name);
    int error = errno;
    if (named) {
        note_temporary(folder, name);
    }
    release_interrupts();
    errno = error;
    return named;
}

// The kind of an entry as a folder's listing tells it.
file_kind kind_listed(unsigned char type) {
    switch (type) {
    case DT_REG:
        return file_kind::regular;
    case DT_DIR:
        return file_kind::folder;
    case DT_LNK:
        return file_kind::link;
    default:
        return file_kind::other;
    }
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int FILE_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The error of an open with O_NOFOLLOW that failed on name in folder: ELOOP
// where name is a symbolic link, which some systems tell with another error.
int error_of_open(int folder, const char *name, int error) {
    struct stat status {};
    if (error != ELOOP && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    return error;
}

// Opens path in base one component at a time, each folder on the way with
// O_NOFOLLOW and the last component with flags (O_NOFOLLOW among them), so
// that no component is followed if it is a symbolic link: ELOOP. Empty and
// "." components are skipped, and an empty last one stands for ".".
int open_step_by_step(int base, const char *path, int flags) {
    int at = base;
    for (const char *component = path;;) {
        const char *slash = std::strchr(component, '/');
        std::string name = slash != nullptr ? std::string(component, slash) : component;
        if ((name.empty() || name == ".") && slash != nullptr) {
            component = slash + 1;
            continue;
        }
        name = name.empty() ? "." : name;
        int opened = openat(at, name.c_str(), slash != nullptr ? FOLDER_FLAGS : flags);
        if (opened < 0) {
            errno = error_of_open(at, name.c_str(), errno);
        }
        if (at != base) {
            int error = errno;
            (void)close(at); // a folder on the way, opened only to open in
            errno = error;
        }
        if (opened < 0 || slash == nullptr) {
            return opened;
        }
        at = opened;
        component = slash + 1;
    }
}

// Opens path in base with flags, following a symbolic link nowhere on the
// way: a name of one component in one plain call, a longer path in one call
// where the kernel resolves without links (openat2), or else step by step.
int open_without_links(int base, const char *path, int flags) {
    if (*path == '\0') {
        errno = ENOENT; // as an open of an empty name
        return -1;
    }
    if (std::strchr(path, '/') == nullptr) {
        return open_step_by_step(base, path, flags); // one step: a plain openat
    }
#if ARCHIVE_LINUX_FAST_PATHS
    open_how how{};
    how.flags = static_cast<unsigned>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long opened = syscall(SYS_openat2, base, path, &how, sizeof how);
    // A link where a folder is wanted fails as no folder (ENOTDIR): the
    // steps tell it from a file there.
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM && errno != ENOTDIR)) {
        return static_cast<int>(opened);
    }
#endif
    return open_step_by_step(base, path, flags);
}

// The folders whose lock this process holds, through one open folder each.
// Only the main thread takes locks: it needs no lock of its own.
std::vector<file_identity> locks_held;

bool holds_lock_of(const file_identity &identity) {
    return std::any_of(locks_held.begin(), locks_held.end(),
                       [&](const file_identity &held) { return same_file(held, identity); });
}

} // namespace

bool open_folder_at(const char *path, open_folder &folder) {
    return hold_folder(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder);
}

bool open_folder_without_links(const open_folder &base, const char *path, open_folder &folder) {
    return hold_folder(open_without_links(descriptor(base), path, FOLDER_FLAGS), folder);
}

platform_file open_for_reading_without_links(const open_folder &base, const char *path) {
    return open_without_links(descriptor(base), path, FILE_FLAGS);
}

// What path in base is, reached with no link on the way in one call where
// the kernel can (a descriptor of the path alone, which opens no file, then
// described): 1 when found, 0 when not (errno set), -1 where the kernel
// cannot.
int look_up_in_one_call(int base, const char *path, file_info &info) {
#if ARCHIVE_LINUX_FAST_PATHS
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long opened = syscall(SYS_openat2, base, path, &how, sizeof how);
    if (opened < 0 && (errno == ENOSYS || errno == EPERM || errno == ENOTDIR)) {
        return -1; // the steps tell a link where a folder is wanted from a file
    }
    if (opened < 0) {
        return 0;
    }
    struct stat status {};
    bool described = fstat(static_cast<int>(opened), &status) == 0;
    int error = errno;
    (void)close(static_cast<int>(opened)); // a path's descriptor: nothing to lose
    errno = error;
    if (described) {
        info = info_of(status);
    }
    return described ? 1 : 0;
#else
    (void)base;
    (void)path;
    (void)info;
    return -1;
#endif
}

// What name, one component, is in folder, not followed: 1 when found, 0
// when not (errno set).
int look_up_in_folder(int folder, const char *name, file_info &info) {
    struct stat status {};
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    info = info_of(status);
    return 1;
}

bool look_up_without_links(const open_folder &base, const char *path, file_info &info) {
    if (*path == '\0') {
        errno = ENOENT; // as a look-up of an empty name
        return false;
    }
    int found_at_once = std::strchr(path, '/') == nullptr
                            ? look_up_in_folder(descriptor(base), path, info)
                            : look_up_in_one_call(descriptor(base), path, info);
    if (found_at_once >= 0) {
        if (found_at_once == 1 && info.kind == file_kind::link) {
            errno = ELOOP;
            return false;
        }
        return found_at_once == 1;
    }
    const char *slash = std::strrchr(path, '/');
    int folder = descriptor(base);
    if (slash != nullptr) {
        folder = open_without_links(folder, std::string(path, slash).c_str(), FOLDER_FLAGS);
        if (folder < 0) {
            return false;
        }
    }
    const char *last = slash != nullptr ? slash + 1 : path;
    struct stat status {};
    bool found = fstatat(folder, *last != '\0' ? last : ".", &status, AT_SYMLINK_NOFOLLOW) == 0;
    int error = errno;
    if (folder != descriptor(base)) {
        (void)close(folder); // opened only to look in
    }
    if (found && S_ISLNK(status.st_mode)) {
        error = ELOOP;
        found = false;
    }
    errno = error;
    if (found) {
        info = info_of(status);
    }
    return found;
}

platform_file open_for_reading_in(const open_folder &folder, const char *name) {
    return openat(descriptor(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool open_subfolder(const open_folder &parent, const char *name, open_folder &inner) {
    return hold_folder(
        openat(descriptor(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), inner);
}

void close_folder(open_folder &folder) {
    // Read only, or its renames already flushed: nothing to lose. The lock,
    // the folder's own, goes with its descriptor.
    if (folder.state == nullptr) {
        return;
    }
    if (folder.state->holds_lock) {
        const file_identity &locked = folder.state->locked;
        locks_held.erase(
            std::remove_if(locks_held.begin(), locks_held.end(),
                           [&](const file_identity &held) { return same_file(held, locked); }),
            locks_held.end());
    }
    if (folder.state->listing != nullptr) {
        (void)closedir(folder.state->listing);
    } else {
        (void)close(folder.state->descriptor);
    }
    delete folder.state;
    folder.state = nullptr;
}

bool is_open(const open_folder &folder) {
    return folder.state != nullptr;
}

bool folder_identity(const open_folder &folder, file_identity &identity) {
    file_info info{};
    if (!describe_file(descriptor(folder), info)) {
        return false;
    }
    identity = info.identity;
    return true;
}

bool read_folder(open_folder &folder, std::vector<folder_entry> &entries) {
    DIR *listing = fdopendir(descriptor(folder));
    if (listing == nullptr) {
        return false;
    }
    folder.state->listing = listing;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing);
        if (entry == nullptr) {
            return errno == 0;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        file_info info{kind_listed(entry->d_type), {0, 0}, 0, 0, 0, 0, 0};
        struct stat status {};
        if (entry->d_type == DT_UNKNOWN) {
            // A file system that does not tell kinds in its listing.
            if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue; // gone since it was listed
                }
                return false;
            }
            info = info_of(status);
        }
        entries.push_back({entry->d_name, info, true});
    }
}

bool look_up_in(const open_folder &folder, const char *name, bool follow_links, file_info &info) {
    struct stat status {};
    if (fstatat(descriptor(folder), name, &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    info = info_of(status);
    return true;
}

namespace {

// Notes that the folder holds the process's lock of identity.
void note_lock(const open_folder &folder, const file_identity &identity) {
    locks_held.push_back(identity);
    folder.state->holds_lock = true;
    folder.state->locked = identity;
}

} // namespace

bool lock_folder_within(const open_folder &folder, unsigned milliseconds) {
    file_identity identity{};
    bool known = folder_identity(folder, identity);
    if (known && holds_lock_of(identity)) {
        return true;
    }
    constexpr long PAUSE_NANOSECONDS = 20L * 1000 * 1000;
    std::uint64_t until = monotonic_milliseconds() + milliseconds;
    while (flock(descriptor(folder), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return true; // a file system without locks: lock_folder goes on unlocked too
        }
        if (monotonic_milliseconds() >= until) {
            return false;
        }
        timespec pause{0, PAUSE_NANOSECONDS};
        (void)nanosleep(&pause, nullptr); // cut short by a signal, it only tries sooner
    }
    if (known) {
        note_lock(folder, identity);
    }
    return true;
}

void lock_folder(const open_folder &folder) {
    // The lock is the folder's own, held through its descriptor: no lock file
    // is ever left behind. Unchecked but for EINTR: a file system without
    // locks (some network ones) still has the renames that refuse to replace.
    // The lock is the process's: a second open folder of it in this process
    // (archive_pack's commit inside a writable mount, which holds the lock
    // from its mount to its commit) goes on, as flock would make it wait on
    // itself.
    file_identity identity{};
    bool known = folder_identity(folder, identity);
    if (known && holds_lock_of(identity)) {
        return;
    }
    while (flock(descriptor(folder), LOCK_EX) != 0 && errno == EINTR) {
    }
    if (known) {
        note_lock(folder, identity);
    }
}

platform_file create_temporary_in(const open_folder &folder, const char *name,
                                  std::string &temporary) {
    temporary.clear();
    int file = create_unnamed_file_in(descriptor(folder));
    if (file >= 0 || errno != ENOSYS) {
        return file;
    }
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        temporary = temporary_name(name, attempt);
        file = create_noted(folder, temporary.c_str());
        if (file >= 0 || errno != EEXIST) {
            break;
        }
    }
    return file;
}

bool name_temporary_in(const open_folder &folder, platform_file file, const char *name,
                       std::string &temporary) {
    if (!temporary.empty()) {
        return true;
    }
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        temporary = temporary_name(name, attempt);
        if (name_noted(folder, descriptor(file), temporary.c_str())) {
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return false;
}

bool rename_in(const open_folder &folder, const char *from, const char *to) {
    int fd = descriptor(folder);
    return renameat(fd, from, fd, to) == 0;
}

bool exchange_in(const open_folder &folder, const char *one, const char *other) {
#if ARCHIVE_LINUX_FAST_PATHS
    int fd = descriptor(folder);
    return renameat2(fd, one, fd, other, RENAME_EXCHANGE) == 0;
#else
    (void)folder;
    (void)one;
    (void)other;
    errno = ENOSYS;
    return false;
#endif
}

bool rename_in_without_replacing(const open_folder &folder, const char *from, const char *to) {
    int fd = descriptor(folder);
#if ARCHIVE_LINUX_FAST_PATHS
    if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    return link_then_unlink(fd, from, to);
}

bool replace_keeping_old(const open_folder &folder, const std::string &temporary, const char *name,
                         std::string &old_name) {
    int fd = descriptor(folder);
#if ARCHIVE_LINUX_FAST_PATHS
    if (exchange(fd, temporary.c_str(), name)) {
        old_name = temporary;
        return true;
    }
    if (errno == ENOENT) {
        old_name.clear();
        return renameat(fd, temporary.c_str(), fd, name) == 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    return replace_keeping_aside(fd, temporary, name, old_name);
}

bool put_back(const open_folder &folder, const std::string &old_name, const char *name) {
    int fd = descriptor(folder);
#if ARCHIVE_LINUX_FAST_PATHS
    if (renameat2(fd, old_name.c_str(), fd, name, RENAME_EXCHANGE) == 0) {
        return true;
    }
#endif
    return renameat(fd, old_name.c_str(), fd, name) == 0;
}

bool remove_path(const char *name, bool folder) {
    return unlinkat(AT_FDCWD, name, folder ? AT_REMOVEDIR : 0) == 0;
}

bool remove_in(const open_folder &folder, const char *name) {
    return unlinkat(descriptor(folder), name, 0) == 0;
}

bool flush_folder(const open_folder &folder) {
    return fsync(descriptor(folder)) == 0;
}
