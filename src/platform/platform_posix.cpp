// The platform layer on POSIX systems: the process, the standard streams,
// files and the copy (the folders are in platform_posix_folders.cpp, which
// only archive_pack needs, so that archive_unpack links the C library alone).
// Plain POSIX calls throughout; where ARCHIVE_LINUX_FAST_PATHS is set (Linux,
// unless the portable build is asked for), a few Linux calls do the same work
// faster or more safely, each with the plain call as its fallback: writeback
// hints (sync_file_range). The copy in the kernel is in kernel_copy_linux.cpp.
// A sparse file's holes are found with SEEK_DATA wherever the system has it.
#include "platform.h"
#include "posix_common.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
    // A write past a file-size limit, or to a pipe nobody reads any more,
    // then fails like a full disk instead of a signal ending the run.
    (void)std::signal(SIGXFSZ, SIG_IGN); // cannot fail for a valid signal
    (void)std::signal(SIGPIPE, SIG_IGN); // as above
}

std::uint64_t process_number() {
    return static_cast<std::uint64_t>(getpid());
}

const char *error_text(int error) {
    return std::strerror(error);
}

std::uint64_t monotonic_milliseconds() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now); // the clock every POSIX system has: cannot fail
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

bool change_folder(const char *path) {
    return chdir(path) == 0;
}

void wait_for_key_before_the_console_closes() {
    // A terminal outlives the programs run in it: nothing to wait for.
}

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

platform_file standard_output_file() {
    return STDOUT_FILENO;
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

platform_file create_file(const char *name) {
    return openat(AT_FDCWD, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                  posix_layer::NEW_FILE_MODE);
}

platform_file open_for_writing(const char *name) {
    return open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

platform_file open_for_reading_and_writing(const char *name) {
    return open(name, O_RDWR | O_CLOEXEC);
}

bool cut_file_to(platform_file file, std::uint64_t size) {
    return ftruncate(descriptor(file), static_cast<off_t>(size)) == 0;
}

bool modification_time_of(platform_file file, file_time &time) {
    struct stat status {};
    if (fstat(descriptor(file), &status) != 0) {
        return false;
    }
    time = {static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
    return true;
}

bool set_modification_time(platform_file file, const file_time &time) {
    struct timespec times[2] = {posix_layer::time_of(time), posix_layer::time_of(time)};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    return futimens(descriptor(file), times) == 0;
}

bool take_permissions_of(platform_file file, const file_info &replaced) {
    int fd = descriptor(file);
    if (fchmod(fd, static_cast<mode_t>(replaced.mode)) != 0) {
        return false;
    }
    return geteuid() != 0 ||
           fchown(fd, static_cast<uid_t>(replaced.owner), static_cast<gid_t>(replaced.group)) == 0;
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

bool next_data_run(platform_file file, std::uint64_t from, std::uint64_t size, std::uint64_t &start,
                   std::uint64_t &end) {
    if (from >= size) {
        return false;
    }
    start = from;
    end = size;
#ifdef SEEK_DATA // POSIX.1-2024; Linux and the BSDs had it long before
    int fd = descriptor(file);
    off_t data = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0) {
        // ENXIO: only a hole is left. Anything else (a file system that
        // cannot tell): the rest is one run.
        return errno != ENXIO;
    }
    off_t hole = lseek(fd, data, SEEK_HOLE);
    start = std::min(static_cast<std::uint64_t>(data), size);
    end = hole < 0 ? size : std::min(static_cast<std::uint64_t>(hole), size);
    return start < end;
#else
    (void)file;
    return true;
#endif
}

void expect_reading_through(platform_file file) {
    // Only a hint: reading goes as well without it.
    (void)posix_fadvise(descriptor(file), 0, 0, POSIX_FADV_SEQUENTIAL);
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

bool make_folder(const char *name) {
    return mkdir(name, posix_layer::NEW_FOLDER_MODE) == 0;
}
