// The copy in the kernel on Linux: copy_file_range, which moves no byte
// through the process and lets a file system that shares extents copy none at
// all.
#include "platform.h"
#include "posix_common.h"

#include <cerrno>
#include <fcntl.h>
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
