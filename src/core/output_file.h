// Opening an entry's output file without ever writing over the wrong one.
#pragma once

#include "platform/platform.h"

// The two open archive files; no entry may be written over them.
struct archive_files {
    file_identity files[2];
};

enum class open_outcome {
    opened,       // the file is open for writing, and empty
    failed,       // errno says why
    archive_file, // the name leads to one of the archive's own files
};

// Opens name for writing, creating it or emptying an existing regular file,
// but never one of the archive's own files, whatever the name's spelling or
// links, and nothing but a regular file. existed, when given, tells whether
// the file stood there before.
open_outcome open_output_file(const char *name, const archive_files &archive, platform_file &output,
                              bool *existed = nullptr);
