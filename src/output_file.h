// Opening files for writing without ever writing over the wrong one.
#pragma once

#include <sys/types.h>

// Device and inode of the two open archive files; no entry may be written over them.
struct archive_files {
    dev_t device[2];
    ino_t inode[2];
};

enum class open_outcome {
    opened,       // the descriptor is open for writing, the file empty
    failed,       // errno says why
    archive_file, // the name leads to one of the archive's own files
};

// Creates name in folder (a descriptor, or AT_FDCWD), which must not exist yet,
// for reading and writing. Returns the descriptor, or -1 with errno set.
int create_new_file(int folder, const char *name);

// Opens name for writing, creating it or emptying an existing file, but never
// one of the archive's own files, whatever the name's spelling or links.
open_outcome open_output_file(const char *name, const archive_files &archive, int &output);
