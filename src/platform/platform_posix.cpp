// The platform layer on POSIX systems: the process, the standard streams,
// files and the copy (the folders are in platform_posix_folders.cpp, which
// only archive_pack needs, so that archive_unpack links the C library alone).
// Plain POSIX calls throughout; where ARCHIVE_LINUX_FAST_PATHS is set (Linux,
// unless the portable build is asked for), a few Linux calls do the same work
// faster or more safely, each with the plain call as its fallback: the copy in
// the kernel (copy_file_range), the file system's kind (fstatfs), writeback
// hints (sync_file_range) and opens that follow no link on the way (openat2).
#include "platform.h"
#include "posix_common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if ARCHIVE_LINUX_FAST_PATHS
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

using posix_layer::descriptor;
using posix_layer::info_of;

namespace {

constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;

bool write_all_to(int fd, const void *bytes, std::size_t count) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void prepare_process() {
    (void)std::signal(SIGXFSZ, SIG_IGN); // cannot fail for a valid signal
}

std::uint64_t process_number() {
    return static_cast<std::uint64_t>(getpid());
}

const char *error_text(int error) {
    return std::strerror(error);
}

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool write_standard_output(const void *bytes, std::size_t count) {
    return write_all_to(STDOUT_FILENO, bytes, count);
}

bool write_standard_error(const void *bytes, std::size_t count) {
    return write_all_to(STDERR_FILENO, bytes, count);
}

platform_file open_for_reading(const char *name) {
    return open(name, READ_FLAGS);
}

platform_file open_for_reading_now(const char *name) {
    return open(name, READ_FLAGS | O_NONBLOCK);
}

platform_file open_for_reading_without_links(const char *name) {
    constexpr int FLAGS = READ_FLAGS | O_NOFOLLOW | O_NONBLOCK;
#if ARCHIVE_LINUX_FAST_PATHS
    open_how how{};
    how.flags = FLAGS;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long file = syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    if (file >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return file;
    }
#endif
    return open(name, FLAGS);
}

platform_file create_file(const char *name) {
    return openat(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  posix_layer::NEW_FILE_MODE);
}

platform_file open_for_writing(const char *name) {
    return open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

bool describe_file(platform_file file, file_info &info) {
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return false;
    }
    info = info_of(status);
    return true;
}

bool empty_file(platform_file file) {
    return ftruncate(descriptor(file), 0) == 0;
}

void close_file(platform_file file) {
    (void)close(descriptor(file)); // read, or its writing already checked
}

bool close_written_file(platform_file file) {
    return close(descriptor(file)) == 0;
}

bool flush_file(platform_file file) {
    return fsync(descriptor(file)) == 0;
}

std::FILE *stream_of(platform_file file) {
    return fdopen(descriptor(file), "rb");
}

bool look_up(const char *name, file_info &info) {
    struct stat status {};
    if (stat(name, &status) != 0) {
        return false;
    }
    info = info_of(status);
    return true;
}

long long read_at(platform_file file, void *into, std::size_t count, std::uint64_t offset) {
    for (;;) {
        ssize_t got = pread(descriptor(file), into, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool write_all_at(platform_file file, const void *bytes, std::size_t count, std::uint64_t offset) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t written = pwrite(descriptor(file), next, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        offset += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_all(platform_file file, const void *bytes, std::size_t count) {
    return write_all_to(descriptor(file), bytes, count);
}

long long copy_in_kernel(platform_file input, std::uint64_t &from, platform_file output,
                         std::uint64_t *to, std::size_t count) {
#if ARCHIVE_LINUX_FAST_PATHS
    auto from_offset = static_cast<off_t>(from);
    off_t to_offset = to != nullptr ? static_cast<off_t>(*to) : 0;
    for (;;) {
        ssize_t copied = copy_file_range(descriptor(input), &from_offset, descriptor(output),
                                         to != nullptr ? &to_offset : nullptr, count, 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied > 0) {
            from = static_cast<std::uint64_t>(from_offset);
            if (to != nullptr) {
                *to = static_cast<std::uint64_t>(to_offset);
            }
        }
        return copied;
    }
#else
    (void)input;
    (void)from;
    (void)output;
    (void)to;
    (void)count;
    errno = ENOSYS;
    return -1;
#endif
}

bool buffer_beats_kernel_copy(platform_file file) {
#if ARCHIVE_LINUX_FAST_PATHS
    struct statfs file_system {};
    // Unknown when fstatfs fails: the kernel copy is then used throughout.
    return fstatfs(descriptor(file), &file_system) == 0 &&
           (file_system.f_type == EXT4_SUPER_MAGIC || file_system.f_type == TMPFS_MAGIC);
#else
    (void)file;
    return false;
#endif
}

void start_writeback(platform_file file, std::uint64_t offset, std::uint64_t count) {
#if ARCHIVE_LINUX_FAST_PATHS
    // Only a hint: the fsync before the rename still decides, and reports.
    (void)sync_file_range(descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(count),
                          SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)count;
#endif
}

void make_folder(const char *name) {
    (void)mkdir(name, posix_layer::NEW_FOLDER_MODE); // unchecked: the caller's next open tells
}
