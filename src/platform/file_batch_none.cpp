// Where files cannot be made in one go (Windows, POSIX systems in the portable
// build): every file is made the plain way, one after the other.
#include "platform.h"

bool make_new_files(new_file *files, std::size_t count) {
    (void)files;
    (void)count;
    return false;
}

bool can_make_new_files() {
    return false;
}
