/*
 * Files written ranges under more of their hashes as these become known: by size alone, then a
 * small one in by_hash, a large one in by_first_page and later by_hash. The maps hold positions in
 * index.ranges, which stay valid as that vector grows. A range that size_seen or first_page_seen
 * hands back has to be hashed and filed before the next lookup, or that lookup misses it.
 */
#include "pack_twins.h"

namespace {

// Where a size and a hash are filed: both in one word. Ranges filed together
// by chance are told apart by their own size and hashes.
std::uint64_t hash_key(std::uint64_t size, std::uint64_t hash) {
    // The product wraps modulo 2^64, which is harmless: equal sizes and hashes still give equal
    // keys.
    return hash ^ (size * 0x9E3779B97F4A7C15ULL);
}

} // namespace

bool size_seen(const twin_index &index, std::uint64_t size, std::size_t &unhashed) {
    auto found = index.unhashed_of_size.find(size);
    unhashed = found != index.unhashed_of_size.end() ? found->second : NO_RANGE;
    return found != index.unhashed_of_size.end();
}

void file_first_hash(twin_index &index, std::size_t range, std::uint64_t hash, bool small) {
    written_range &earlier = index.ranges[range];
    earlier.first_hash = hash;
    // The key stays, with NO_RANGE in it: erasing it would make size_seen take the next range of
    // this size for the first.
    index.unhashed_of_size[earlier.size] = NO_RANGE;
    if (small) {
        index.by_hash.emplace(hash_key(earlier.size, hash), range);
    } else {
        // Another range filed under this key could only be a collision of
        // sizes and hashes: this one is then never looked up.
        (void)index.by_first_page.emplace(hash_key(earlier.size, hash), range);
    }
}

bool first_page_seen(const twin_index &index, std::uint64_t size, std::uint64_t first_hash,
                     std::size_t &pending) {
    auto found = index.by_first_page.find(hash_key(size, first_hash));
    pending = found != index.by_first_page.end() ? found->second : NO_RANGE;
    return found != index.by_first_page.end();
}

void file_whole_hash(twin_index &index, std::size_t range, std::uint64_t hash) {
    written_range &earlier = index.ranges[range];
    earlier.whole_hash = hash;
    // Needs first_hash as file_first_hash left it, to reach the same slot.
    index.by_first_page[hash_key(earlier.size, earlier.first_hash)] = NO_RANGE;
    index.by_hash.emplace(hash_key(earlier.size, hash), range);
}

void ranges_with_hash(const twin_index &index, std::uint64_t size, std::uint64_t hash,
                      std::vector<std::size_t> &found) {
    found.clear();
    auto candidates = index.by_hash.equal_range(hash_key(size, hash));
    for (auto candidate = candidates.first; candidate != candidates.second; ++candidate) {
        const written_range &earlier = index.ranges[candidate->second];
        // A large range may match by its first page's hash alone, so a match is only a candidate
        // until the bytes are compared.
        bool small_match = earlier.first_hash == hash;
        bool large_match = earlier.whole_hash == hash;
        if (earlier.size == size && (small_match || large_match)) {
            found.push_back(candidate->second);
        }
    }
}

void file_range(twin_index &index, const written_range &range, bool first_known, bool whole_known,
                bool small) {
    std::size_t which = index.ranges.size();
    index.ranges.push_back(range);
    if (!first_known) {
        // With ranges 0 to 3 filed, a first range of 500 bytes becomes 4, and size_seen for 500
        // then yields 4.
        index.unhashed_of_size[range.size] = which;
    } else if (small) {
        index.by_hash.emplace(hash_key(range.size, range.first_hash), which);
    } else if (!whole_known) {
        index.by_first_page[hash_key(range.size, range.first_hash)] = which;
    } else {
        index.by_hash.emplace(hash_key(range.size, range.whole_hash), which);
    }
}
