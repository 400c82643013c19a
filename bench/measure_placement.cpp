// Measures how the place of the bytes in a pread/write copy buffer meets the
// place of the entry's start within its page, to choose where the copy puts
// them. For each start offset within a page and each placement it copies one
// large entry out of a data file into a fresh output file, warm cache, and
// prints the median time of the rounds.
//
//   measure_placement FOLDER [MiB] [ROUNDS] [START,START,...]
//
// Placements: "aligned" (the buffer starts on a page), "same offset" (the
// bytes start at the start's own offset within a page), "+16" (where malloc
// puts a large block), "+256" (a buffer that follows other static data),
// "+2048" (half a page in), and the kernel's copy_file_range for comparison.
#include "populate_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t PAGE = 4096;
constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
alignas(PAGE) unsigned char buffer[BUFFER_SIZE + 2 * PAGE];

enum placement { aligned, same_offset, plus_16, plus_256, plus_2048, kernel, PLACEMENTS };
const char *const PLACEMENT_NAMES[] = {"aligned", "same offset", "+16", "+256", "+2048", "kernel"};

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

void copy_buffered(int data, int output, off_t start, std::size_t size, std::size_t shift) {
    while (size > 0) {
        std::size_t wanted = std::min(size, BUFFER_SIZE);
        ssize_t got = pread(data, buffer + shift, wanted, start);
        if (got <= 0 || write(output, buffer + shift, static_cast<std::size_t>(got)) != got) {
            fail("copy");
        }
        start += got;
        size -= static_cast<std::size_t>(got);
    }
}

void copy_kernel(int data, int output, off_t start, std::size_t size) {
    while (size > 0) {
        ssize_t copied = copy_file_range(data, &start, output, nullptr, size, 0);
        if (copied <= 0) {
            fail("copy_file_range");
        }
        size -= static_cast<std::size_t>(copied);
    }
}

double time_copy(const std::string &folder, int data, off_t start, std::size_t size,
                 placement how) {
    std::string name = folder + "/output.bin";
    (void)unlink(name.c_str()); // absent the first time
    populate_free_memory(2 * size);
    auto started = std::chrono::steady_clock::now();
    int output = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (output < 0) {
        fail("open output");
    }
    std::size_t in_page = static_cast<std::size_t>(start) % PAGE;
    switch (how) {
    case aligned:
        copy_buffered(data, output, start, size, 0);
        break;
    case same_offset:
        copy_buffered(data, output, start, size, in_page);
        break;
    case plus_16:
        copy_buffered(data, output, start, size, 16);
        break;
    case plus_256:
        copy_buffered(data, output, start, size, 256);
        break;
    case plus_2048:
        copy_buffered(data, output, start, size, 2048);
        break;
    case kernel:
        copy_kernel(data, output, start, size);
        break;
    case PLACEMENTS:
        break;
    }
    if (close(output) != 0) {
        fail("close");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_placement FOLDER [MiB] [ROUNDS]\n");
        return 2;
    }
    std::string folder = argv[1];
    std::size_t size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256) << 20U;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    std::string data_name = folder + "/data.bin";
    int data = open(data_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (data < 0) {
        fail("open data");
    }
    std::vector<unsigned char> block(1U << 20U);
    unsigned seed = 1;
    for (std::size_t written = 0; written < size + PAGE; written += block.size()) {
        for (unsigned char &byte : block) {
            seed = seed * 1103515245U + 12345U;
            byte = static_cast<unsigned char>(seed >> 16U);
        }
        if (write(data, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            fail("write data");
        }
    }
    std::vector<off_t> starts = {0, 8, 16, 24, 38, 64, 238, 555, 642, 872, 1000, 2048, 3000, 4095};
    if (argc > 4) {
        starts.clear();
        for (char *next = argv[4]; *next != '\0';) {
            starts.push_back(std::strtol(next, &next, 10));
            next += *next == ',' ? 1 : 0;
        }
    }
    std::printf("| start in page |");
    for (const char *name : PLACEMENT_NAMES) {
        std::printf(" %s |", name);
    }
    std::printf("\n|---|");
    for (int how = 0; how < PLACEMENTS; ++how) {
        std::printf("---|");
    }
    std::printf("\n");
    for (off_t start : starts) {
        std::vector<std::vector<double>> seconds(PLACEMENTS);
        for (int round = 0; round < rounds; ++round) {
            for (int how = 0; how < PLACEMENTS; ++how) {
                int turn = (how + round) % PLACEMENTS;
                seconds[static_cast<std::size_t>(turn)].push_back(
                    time_copy(folder, data, start, size, static_cast<placement>(turn)));
            }
        }
        std::printf("| %ld |", static_cast<long>(start));
        for (const std::vector<double> &times : seconds) {
            std::printf(" %.3f |", median(times));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    (void)unlink((folder + "/output.bin").c_str()); // scratch files
    (void)unlink(data_name.c_str());
    return 0;
}
