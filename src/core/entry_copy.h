// Copying a range of bytes from one file into another: in the kernel where it
// is the faster way (weighed by each run as it copies where it may not be), through one
// page-aligned buffer otherwise or where the file system refuses the kernel
// copy. Both tools copy only through here.
#pragma once

#include "core/copy_chooser.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>

enum class copy_result {
    copied,            // every byte of the range is in the output
    data_short,        // the input ended first; the output holds what exists
    data_unreadable,   // reading the input failed
    output_unwritable, // writing the output failed
};

// Nanoseconds since any fixed start: what the copy times its pieces with.
using copy_clock = std::uint64_t (*)();

// The steady clock of the system.
std::uint64_t steady_nanoseconds();

// Whether the file system shares blocks, which the run's first long range on
// a page tells.
enum class block_sharing {
    untried, // no range on a page of 1 MiB or more yet
    shared,  // the first was shared: ranges on a page stay in the kernel
    refused, // the file system cannot share: ranges on a page are weighed
    untold,  // it failed otherwise: ranges on a page stay in the kernel
};

// What a run's copies share: the buffer, what the file system refused or
// shares, and which way copies ranges off a page and on one, each weighed
// by its own chooser as it copies. A run makes one and copies through it.
struct copy_state {
    explicit copy_state(copy_clock clock = steady_nanoseconds);
    copy_clock clock;
    bool kernel_copy_usable = true;
    block_sharing sharing = block_sharing::untried;
    copy_chooser off_page;
    copy_chooser on_page;
    std::unique_ptr<unsigned char[]> buffer_space; // made at the first buffered copy
};

// Copies size bytes from offset from_offset of input to offset to_offset of
// output, as copy_range below does, with the state given.
copy_result copy_range(copy_state &state, platform_file input, std::uint64_t from_offset,
                       platform_file output, std::uint64_t to_offset, std::uint64_t size);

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

// The functions above and below copy through one state the process keeps,
// until each run holds its own copy_state.

// Forgets what the run measured of the two ways to copy, so that the next
// ranges measure them again; for the tests.
void measure_copy_afresh();

// The copy leaves the in-kernel copy by itself when the file system refuses it;
// the tests turn it off to run the buffered copy where the kernel would accept.
void set_kernel_copy(bool enabled);
