#include "populate_memory.h"

#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14 and later
#endif

void populate_free_memory(std::size_t bytes) {
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return; // nothing to populate with; the run is timed all the same
    }
    (void)madvise(memory, bytes, MADV_POPULATE_WRITE); // best effort, see above
    (void)munmap(memory, bytes);                       // a mapping just made: cannot fail here
}
