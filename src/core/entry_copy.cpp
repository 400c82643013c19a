#include "entry_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

// Large enough that the calls cost little beside the copying. Each write into
// the page cache has a fixed cost of its own: on 256 MiB entries, 1 MiB took
// 7 % less time than 512 KiB, level with a minimal copy through a buffer of
// the same size, while 2 MiB, past the processor's own cache, took a third
// longer. Its pages are touched only by runs that copy through it.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{1024} * 1024;

// See copy_measure and buffer_place.
constexpr std::size_t PAGE_SIZE_ASSUMED = 4096;
constexpr std::uint64_t SMALL_ENTRY_SIZE = std::uint64_t{16} * 1024;
constexpr std::size_t ALIASING_MARGIN = 256;
constexpr std::uint64_t MEASURED_PART = std::uint64_t{1} << 20;
constexpr std::size_t MEASURED_PARTS = 5;

// Serves the whole run; nothing is allocated per range. It starts on a page and
// has room for the shift that buffer_place makes; pages never used are never touched.
alignas(PAGE_SIZE_ASSUMED) unsigned char copy_buffer[COPY_BUFFER_SIZE + PAGE_SIZE_ASSUMED +
                                                     ALIASING_MARGIN];

bool kernel_copy_usable = true;

// How a range of SMALL_ENTRY_SIZE and more is copied: in the kernel, or by
// pread and write through the buffer. Where the kernel copies through the
// page cache (ext4, tmpfs), a range goes through a pipe in page fragments,
// and the buffer may beat that or lose to it: on one machine the buffer was
// 10 to 30 % faster off a page, on another 1.5 times as fast off a page and
// 7 % faster on one, on a third as fast when the machine was quiet and far
// slower beside other work. So each run measures: the first such bytes it
// copies go one way and the other in turn, in timed parts of at most
// MEASURED_PART, and once each way has copied MEASURED_PARTS parts, the way
// whose middle part (by time per byte) took less copies all such bytes after.
// The middle part, not the sum: one part that a first touch of a page or a
// burst of other work slowed down says little of the way. Ranges on a page
// and off one are measured apart, since the kernel copies them at different
// speeds. Small ranges stay in the kernel, where one call beats two.
//
// Ranges on a page stay in the kernel where the file system shares blocks
// (btrfs, XFS): it need not copy them at all. The run's first range on a page
// of MEASURED_PART or more tells: its first part is shared if it can be. Only
// where the file system answers that it cannot share are such ranges measured.
struct copy_measure {
    std::size_t parts[2];               // copied in the kernel, and through the buffer
    double per_byte[2][MEASURED_PARTS]; // each part's nanoseconds per byte
    bool decided;
    bool buffer_faster;
};
copy_measure measure_off_page{};
copy_measure measure_on_page{};

enum class block_sharing {
    untried, // no range on a page of MEASURED_PART or more yet
    shared,  // the first was shared: ranges on a page stay in the kernel
    refused, // the file system cannot share: ranges on a page are measured
    untold,  // it failed otherwise: ranges on a page stay in the kernel
};
block_sharing sharing = block_sharing::untried;

bool refused_by_kernel(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP;
}

// Copies in the kernel while it makes progress, advancing both offsets and
// remaining. The bytes never pass through the process, and a file system that
// shares extents may not copy them at all.
void copy_in_kernel_while_it_goes(platform_file input, std::uint64_t &from, platform_file output,
                                  std::uint64_t &to, std::uint64_t &remaining) {
    while (remaining > 0) {
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1U << 30U));
        long long copied =
            copy_in_kernel(input, from, output, to == AT_OUTPUT_POSITION ? nullptr : &to, wanted);
        if (copied > 0) {
            remaining -= static_cast<std::uint64_t>(copied);
            continue;
        }
        // Zero bytes or an error: the buffered copy takes over the rest of the
        // range and tells the end of the input, a read error and a write error
        // apart. A kernel or file system without the call is not asked again.
        if (copied < 0 && refused_by_kernel(errno)) {
            kernel_copy_usable = false;
        }
        return;
    }
}

bool on_page(std::uint64_t from, std::uint64_t to) {
    return from % PAGE_SIZE_ASSUMED == 0 &&
           (to == AT_OUTPUT_POSITION || to % PAGE_SIZE_ASSUMED == 0);
}

// The measure that decides the way of a range, or null for one that is
// copied in the kernel.
copy_measure *measure_of(std::uint64_t from, std::uint64_t to, std::uint64_t size) {
    if (size < SMALL_ENTRY_SIZE) {
        return nullptr;
    }
    if (from % PAGE_SIZE_ASSUMED != 0) {
        return &measure_off_page;
    }
    return on_page(from, to) && sharing == block_sharing::refused ? &measure_on_page : nullptr;
}

// Shares the first part of the run's first long range on a page where the
// file system can, and notes what it answered; from, to and remaining move
// on by what was shared.
void try_sharing(platform_file input, std::uint64_t &from, platform_file output, std::uint64_t &to,
                 std::uint64_t &remaining) {
    if (sharing != block_sharing::untried || !kernel_copy_usable || remaining < MEASURED_PART ||
        !on_page(from, to)) {
        return;
    }
    int shared = share_blocks(input, from, output, to == AT_OUTPUT_POSITION ? nullptr : &to,
                              static_cast<std::size_t>(MEASURED_PART));
    if (shared == 1) {
        remaining -= MEASURED_PART;
        sharing = block_sharing::shared;
        return;
    }
    sharing = shared == 0 ? block_sharing::refused : block_sharing::untold;
}

