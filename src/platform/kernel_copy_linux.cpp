// The copy in the kernel on Linux: copy_file_range, which moves no byte
// through the process and lets a file system that shares extents copy none at
// all, and FICLONERANGE, which tells whether it can.
#include "platform.h"
#include "posix_common.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using posix_layer::descriptor;

long long copy_in_kernel(platform_file input, std::uint64_t &from, platform_file output,
                         std::uint64_t *to, std::size_t count) {
    // The offsets are moved on where they are: a signed and an unsigned
    // integer of one size may stand for each other, and below 2^63 they agree.
    auto *from_offset = reinterpret_cast<off_t *>(&from);
    auto *to_offset = reinterpret_cast<off_t *>(to);
    for (;;) {
        ssize_t copied = copy_file_range(descriptor(input), from_offset, descriptor(output),
                                         to_offset, count, 0);
        if (copied >= 0 || errno != EINTR) {
            return copied;
        }
    }
}

int share_blocks(platform_file input, std::uint64_t &from, platform_file output, std::uint64_t *to,
                 std::size_t count) {
    int out = descriptor(output);
    off_t position = 0;
    if (to == nullptr) {
        position = lseek(out, 0, SEEK_CUR);
        if (position < 0) {
            return -1; // a pipe or a device: nothing to share blocks with
        }
    }
    file_clone_range range{};
    range.src_fd = descriptor(input);
    range.src_offset = from;
    range.src_length = count;
    range.dest_offset = to == nullptr ? static_cast<std::uint64_t>(position) : *to;
    if (ioctl(out, FICLONERANGE, &range) != 0) {
        bool never = errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY || errno == ENOSYS;
        return never ? 0 : -1;
    }
    if (to == nullptr && lseek(out, position + static_cast<off_t>(count), SEEK_SET) !=
                             position + static_cast<off_t>(count)) {
        // Not moved on: the caller copies the range again from where it was,
        // over the same bytes.
        return -1;
    }
    from += count;
    if (to != nullptr) {
        *to += count;
    }
    return 1;
}
