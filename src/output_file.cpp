#include "output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as for any new file

bool is_archive_file(const struct stat &status, const archive_files &archive) {
    for (int which = 0; which < 2; ++which) {
        if (status.st_dev == archive.device[which] && status.st_ino == archive.inode[which]) {
            return true;
        }
    }
    return false;
}

// Decides about a file that already stood at the name and is open for writing,
// not yet truncated: it is emptied only once it is known not to be one of the
// archive's own files. Only a regular file takes an entry: a device, a FIFO or
// a socket fails like a directory.
open_outcome prepare_existing_output(int output, const archive_files &archive) {
    struct stat status {};
    if (fstat(output, &status) != 0) {
        return open_outcome::failed;
    }
    if (is_archive_file(status, archive)) {
        return open_outcome::archive_file;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return open_outcome::failed;
    }
    if (ftruncate(output, 0) != 0) {
        return open_outcome::failed;
    }
    return open_outcome::opened;
}

} // namespace

int create_new_file(int folder, const char *name) {
    return openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
}

// The file is first created exclusively: a new file cannot be one of the
// archive's, so the common case costs a single call and needs no check.
open_outcome open_output_file(const char *name, const archive_files &archive, int &output) {
    output = create_new_file(AT_FDCWD, name);
    if (output >= 0) {
        return open_outcome::opened;
    }
    if (errno != EEXIST) {
        return open_outcome::failed;
    }
    // Without blocking: a FIFO with no reader fails at once instead of
    // waiting for one. A regular file ignores the flag.
    output = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (output < 0) {
        return open_outcome::failed;
    }
    open_outcome outcome = prepare_existing_output(output, archive);
    if (outcome != open_outcome::opened) {
        (void)close(output); // nothing was written through it
        output = -1;
    }
    return outcome;
}
