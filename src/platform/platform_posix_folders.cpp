// The platform layer on POSIX systems: folders, what archive_pack does in
// them (the walk, the output folder's lock, the renames). Where
// ARCHIVE_LINUX_FAST_PATHS is set, renames swap or refuse to replace in one
// call (renameat2), with links and plain renames as the fallback; a folder
// is opened following no link on its way (openat2); temporaries have no
// name until they are given one (O_TMPFILE).
#include "platform.h"
#include "posix_common.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

} // namespace

bool open_folder_at(const char *path, open_folder &folder) {
    folder.path = path;
    folder.handle = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder.handle >= 0;
}

bool open_folder_without_links(const char *path, open_folder &folder) {
    folder.path = path;
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#if ARCHIVE_LINUX_FAST_PATHS
    open_how how{};
    how.flags = FLAGS;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long opened = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM)) {
        folder.handle = opened;
        return opened >= 0;
    }
#endif
    folder.handle = open(path, FLAGS);
    return folder.handle >= 0;
}

platform_file open_for_reading_in(const open_folder &folder, const char *name) {
    return openat(descriptor(folder.handle), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool open_subfolder(const open_folder &parent, const char *name, open_folder &inner) {
    inner.path = parent.path == "." ? std::string(name) : parent.path + "/" + name;
    inner.handle =
        openat(descriptor(parent.handle), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return inner.handle >= 0;
}

void close_folder(open_folder &folder) {
    // Read only, or its renames already flushed: nothing to lose. The lock,
    // the folder's own, goes with its descriptor.
    if (folder.listing != nullptr) {
        (void)closedir(static_cast<DIR *>(folder.listing));
    } else if (folder.handle >= 0) {
        (void)close(descriptor(folder.handle));
    }
    folder.listing = nullptr;
    folder.handle = NO_FILE;
}

bool folder_identity(const open_folder &folder, file_identity &identity) {
    file_info info{};
    if (!describe_file(folder.handle, info)) {
        return false;
    }
    identity = info.identity;
    return true;
}

bool read_folder(open_folder &folder, std::vector<folder_entry> &entries) {
    DIR *listing = fdopendir(descriptor(folder.handle));
    if (listing == nullptr) {
        return false;
    }
    folder.listing = listing;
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
    if (fstatat(descriptor(folder.handle), name, &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) !=
        0) {
        return false;
    }
    info = info_of(status);
    return true;
}

void lock_folder(open_folder &folder) {
    // The lock is the folder's own, held through its descriptor: no lock file
    // is ever left behind. Unchecked but for EINTR: a file system without
    // locks (some network ones) still has the renames that refuse to replace.
    while (flock(descriptor(folder.handle), LOCK_EX) != 0 && errno == EINTR) {
    }
    folder.lock = folder.handle;
}

platform_file create_file_in(const open_folder &folder, const char *name) {
    return openat(descriptor(folder.handle), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  posix_layer::NEW_FILE_MODE);
}

platform_file create_unnamed_file_in(const open_folder &folder) {
#if ARCHIVE_LINUX_FAST_PATHS
    int file = openat(descriptor(folder.handle), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                      posix_layer::NEW_FILE_MODE);
    if (file >= 0) {
        return file;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return NO_FILE;
    }
#else
    (void)folder;
#endif
    errno = ENOSYS;
    return NO_FILE;
}

bool name_file_in(const open_folder &folder, platform_file file, const char *name) {
    // The file's name in /proc links it without any privilege; where /proc is
    // not there, the descriptor itself, which needs one.
    std::string by_descriptor = "/proc/self/fd/" + std::to_string(file);
    int fd = descriptor(folder.handle);
    if (linkat(AT_FDCWD, by_descriptor.c_str(), fd, name, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
#if ARCHIVE_LINUX_FAST_PATHS
    return linkat(descriptor(file), "", fd, name, AT_EMPTY_PATH) == 0;
#else
    return false;
#endif
}

bool rename_in(const open_folder &folder, const char *from, const char *to) {
    int fd = descriptor(folder.handle);
    return renameat(fd, from, fd, to) == 0;
}

bool rename_in_without_replacing(const open_folder &folder, const char *from, const char *to) {
    int fd = descriptor(folder.handle);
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
    int fd = descriptor(folder.handle);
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
    int fd = descriptor(folder.handle);
#if ARCHIVE_LINUX_FAST_PATHS
    if (renameat2(fd, old_name.c_str(), fd, name, RENAME_EXCHANGE) == 0) {
        return true;
    }
#endif
    return renameat(fd, old_name.c_str(), fd, name) == 0;
}

bool remove_in(const open_folder &folder, const char *name) {
    return unlinkat(descriptor(folder.handle), name, 0) == 0;
}

bool flush_folder(const open_folder &folder) {
    return fsync(descriptor(folder.handle)) == 0;
}
