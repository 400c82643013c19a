#include "output_file.h"

#include <cerrno>

namespace {

bool is_archive_file(const file_identity &file, const archive_files &archive) {
    return same_file(file, archive.files[0]) || same_file(file, archive.files[1]);
}

// Decides about a file that already stood at the name and is open for writing,
// not yet emptied: it is emptied only once it is known not to be one of the
// archive's own files. Only a regular file takes an entry: a device, a FIFO or
// a socket fails like a directory.
open_outcome prepare_existing_output(platform_file output, const archive_files &archive) {
    file_info info{};
    if (!describe_file(output, info)) {
        return open_outcome::failed;
    }
    if (is_archive_file(info.identity, archive)) {
        return open_outcome::archive_file;
    }
    if (info.kind != file_kind::regular) {
        errno = EINVAL;
        return open_outcome::failed;
    }
    if (!empty_file(output)) {
        return open_outcome::failed;
    }
    return open_outcome::opened;
}

} // namespace

// The file is first created exclusively: a new file cannot be one of the
// archive's, so the common case costs a single call and needs no check. An
// existing one is opened without waiting, so that a FIFO with no reader fails
// at once instead of stopping the run.
open_outcome open_output_file(const char *name, const archive_files &archive, platform_file &output,
                              bool *existed) {
    output = create_file(name);
    if (output != NO_FILE) {
        return open_outcome::opened;
    }
    if (errno != EEXIST) {
        return open_outcome::failed;
    }
    if (existed != nullptr) {
        *existed = true;
    }
    output = open_for_writing(name);
    if (output == NO_FILE) {
        return open_outcome::failed;
    }
    open_outcome outcome = prepare_existing_output(output, archive);
    if (outcome != open_outcome::opened) {
        close_file(output); // nothing was written through it
        output = NO_FILE;
    }
    return outcome;
}
