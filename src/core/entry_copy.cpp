#include "entry_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

// Large enough that the calls cost little beside the copying: 512 KiB measured
// level with 1 MiB and 3 to 6 % faster than 256 KiB on entries of 64 KiB to
// 256 MiB, and keeps the peak memory half a MiB lower than 1 MiB would.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{512} * 1024;

// See copy_through_buffer_first and buffer_place.
constexpr std::size_t PAGE_SIZE_ASSUMED = 4096;
constexpr std::uint64_t SMALL_ENTRY_SIZE = std::uint64_t{16} * 1024;
constexpr std::size_t ALIASING_MARGIN = 256;

// Serves the whole run; nothing is allocated per range. It starts on a page and
// has room for the shift that buffer_place makes; pages never used are never touched.
alignas(PAGE_SIZE_ASSUMED) unsigned char copy_buffer[COPY_BUFFER_SIZE + PAGE_SIZE_ASSUMED +
                                                     ALIASING_MARGIN];

bool kernel_copy_usable = true;
bool buffer_for_unaligned = false;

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

// copy_file_range is the default: the bytes never pass through the process,
// and a file system that shares extents need not copy them at all. But where
// the kernel copies through the page cache (ext4, tmpfs), a range that does
// not start on a page boundary goes through a pipe in page fragments, and
// there pread and write through the buffer measured 10 to 30 % faster for
// ranges of 16 KiB and up. Small ranges stay in the kernel, where one call
// beats two, and so do aligned ones, where the kernel copy was faster (0.38 s
// against 0.42 s for 1 GiB). Unaligned ranges cannot share extents anywhere,
// but on file systems not measured (network ones may copy on the server) the
// kernel copy stays.
bool copy_through_buffer_first(std::uint64_t from, std::uint64_t size) {
    return buffer_for_unaligned && size >= SMALL_ENTRY_SIZE && from % PAGE_SIZE_ASSUMED != 0;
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

} // namespace

copy_result copy_entry_data(platform_file data, platform_file output, std::uint32_t start,
                            std::uint32_t size) {
    return copy_range(data, start, output, AT_OUTPUT_POSITION, size);
}

copy_result copy_range(platform_file input, std::uint64_t from_offset, platform_file output,
                       std::uint64_t to_offset, std::uint64_t size) {
    std::uint64_t remaining = size;
    if (kernel_copy_usable && !copy_through_buffer_first(from_offset, size)) {
        copy_in_kernel_while_it_goes(input, from_offset, output, to_offset, remaining);
    }
    if (remaining == 0) {
        return copy_result::copied;
    }
    return copy_through_buffer(input, from_offset, output, to_offset, remaining);
}

void choose_copy_method(platform_file input) {
    buffer_for_unaligned = input != NO_FILE && buffer_beats_kernel_copy(input);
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
