// Where there is no copy in the kernel (Windows, and POSIX systems in the
// portable build): every range goes through the tools' buffer.
#include "platform.h"

#include <cerrno>

long long copy_in_kernel(platform_file /*input*/, std::uint64_t & /*from*/,
                         platform_file /*output*/, std::uint64_t * /*to*/, std::size_t /*count*/) {
    errno = ENOSYS;
    return -1;
}

int share_blocks(platform_file /*input*/, std::uint64_t & /*from*/, platform_file /*output*/,
                 std::uint64_t * /*to*/, std::size_t /*count*/) {
    return 0;
}
