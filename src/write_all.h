#pragma once

#include <cstddef>

// Writes all count bytes to fd, going on after short writes. Returns false if a
// write fails or stops making progress.
bool write_all(int fd, const void *bytes, std::size_t count);
