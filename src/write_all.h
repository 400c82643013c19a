#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes all count bytes to fd, going on after short writes. Returns false if a
// write fails or stops making progress.
bool write_all(int fd, const void *bytes, std::size_t count);

// The same at offset of fd, leaving its position where it was.
bool pwrite_all(int fd, const void *bytes, std::size_t count, off_t offset);
