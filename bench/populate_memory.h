// Before a timed run that fills the page cache: on a virtual machine whose host
// takes back memory left free for a few seconds, the run would otherwise pay a
// host fault for every page it fills and measure the host, not the program.
#pragma once

#include <cstddef>

// Touches bytes of fresh memory so the host backs it again, then gives it back.
// Best effort: nothing happens where the kernel cannot populate a mapping.
void populate_free_memory(std::size_t bytes);
