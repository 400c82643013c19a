// Files made in one go on Linux, through io_uring: for each file one chain of
// openat (into a slot of the ring's own file table) -> write -> close, and
// every chain of a batch handed to the kernel at once. The kernel's workers
// run the chains side by side; this process stays one thread and only waits.
//
// Where io_uring is missing or refused (an old kernel, kernel.io_uring_disabled,
// a seccomp filter, no room for the ring), make_new_files says so and does
// nothing, and the caller takes its plain way.
#include "platform.h"
#include "posix_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned STEPS = 3; // openat, write, close
// The ring first made takes batches of this many files: it tells whether
// io_uring works here at the cost of a few pages. A larger batch makes it
// anew, as large as that batch (up to NEW_FILES_MOST), so that a small
// archive gets a small ring and a batch goes in one submission.
constexpr std::size_t FIRST_RING_FILES = 8;
// As create_file's, but for O_CLOEXEC: a file in the ring's table is in no
// descriptor table, and the kernel refuses the flag there.
constexpr int CREATE_FLAGS = O_RDWR | O_CREAT | O_EXCL;

struct ring {
    int fd = -1;
    unsigned *sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned *sq_array = nullptr;
    io_uring_sqe *sqes = nullptr;
    unsigned *cq_head = nullptr;
    const unsigned *cq_tail = nullptr;
    unsigned cq_mask = 0;
    const io_uring_cqe *cqes = nullptr;
    void *rings = nullptr; // the mappings, to be given back when made anew
    std::size_t ring_bytes = 0;
    void *entries = nullptr;
    std::size_t entry_bytes = 0;
    std::size_t files = 0; // the files a batch may hold, slots in the file table
    bool tried = false;
};

ring the_ring;

int ring_setup(unsigned entries, io_uring_params &params) {
    return static_cast<int>(syscall(__NR_io_uring_setup, entries, &params));
}

int ring_enter(unsigned submit, unsigned wait) {
    return static_cast<int>(syscall(__NR_io_uring_enter, the_ring.fd, submit, wait,
                                    IORING_ENTER_GETEVENTS, nullptr, 0));
}

int ring_register(unsigned opcode, void *argument, unsigned count) {
    return static_cast<int>(syscall(__NR_io_uring_register, the_ring.fd, opcode, argument, count));
}

template <typename pointer> pointer at_offset(void *base, unsigned offset) {
    return reinterpret_cast<pointer>(static_cast<char *>(base) + offset);
}

