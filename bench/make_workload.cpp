// Writes one of the benchmark's archives, "soundgc.fat" and "soundgc.big", into
// a folder. The same workload and scale always give the same bytes.
//
//   make_workload small|sorted|fixed|large|large_aligned|mixed|long_names FOLDER [SCALE [OFFSETS]]
//
// small: 100,000 entries of 0 to 4 KiB spread over 256 folders, dense
// sorted: the entries of small listed folder by folder, each folder's in the
//        byte order of their names, as archive_pack lists a tree
// fixed: as small, but every entry 2 KiB (their mean), all different: clips
//        of one length, which must pack as fast as files of many sizes
// large: 4 entries of 256 MiB, each starting at its own offset within a page:
//        OFFSETS, as "238,555,38,24" (the default), one per entry
// large_aligned: 4 entries of 256 MiB starting on page boundaries, laid out in
//        the data file in another order than the index's (3, 1, 4, 2)
// mixed: 4,000 entries of 64 to 512 KiB spread over 64 folders, dense
// long_names: 100,000 entries of 0 to 64 bytes spread over 256 folders, each
//        name 255 bytes long (256 with its zero, the most a record holds)
// SCALE (default 1) multiplies the number of entries, or for the large ones
// their size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct workload {
    const char *name;
    std::uint64_t entries;
    std::uint64_t smallest;
    std::uint64_t largest;
    unsigned folders; // 0: every entry at the top of the tree
    bool by_folder;   // listed folder by folder, in the byte order of the names
    bool long_names;  // each name padded to the longest a record holds
};

constexpr std::uint64_t PAGE = 4096;
// Where the entries of large_aligned lie in the data file, by index order.
const std::uint64_t ALIGNED_SLOTS[] = {2, 0, 3, 1};

const workload WORKLOADS[] = {
    {"small", 100000, 0, 4096, 256, false, false},
    {"sorted", 100000, 0, 4096, 256, true, false},
    {"fixed", 100000, 2048, 2048, 256, false, false},
    {"large", 4, 256U << 20U, 256U << 20U, 0, false, false},
    {"large_aligned", 4, 256U << 20U, 256U << 20U, 0, false, false},
    {"mixed", 4000, 64U << 10U, 512U << 10U, 64, false, false},
    {"long_names", 100000, 0, 64, 256, false, true},
};

// splitmix64: small, fast and the same everywhere.
std::uint64_t next_random(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

void put_word(std::string &out, std::uint32_t word) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((word >> shift) & 0xFFU);
    }
}

bool write_index(const std::string &path, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Random bytes, so that no file system can compress or dedupe them away.
bool write_data(const std::string &path, std::uint64_t total, std::uint64_t seed) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::vector<std::uint64_t> block(1U << 17U); // 1 MiB
    bool written = true;
    while (total > 0 && written) {
        for (std::uint64_t &word : block) {
            word = next_random(seed);
        }
        std::size_t count =
            total < block.size() * 8 ? static_cast<std::size_t>(total) : block.size() * 8;
        written = std::fwrite(block.data(), 1, count, file) == count;
        total -= count;
    }
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: make_workload small|sorted|fixed|large|large_aligned|mixed|long_names "
                     "FOLDER [SCALE [OFFSETS]]\n");
        return 2;
    }
    const workload *chosen = nullptr;
    for (const workload &candidate : WORKLOADS) {
        if (std::strcmp(argv[1], candidate.name) == 0) {
            chosen = &candidate;
        }
    }
    double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    if (chosen == nullptr || !(scale > 0)) {
        std::fprintf(stderr, "make_workload: unknown workload or bad scale\n");
        return 2;
    }
    workload shape = *chosen;
    if (shape.folders == 0) {
        shape.smallest = static_cast<std::uint64_t>(static_cast<double>(shape.smallest) * scale);
        shape.largest = shape.smallest;
    } else {
        shape.entries = static_cast<std::uint64_t>(static_cast<double>(shape.entries) * scale);
    }
    if (shape.entries == 0) {
        shape.entries = 1;
    }
    std::vector<std::uint64_t> in_page = {238, 555, 38, 24};
    if (argc > 4) {
        in_page.clear();
        for (char *next = argv[4]; *next != '\0';) {
            in_page.push_back(std::strtoull(next, &next, 10) % PAGE);
            next += *next == ',' ? 1 : 0;
        }
    }
    bool unaligned = std::strcmp(shape.name, "large") == 0;
    bool aligned = std::strcmp(shape.name, "large_aligned") == 0;
    // Large entries get a page of room each, so that every start can lie where asked.
    std::uint64_t slot = (shape.smallest + PAGE - 1) / PAGE * PAGE + PAGE;

    std::uint64_t random = 20261218;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (std::uint64_t entry = 0; entry < shape.entries; ++entry) {
        std::uint64_t size =
            shape.smallest + next_random(random) % (shape.largest - shape.smallest + 1);
        char name[64];
        if (shape.folders == 0) {
            std::snprintf(name, sizeof name, "%s%02llu.bin", shape.name,
                          static_cast<unsigned long long>(entry));
        } else {
            std::snprintf(name, sizeof name, "folder%03llu/sound%06llu.wav",
                          static_cast<unsigned long long>(next_random(random) % shape.folders),
                          static_cast<unsigned long long>(entry));
        }
        std::string padded = name;
        if (shape.long_names) {
            padded.insert(padded.size() - 4, 255 - padded.size(), 'n');
        }
        entries.emplace_back(padded, size);
    }
    if (shape.by_folder) {
        std::sort(entries.begin(), entries.end());
    }
    std::string index;
    std::uint64_t offset = 0;
    for (std::uint64_t entry = 0; entry < shape.entries; ++entry) {
        const char *name = entries[entry].first.c_str();
        std::uint64_t size = entries[entry].second;
        std::size_t name_length = std::strlen(name) + 1;
        put_word(index, static_cast<std::uint32_t>(entry + 1));
        std::uint64_t start = offset;
        if (unaligned) {
            start = entry * slot + (in_page.empty() ? 0 : in_page[entry % in_page.size()]);
        } else if (aligned) {
            start = ALIGNED_SLOTS[entry % 4] * slot + entry / 4 * 4 * slot;
        }
        put_word(index, static_cast<std::uint32_t>(start));
        put_word(index, static_cast<std::uint32_t>(size));
        put_word(index, 0);
        put_word(index, static_cast<std::uint32_t>(name_length));
        index.append(name, name_length);
        offset = std::max(offset, start + size);
        if (!unaligned && !aligned) {
            offset = start + size;
        }
    }
    if (offset > 0xFFFFFFFFULL) {
        std::fprintf(stderr, "make_workload: the data would pass 4 GiB\n");
        return 2;
    }
    std::string folder = argv[2];
    if (!write_index(folder + "/soundgc.fat", index) ||
        !write_data(folder + "/soundgc.big", offset, random)) {
        std::fprintf(stderr, "make_workload: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
