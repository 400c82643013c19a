// Copying a range of bytes from one file into another: in the kernel where it
// is the faster way (measured by each run where it may not be), through one
// page-aligned buffer otherwise or where the file system refuses the kernel
// copy. Both tools copy only through here.
#pragma once

#include "platform/platform.h"

#include <cstdint>

enum class copy_result {
    copied,            // every byte of the range is in the output
    data_short,        // the input ended first; the output holds what exists
    data_unreadable,   // reading the input failed
    output_unwritable, // writing the output failed
};

// Copies size bytes from offset start of the data file to output, at its
// position (a pipe or a device will do).
copy_result copy_entry_data(platform_file data, platform_file output, std::uint32_t start,
                            std::uint32_t size);

// As to_offset of copy_range: write at the output's position and move it on.
constexpr std::uint64_t AT_OUTPUT_POSITION = ~std::uint64_t{0};

// Copies size bytes from offset from_offset of input to offset to_offset of
// output. The input's position is neither used nor moved, nor the output's
// unless to_offset is AT_OUTPUT_POSITION.
copy_result copy_range(platform_file input, std::uint64_t from_offset, platform_file output,
                       std::uint64_t to_offset, std::uint64_t size);

// Reads count bytes at offset, fewer only at the end of the file; -1 on error.
long long read_fully_at(platform_file file, unsigned char *into, std::size_t count,
                        std::uint64_t offset);

// Forgets what the run measured of the two ways to copy, so that the next
// ranges measure them again; for the tests.
void measure_copy_afresh();

// The copy leaves the in-kernel copy by itself when the file system refuses it;
// the tests turn it off to run the buffered copy where the kernel would accept.
void set_kernel_copy(bool enabled);
