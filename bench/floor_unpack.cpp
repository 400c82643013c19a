// The least an unpacker of these archives can do, as a yardstick: per entry one
// open, the copy and one close, plus a mkdir for each new folder, and the
// listing through one large buffer. It checks nothing and trusts the archive,
// so it is only for the benchmark's own well-formed workloads.
//
//   floor_unpack kernel   copies with copy_file_range
//   floor_unpack buffer   copies with pread and write through one 1 MiB buffer
//   floor_unpack uring    2048 entries at a time: their bytes read at once,
//                         then one io_uring chain each (openat, write,
//                         close), all handed to the kernel together (the
//                         platform layer's make_new_files); an entry whose
//                         chain fails (its folder is missing) is written as
//                         by "buffer"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char listing[1U << 16U];
std::size_t listed = 0;
// Page-aligned: a buffer that is not makes the copies in and out of it slower
// for some starts, and the floor would not be one.
alignas(4096) unsigned char copy_buffer[1U << 20U];

void flush_listing() {
    std::size_t done = 0;
    while (done < listed) {
        ssize_t wrote = write(STDOUT_FILENO, listing + done, listed - done);
        if (wrote <= 0) {
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    listed = 0;
}

void list(const char *format, ...) __attribute__((format(printf, 1, 2)));
void list(const char *format, ...) {
    if (listed + 512 > sizeof listing) {
        flush_listing();
    }
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(listing + listed, sizeof listing - listed, format, arguments);
    va_end(arguments);
    listed += static_cast<std::size_t>(length);
}

std::uint32_t word(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
           static_cast<std::uint32_t>(bytes[2]) << 16U |
           static_cast<std::uint32_t>(bytes[3]) << 24U;
}

int open_output(char *name) {
    int output = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (output >= 0) {
        return output;
    }
    char *slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        return -1;
    }
    *slash = '\0';
    list("create dir %s\n", name);
    mkdir(name, 0777);
    *slash = '/';
    return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

void copy_kernel(int data, int output, off_t start, std::size_t size) {
    while (size > 0) {
        ssize_t copied = copy_file_range(data, &start, output, nullptr, size, 0);
        if (copied <= 0) {
            return;
        }
        size -= static_cast<std::size_t>(copied);
    }
}

void copy_buffered(int data, int output, off_t start, std::size_t size) {
    while (size > 0) {
        std::size_t wanted = size < sizeof copy_buffer ? size : sizeof copy_buffer;
        ssize_t got = pread(data, copy_buffer, wanted, start);
        if (got <= 0 || write(output, copy_buffer, static_cast<std::size_t>(got)) != got) {
            return;
        }
        start += got;
        size -= static_cast<std::size_t>(got);
    }
}

struct pending_entry {
    char name[257];
    std::uint32_t start;
    std::uint32_t size;
};

pending_entry pending[NEW_FILES_MOST];
new_file files[NEW_FILES_MOST];
alignas(4096) unsigned char batch_bytes[8U << 20U];

// Writes the pending entries: all at once where they can be, as "buffer"
// writes them otherwise.
void write_pending(int data, std::size_t count) {
    std::uint64_t first = pending[0].start;
    std::uint64_t end = pending[count - 1].start + std::uint64_t{pending[count - 1].size};
    bool read = end - first <= sizeof batch_bytes &&
                pread(data, batch_bytes, end - first, static_cast<off_t>(first)) ==
                    static_cast<ssize_t>(end - first);
    for (std::size_t which = 0; which < count; ++which) {
        files[which] = {pending[which].name, batch_bytes + (pending[which].start - first),
                        pending[which].size, 0, false};
    }
    bool made = read && make_new_files(files, count);
    for (std::size_t which = 0; which < count; ++which) {
        if (made && files[which].error == 0) {
            continue;
        }
        int output = open_output(pending[which].name);
        if (output >= 0) {
            copy_buffered(data, output, pending[which].start, pending[which].size);
            close(output);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    bool kernel = argc > 1 && std::strcmp(argv[1], "kernel") == 0;
    bool uring = argc > 1 && std::strcmp(argv[1], "uring") == 0;
    std::FILE *index = std::fopen("soundgc.fat", "rb");
    int data = open("soundgc.big", O_RDONLY);
    if (index == nullptr || data < 0) {
        return 1;
    }
    static char index_buffer[1U << 16U];
    std::setvbuf(index, index_buffer, _IOFBF, sizeof index_buffer);
    unsigned char header[20];
    char name[257];
    std::size_t count = 0;
    while (std::fread(header, 1, sizeof header, index) == sizeof header) {
        std::uint32_t name_length = word(header + 16);
        if (name_length > 256 || std::fread(name, 1, name_length, index) != name_length) {
            return 1;
        }
        name[name_length] = '\0';
        list("%d %s \t start: %08x\tsize: %d\n", static_cast<int>(word(header)), name,
             word(header + 4), static_cast<int>(word(header + 8)));
        if (uring) {
            pending[count] = {{}, word(header + 4), word(header + 8)};
            std::memcpy(pending[count].name, name, name_length + 1);
            count += 1;
            if (count == NEW_FILES_MOST) {
                write_pending(data, count);
                count = 0;
            }
            continue;
        }
        int output = open_output(name);
        if (output < 0) {
            return 1;
        }
        if (kernel) {
            copy_kernel(data, output, word(header + 4), word(header + 8));
        } else {
            copy_buffered(data, output, word(header + 4), word(header + 8));
        }
        close(output);
    }
    if (count > 0) {
        write_pending(data, count);
    }
    flush_listing();
    return 0;
}
