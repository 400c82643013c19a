#include "entry_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace {

// Large enough that the calls cost little beside the copying. Each write into
// the page cache has a fixed cost of its own: on 256 MiB entries, 1 MiB took
// 7 % less time than 512 KiB, level with a minimal copy through a buffer of
// the same size, while 2 MiB, past the processor's own cache, took a third
// longer.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{1024} * 1024;

// See buffer_place.
constexpr std::size_t PAGE_SIZE_ASSUMED = 4096;
constexpr std::size_t ALIASING_MARGIN = 256;
constexpr std::size_t BUFFER_SPACE = COPY_BUFFER_SIZE + 2 * PAGE_SIZE_ASSUMED + ALIASING_MARGIN;

// Ranges under this size stay in the kernel, where one call beats two.
constexpr std::uint64_t SMALL_ENTRY_SIZE = std::uint64_t{16} * 1024;

// How much of a range goes one way between two looks at the chooser, and
// what the run's first long range on a page asks the file system to share.
constexpr std::uint64_t COPY_PIECE = std::uint64_t{1} << 20;

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// How a range of SMALL_ENTRY_SIZE and more is copied: in the kernel, or by
// pread and write through the buffer. Where the kernel copies through the
// page cache (ext4, tmpfs), a range goes through a pipe in page fragments,
// and the buffer may beat that or lose to it: on one machine the buffer was
// 10 to 30 % faster off a page, on another 1.5 times as fast off a page and
// 7 % faster on one, on a third as fast when the machine was quiet and far
// slower beside other work, and on ext4 the buffer lost seven times over on
// whole GiB on a page, most in the first run after a pause, while five timed
// MiB had found it faster: each page that write adds to the page cache is
// cleared first, which the kernel copy largely avoids. So both kinds start in
// the kernel, the floor's own way, and the buffer takes over only where it
// copied a long stretch faster and keeps being faster as it copies (see
// copy_chooser.h). Ranges on a page are tried over a longer stretch.
constexpr copy_choice_rules OFF_PAGE_RULES = {copy_way::kernel, 4 * MIB, 32 * MIB, 16 * MIB,
                                              32 * MIB};
constexpr copy_choice_rules ON_PAGE_RULES = {copy_way::kernel, 8 * MIB, 32 * MIB, 64 * MIB,
                                             64 * MIB};

bool refused_by_kernel(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP;
}

// Copies in the kernel while it makes progress, advancing both offsets and
// remaining. The bytes never pass through the process, and a file system that
// shares extents may not copy them at all.
void copy_in_kernel_while_it_goes(copy_state &state, platform_file input, std::uint64_t &from,
                                  platform_file output, std::uint64_t &to,
                                  std::uint64_t &remaining) {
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
            state.kernel_copy_usable = false;
        }
        return;
    }
}

bool on_page(std::uint64_t from, std::uint64_t to) {
    return from % PAGE_SIZE_ASSUMED == 0 &&
           (to == AT_OUTPUT_POSITION || to % PAGE_SIZE_ASSUMED == 0);
}

// The chooser that decides the way of a range, or null for one that is
// copied in the kernel.
copy_chooser *chooser_of(copy_state &state, std::uint64_t from, std::uint64_t to,
                         std::uint64_t size) {
    if (size < SMALL_ENTRY_SIZE) {
        return nullptr;
    }
    if (from % PAGE_SIZE_ASSUMED != 0) {
        return &state.off_page;
    }
    return on_page(from, to) && state.sharing == block_sharing::refused ? &state.on_page : nullptr;
}

// Shares the first part of the run's first long range on a page where the
// file system can, and notes what it answered; from, to and remaining move
// on by what was shared. Where it can, ranges on a page stay in the kernel
// (btrfs, XFS): it need not copy them at all.
void try_sharing(copy_state &state, platform_file input, std::uint64_t &from, platform_file output,
                 std::uint64_t &to, std::uint64_t &remaining) {
    if (state.sharing != block_sharing::untried || !state.kernel_copy_usable ||
        remaining < COPY_PIECE || !on_page(from, to)) {
        return;
    }
    int shared = share_blocks(input, from, output, to == AT_OUTPUT_POSITION ? nullptr : &to,
                              static_cast<std::size_t>(COPY_PIECE));
    if (shared == 1) {
        remaining -= COPY_PIECE;
        state.sharing = block_sharing::shared;
        return;
    }
    state.sharing = shared == 0 ? block_sharing::refused : block_sharing::untold;
}

// The buffer, made and its pages touched at the first buffered copy, so that
// no timed piece pays for that. It starts on a page and has room for the
// shift that buffer_place makes.
unsigned char *buffer_of(copy_state &state) {
    if (!state.buffer_space) {
        state.buffer_space.reset(new unsigned char[BUFFER_SPACE]);
        std::memset(state.buffer_space.get(), 0, BUFFER_SPACE);
    }
    auto address = reinterpret_cast<std::uintptr_t>(state.buffer_space.get());
    return state.buffer_space.get() + (PAGE_SIZE_ASSUMED - address % PAGE_SIZE_ASSUMED);
}

