// The extraction run: walks the index once and writes every entry to its own
// file under the current folder, printing one listing line per entry.
#pragma once

#include "index_reader.h"

#include <cstdint>
#include <sys/types.h>

// Device and inode of the two open archive files; no entry may be written over them.
struct archive_files {
    dev_t device[2];
    ino_t inode[2];
};

enum class copy_result {
    copied,            // every byte of the entry is in the output
    data_short,        // the data file ended first; the output holds what exists
    data_unreadable,   // reading the data file failed
    output_unwritable, // writing the output failed
};

// Unpacks "soundgc.fat" and "soundgc.big" from the current folder and returns
// the exit status: 0 when the whole index was extracted, 1 otherwise. Every
// line it prints, the listing included, is written out before it returns.
int run_extraction();

// Opens the output file for the entry named in name, creating it or emptying an
// existing one, and creating its parent directory (one level) when the first
// attempt fails. Returns the open descriptor, or -1 after printing why not.
// name is changed during the call and restored before it returns.
int open_entry_output(name_buffer &name, const archive_files &archive);

// Copies size bytes from offset start of the data file to the output.
copy_result copy_entry_data(int data, int output, std::uint32_t start, std::uint32_t size);

// Chooses, from the data file's file system, which ranges copy_entry_data
// copies in the kernel and which through its buffer. Until it is called,
// every range is first copied in the kernel.
void choose_copy_method(int data);

// The copy leaves the in-kernel copy by itself when the file system refuses it;
// the tests turn it off to run the buffered copy where the kernel would accept.
void set_kernel_copy(bool enabled);