// Maps the rings (one mapping for both, which every kernel with the file
// table's slots offers) and the submission entries.
bool map_rings(const io_uring_params &params) {
    std::size_t ring_bytes =
        std::max(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                 params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
    std::size_t entry_bytes = params.sq_entries * sizeof(io_uring_sqe);
    void *rings = mmap(nullptr, ring_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                       the_ring.fd, IORING_OFF_SQ_RING);
    void *sqes = mmap(nullptr, entry_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                      the_ring.fd, IORING_OFF_SQES);
    if (rings == MAP_FAILED || sqes == MAP_FAILED) {
        return false; // the mappings go with the process, which uses the plain way
    }
    the_ring.rings = rings;
    the_ring.ring_bytes = ring_bytes;
    the_ring.entries = sqes;
    the_ring.entry_bytes = entry_bytes;
    the_ring.sq_tail = at_offset<unsigned *>(rings, params.sq_off.tail);
    the_ring.sq_mask = *at_offset<unsigned *>(rings, params.sq_off.ring_mask);
    the_ring.sq_array = at_offset<unsigned *>(rings, params.sq_off.array);
    the_ring.sqes = static_cast<io_uring_sqe *>(sqes);
    the_ring.cq_head = at_offset<unsigned *>(rings, params.cq_off.head);
    the_ring.cq_tail = at_offset<const unsigned *>(rings, params.cq_off.tail);
    the_ring.cq_mask = *at_offset<unsigned *>(rings, params.cq_off.ring_mask);
    the_ring.cqes = at_offset<const io_uring_cqe *>(rings, params.cq_off.cqes);
    return true;
}

// Makes the ring and its empty file table for batches of up to files files;
// false when the kernel has no io_uring, refuses it, or lacks what a chain
// needs.
bool make_ring(std::size_t files) {
    io_uring_params params{};
    int fd = ring_setup(static_cast<unsigned>(files * STEPS), params);
    if (fd < 0) {
        return false;
    }
    the_ring.fd = fd;
    io_uring_rsrc_register table{};
    table.nr = static_cast<std::uint32_t>(files);
    table.flags = IORING_RSRC_REGISTER_SPARSE;
    bool usable = (params.features & IORING_FEAT_SINGLE_MMAP) != 0 &&
                  (params.features & IORING_FEAT_NODROP) != 0 && map_rings(params) &&
                  ring_register(IORING_REGISTER_FILES2, &table, sizeof table) == 0;
    if (!usable) {
        (void)close(fd); // never used: nothing to lose
        the_ring.fd = -1;
    }
    the_ring.files = usable ? files : 0;
    return usable;
}

// Gives back a ring with no chain in flight: every batch waits for all of its.
void give_back_ring() {
    // Unchecked: these were mapped and opened by make_ring, and nothing is
    // written through them once every completion is taken.
    (void)munmap(the_ring.rings, the_ring.ring_bytes);
    (void)munmap(the_ring.entries, the_ring.entry_bytes);
    (void)close(the_ring.fd);
    the_ring.fd = -1;
    the_ring.files = 0;
}

// A ring that takes a batch of files files: the first one small, made anew
// when a batch is larger; false for good once the kernel refused one.
bool ring_ready(std::size_t files) {
    if (!the_ring.tried) {
        the_ring.tried = true;
        if (!make_ring(FIRST_RING_FILES)) {
            return false;
        }
    }
    if (the_ring.fd < 0) {
        return false;
    }
    if (files <= the_ring.files) {
        return true;
    }
    give_back_ring();
    std::size_t size = FIRST_RING_FILES;
    while (size < files) {
        size *= 2;
    }
    return make_ring(std::min(size, NEW_FILES_MOST));
}

io_uring_sqe &next_entry(unsigned &tail) {
    unsigned place = tail & the_ring.sq_mask;
    the_ring.sq_array[place] = place;
    io_uring_sqe &entry = the_ring.sqes[place];
    std::memset(&entry, 0, sizeof entry);
    tail += 1;
    return entry;
}

// user_data: the file's place in the batch and the step.
std::uint64_t tag(std::size_t which, unsigned step) {
    return static_cast<std::uint64_t>(which) * STEPS + step;
}

// One file's chain. The close is linked hard, so that it runs whether the
// write worked or not, and the slot is free again after every chain.
void queue_file(const new_file &file, std::size_t which, unsigned &tail) {
    io_uring_sqe &open = next_entry(tail);
    open.opcode = IORING_OP_OPENAT;
    open.fd = AT_FDCWD;
    open.addr = reinterpret_cast<std::uintptr_t>(file.name);
    open.len = posix_layer::NEW_FILE_MODE;
    open.open_flags = CREATE_FLAGS;
    open.file_index = static_cast<std::uint32_t>(which) + 1;
    open.flags = IOSQE_IO_LINK | IOSQE_ASYNC;
    open.user_data = tag(which, 0);
    if (file.size > 0) {
        io_uring_sqe &write = next_entry(tail);
        write.opcode = IORING_OP_WRITE;
        write.fd = static_cast<int>(which);
        write.addr = reinterpret_cast<std::uintptr_t>(file.bytes);
        write.len = file.size;
        write.off = 0;
        write.flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        write.user_data = tag(which, 1);
    }
    io_uring_sqe &close_it = next_entry(tail);
    close_it.opcode = IORING_OP_CLOSE;
    close_it.file_index = static_cast<std::uint32_t>(which) + 1;
    close_it.user_data = tag(which, 2);
}

// What one step's completion says of its file: the open decides whether it
// was made, and after it the first failure stands (a cancelled step follows
// a failed one).
void take_completion(const io_uring_cqe &done, new_file *files) {
    new_file &file = files[done.user_data / STEPS];
    unsigned step = static_cast<unsigned>(done.user_data % STEPS);
    bool short_write =
        step == 1 && done.res >= 0 && static_cast<std::uint32_t>(done.res) != file.size;
    int error = done.res < 0 ? -done.res : short_write ? ENOSPC : 0;
    if (step == 0) {
        file.made = error == 0;
        file.error = error;
    } else if (error != 0 && error != ECANCELED && file.error == 0) {
        file.error = error;
    }
}

// Hands the queued entries to the kernel and takes every completion; false
// when the kernel took none of them. Should it fail later (it does not, short
// of a fault in this file), the files not yet reported stay failed, and the
// ring is not used again.
bool run_batch(unsigned queued, new_file *files) {
    unsigned waiting = queued;
    unsigned to_submit = queued;
    while (waiting > 0) {
        int entered = ring_enter(to_submit, waiting);
        if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
            the_ring.fd = -1; // left open: chains may still hold its slots
            return to_submit != queued;
        }
        to_submit -= entered > 0 ? static_cast<unsigned>(entered) : 0;
        unsigned head = *the_ring.cq_head;
        unsigned tail = __atomic_load_n(the_ring.cq_tail, __ATOMIC_ACQUIRE);
        for (; head != tail; ++head) {
            take_completion(the_ring.cqes[head & the_ring.cq_mask], files);
            waiting -= 1;
        }
        __atomic_store_n(the_ring.cq_head, head, __ATOMIC_RELEASE);
    }
    return true;
}

} // namespace

bool make_new_files(new_file *files, std::size_t count) {
    if (count == 0 || count > NEW_FILES_MOST || !ring_ready(count)) {
        return false;
    }
    unsigned tail = *the_ring.sq_tail;
    unsigned first = tail;
    for (std::size_t which = 0; which < count; ++which) {
        files[which].error = EIO; // until its chain says otherwise
        files[which].made = false;
        queue_file(files[which], which, tail);
    }
    __atomic_store_n(the_ring.sq_tail, tail, __ATOMIC_RELEASE);
    return run_batch(tail - first, files);
}

bool can_make_new_files() {
    return ring_ready(0);
}