// Where in the buffer the bytes read from offset from, to be written at offset
// to, go. The kernel's copy into and out of the buffer runs at half speed when
// the place it writes lies a few bytes (up to 24 measured) past the place it
// reads, counted within a page. So the bytes take the same place within a page
// as they will in the output, and when that puts them just past where they lie
// in the input, they move on by a margin.
unsigned char *buffer_place(unsigned char *buffer, std::uint64_t from, std::uint64_t to) {
    auto read_from = static_cast<std::size_t>(from % PAGE_SIZE_ASSUMED);
    std::size_t place =
        to == AT_OUTPUT_POSITION ? 0 : static_cast<std::size_t>(to % PAGE_SIZE_ASSUMED);
    std::size_t ahead = (place + PAGE_SIZE_ASSUMED - read_from) % PAGE_SIZE_ASSUMED;
    if (ahead > 0 && ahead <= ALIASING_MARGIN) {
        place += ALIASING_MARGIN;
    }
    return buffer + place;
}

// Copies by pread and write through the buffer; from, to and remaining move
// on by what was copied.
copy_result copy_through_buffer(copy_state &state, platform_file input, std::uint64_t &from,
                                platform_file output, std::uint64_t &to, std::uint64_t &remaining) {
    if (remaining == 0) {
        return copy_result::copied;
    }
    unsigned char *buffer = buffer_of(state);
    while (remaining > 0) {
        unsigned char *place = buffer_place(buffer, from, to);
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

// Copies one piece the way the chooser says and tells it how long that took;
// from, to and remaining move on by what was copied. False when the piece was
// not all copied: the kernel stopped, or the buffer failed with result.
bool copy_timed_piece(copy_state &state, copy_chooser &chooser, platform_file input,
                      std::uint64_t &from, platform_file output, std::uint64_t &to,
                      std::uint64_t &remaining, copy_result &result) {
    std::uint64_t piece = std::min(remaining, COPY_PIECE);
    std::uint64_t left = piece;
    copy_way way = next_copy_way(chooser);
    if (way == copy_way::buffer) {
        buffer_of(state);
    }
    std::uint64_t began = state.clock();
    if (way == copy_way::kernel) {
        copy_in_kernel_while_it_goes(state, input, from, output, to, left);
    } else {
        result = copy_through_buffer(state, input, from, output, to, left);
    }
    std::uint64_t ended = state.clock();
    remaining -= piece - left;
    if (left > 0) {
        return false;
    }
    note_copied(chooser, piece, ended - began);
    return true;
}

// Copies the range a piece at a time, each the way its chooser says.
copy_result copy_chosen(copy_state &state, copy_chooser &chooser, platform_file input,
                        std::uint64_t from, platform_file output, std::uint64_t to,
                        std::uint64_t remaining) {
    copy_result result = copy_result::copied;
    while (remaining > 0 && state.kernel_copy_usable &&
           copy_timed_piece(state, chooser, input, from, output, to, remaining, result)) {
    }
    if (result != copy_result::copied || remaining == 0) {
        return result;
    }
    // The kernel stopped: the buffer copies the rest and tells why.
    return copy_through_buffer(state, input, from, output, to, remaining);
}

copy_state &process_copy_state() {
    static copy_state state;
    return state;
}

} // namespace

std::uint64_t steady_nanoseconds() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

copy_state::copy_state(copy_clock clock_used)
    : clock(clock_used), off_page(make_copy_chooser(OFF_PAGE_RULES)),
      on_page(make_copy_chooser(ON_PAGE_RULES)) {}

copy_result copy_range(copy_state &state, platform_file input, std::uint64_t from_offset,
                       platform_file output, std::uint64_t to_offset, std::uint64_t size) {
    std::uint64_t remaining = size;
    try_sharing(state, input, from_offset, output, to_offset, remaining);
    copy_chooser *chooser = chooser_of(state, from_offset, to_offset, remaining);
    if (chooser != nullptr) {
        return copy_chosen(state, *chooser, input, from_offset, output, to_offset, remaining);
    }
    if (state.kernel_copy_usable) {
        copy_in_kernel_while_it_goes(state, input, from_offset, output, to_offset, remaining);
    }
    return copy_through_buffer(state, input, from_offset, output, to_offset, remaining);
}

copy_result copy_entry_data(platform_file data, platform_file output, std::uint32_t start,
                            std::uint32_t size) {
    return copy_range(process_copy_state(), data, start, output, AT_OUTPUT_POSITION, size);
}

copy_result copy_range(platform_file input, std::uint64_t from_offset, platform_file output,
                       std::uint64_t to_offset, std::uint64_t size) {
    return copy_range(process_copy_state(), input, from_offset, output, to_offset, size);
}

void measure_copy_afresh() {
    copy_state &state = process_copy_state();
    state.off_page = make_copy_chooser(OFF_PAGE_RULES);
    state.on_page = make_copy_chooser(ON_PAGE_RULES);
    state.sharing = block_sharing::untried;
}

void set_kernel_copy(bool enabled) {
    process_copy_state().kernel_copy_usable = enabled;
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