// Where in the buffer the bytes read from offset from, to be written at offset
// to, go. The kernel's copy into and out of the buffer runs at half speed when
// the place it writes lies a few bytes (up to 24 measured) past the place it
// reads, counted within a page. So the bytes take the same place within a page
// as they will in the output, and when that puts them just past where they lie
// in the input, they move on by a margin.
unsigned char *buffer_place(std::uint64_t from, std::uint64_t to) {
    auto read_from = static_cast<std::size_t>(from % PAGE_SIZE_ASSUMED);
    std::size_t place =
        to == AT_OUTPUT_POSITION ? 0 : static_cast<std::size_t>(to % PAGE_SIZE_ASSUMED);
    std::size_t ahead = (place + PAGE_SIZE_ASSUMED - read_from) % PAGE_SIZE_ASSUMED;
    if (ahead > 0 && ahead <= ALIASING_MARGIN) {
        place += ALIASING_MARGIN;
    }
    return copy_buffer + place;
}

copy_result copy_through_buffer(platform_file input, std::uint64_t from, platform_file output,
                                std::uint64_t to, std::uint64_t remaining) {
    while (remaining > 0) {
        unsigned char *place = buffer_place(from, to);
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, COPY_BUFFER_SIZE));
        long long got = read_at(input, place, wanted, from);
        if (got < 0) {
            return copy_result::data_unreadable;
        }
        if (got == 0) {
            return copy_result::data_short;
        }
        auto count = static_cast<std::size_t>(got);
        bool written = to == AT_OUTPUT_POSITION ? write_all(output, place, count)
                                                : write_all_at(output, place, count, to);
        if (!written) {
            return copy_result::output_unwritable;
        }
        from += count;
        to += to == AT_OUTPUT_POSITION ? 0 : count;
        remaining -= count;
    }
    return copy_result::copied;
}

double middle_part(double (&parts)[MEASURED_PARTS]) {
    std::sort(std::begin(parts), std::end(parts));
    return parts[MEASURED_PARTS / 2];
}

void note_measured(copy_measure &measure, int way, std::uint64_t bytes,
                   std::chrono::steady_clock::time_point began) {
    auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - began);
    measure.per_byte[way][measure.parts[way]] =
        static_cast<double>(spent.count()) / static_cast<double>(std::max<std::uint64_t>(bytes, 1));
    measure.parts[way] += 1;
    if (measure.parts[0] == MEASURED_PARTS && measure.parts[1] == MEASURED_PARTS) {
        measure.decided = true;
        measure.buffer_faster = middle_part(measure.per_byte[1]) < middle_part(measure.per_byte[0]);
    }
}

// Copies the range a part at a time, each way in turn and timed, while the
// measure is not decided; from, to and remaining move on by what was copied.
// True when the range is done, with its result; false when the rest is to be
// copied the way decided.
bool copy_while_measuring(copy_measure &measure, platform_file input, std::uint64_t &from,
                          platform_file output, std::uint64_t &to, std::uint64_t &remaining,
                          copy_result &result) {
    result = copy_result::copied;
    if (measure.parts[0] + measure.parts[1] == 0) {
        // The buffer's pages are touched before they are timed: the kernel's
        // copy has no first touch to pay.
        std::memset(copy_buffer, 0, sizeof copy_buffer);
    }
    while (remaining > 0 && !measure.decided && kernel_copy_usable) {
        int way = measure.parts[0] <= measure.parts[1] ? 0 : 1;
        std::uint64_t part = std::min(remaining, MEASURED_PART);
        auto began = std::chrono::steady_clock::now();
        if (way == 0) {
            std::uint64_t left = part;
            copy_in_kernel_while_it_goes(input, from, output, to, left);
            remaining -= part - left;
            if (left > 0) {
                // The kernel stopped: the buffer copies the rest and tells why.
                result = copy_through_buffer(input, from, output, to, remaining);
                return true;
            }
        } else {
            result = copy_through_buffer(input, from, output, to, part);
            if (result != copy_result::copied) {
                return true;
            }
            from += part;
            to += to == AT_OUTPUT_POSITION ? 0 : part;
            remaining -= part;
        }
        note_measured(measure, way, part, began);
    }
    return remaining == 0;
}

} // namespace

copy_result copy_entry_data(platform_file data, platform_file output, std::uint32_t start,
                            std::uint32_t size) {
    return copy_range(data, start, output, AT_OUTPUT_POSITION, size);
}

copy_result copy_range(platform_file input, std::uint64_t from_offset, platform_file output,
                       std::uint64_t to_offset, std::uint64_t size) {
    std::uint64_t remaining = size;
    try_sharing(input, from_offset, output, to_offset, remaining);
    copy_measure *measure = measure_of(from_offset, to_offset, remaining);
    copy_result result = copy_result::copied;
    if (measure != nullptr && kernel_copy_usable && !measure->decided &&
        copy_while_measuring(*measure, input, from_offset, output, to_offset, remaining, result)) {
        return result;
    }
    if (kernel_copy_usable && !(measure != nullptr && measure->decided && measure->buffer_faster)) {
        copy_in_kernel_while_it_goes(input, from_offset, output, to_offset, remaining);
    }
    if (remaining == 0) {
        return copy_result::copied;
    }
    return copy_through_buffer(input, from_offset, output, to_offset, remaining);
}

void measure_copy_afresh() {
    measure_off_page = copy_measure{};
    measure_on_page = copy_measure{};
    sharing = block_sharing::untried;
}

void set_kernel_copy(bool enabled) {
    kernel_copy_usable = enabled;
}

long long read_fully_at(platform_file file, unsigned char *into, std::size_t count,
                        std::uint64_t offset) {
    std::size_t got = 0;
    while (got < count) {
        long long now = read_at(file, into + got, count - got, offset + got);
        if (now < 0) {
            return -1;
        }
        if (now == 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    return static_cast<long long>(got);
}
