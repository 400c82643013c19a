/*
 * Both functions hand the kernel what remains and step past what it took: if 6 of 10 bytes go
 * through, the next call gets 4. A count of zero succeeds without a call.
 */
#include "write_all.h"

#include <cerrno>
#include <unistd.h>

bool write_all(int fd, const void *bytes, std::size_t count) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t written = write(fd, next, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, as retrying might never end.
        if (written <= 0) {
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool pwrite_all(int fd, const void *bytes, std::size_t count, off_t offset) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        ssize_t written = pwrite(fd, next, count, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        // pwrite moves no file position, so the offset must advance here.
        offset += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}
