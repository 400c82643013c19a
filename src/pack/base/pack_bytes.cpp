/*
 * Compares and hashes ranges of files piece by piece through two fixed buffers, so memory use does
 * not grow with the range. Each loop reads the next piece at its offset plus done and stops at the
 * first failed read, short read or difference. The buffers are shared by the calls, so no two of
 * them may run at the same time. hash_of_source and hash_of_index put hash_content behind a plain
 * true or false and report what went wrong.
 */
#include "pack_bytes.h"

#include "core/report.h"
#include "pack_files.h"
#include "pack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// xxHash is compiled in from its header and inlined: no library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// A range of 600 KiB is taken as pieces of 256, 256 and 88 KiB.
constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;

// Two buffers serve every comparison and hash of the run.
alignas(4096) unsigned char one_buffer[BUFFER_SIZE];
alignas(4096) unsigned char other_buffer[BUFFER_SIZE];

} // namespace

byte_comparison compare_ranges(platform_file one, std::uint64_t one_offset, platform_file other,
                               std::uint64_t other_offset, std::uint64_t size) {
    for (std::uint64_t done = 0; done < size;) {
        // The smaller value is chosen in 64 bits and only then narrowed, so a size beyond
        // std::size_t is not cut before the comparison.
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, BUFFER_SIZE));
        long long mine = read_fully_at(one, one_buffer, wanted, one_offset + done);
        if (mine < 0) {
            return byte_comparison::first_unreadable;
        }
        long long theirs = read_fully_at(other, other_buffer, wanted, other_offset + done);
        if (theirs < 0) {
            return byte_comparison::second_unreadable;
        }
        // Two reads that are equally short still count as different: past their end the buffers
        // hold bytes of an earlier piece, which memcmp must not judge.
        if (mine != theirs || static_cast<std::size_t>(mine) != wanted ||
            std::memcmp(one_buffer, other_buffer, wanted) != 0) {
            return byte_comparison::different;
        }
        done += wanted;
    }
    return byte_comparison::same;
}

byte_comparison compare_with_range(const unsigned char *bytes, std::uint64_t size,
                                   platform_file other, std::uint64_t other_offset) {
    for (std::uint64_t done = 0; done < size;) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, BUFFER_SIZE));
        long long theirs = read_fully_at(other, other_buffer, wanted, other_offset + done);
        if (theirs < 0) {
            return byte_comparison::second_unreadable;
        }
        if (static_cast<std::size_t>(theirs) != wanted ||
            std::memcmp(bytes + done, other_buffer, wanted) != 0) {
            return byte_comparison::different;
        }
        done += wanted;
    }
    return byte_comparison::same;
}

hash_result hash_content(platform_file file, std::uint64_t offset, std::uint64_t size, bool wide,
                         content_hash &hash) {
    XXH3_state_t state;
    (void)(wide ? XXH3_128bits_reset(&state) : XXH3_64bits_reset(&state)); // a state on hand
    // With size 0 nothing is read and the digest is that of empty input.
    for (std::uint64_t done = 0; done < size;) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, BUFFER_SIZE));
        long long got = read_fully_at(file, one_buffer, wanted, offset + done);
        if (got < 0) {
            return hash_result::unreadable;
        }
        // Both early returns leave hash as the caller passed it; it is set only after the last
        // piece.
        if (static_cast<std::size_t>(got) != wanted) {
            return hash_result::short_of_it;
        }
        (void)(wide ? XXH3_128bits_update(&state, one_buffer, wanted)
                    : XXH3_64bits_update(&state, one_buffer, wanted)); // cannot fail on memory
        done += wanted;
    }
    if (wide) {
        XXH128_hash_t digest = XXH3_128bits_digest(&state);
        hash = {digest.high64, digest.low64};
    } else {
        hash = {0, XXH3_64bits_digest(&state)};
    }
    return hash_result::hashed;
}

std::uint64_t hash_bytes(const unsigned char *bytes, std::size_t count) {
    return XXH3_64bits(bytes, count);
}

bool hash_of_source(const byte_source &source, std::uint64_t size, std::uint64_t &hash) {
    content_hash hashed;
    hash_result result = hash_content(source.file, source.offset, size, false, hashed);
    // Copied before the result is looked at: after a failure hash is 0, from content_hash's
    // initializers, so callers must go by the return value.
    hash = hashed.low;
    if (result == hash_result::unreadable) {
        report_errno(source.name);
    } else if (result == hash_result::short_of_it) {
        report(source.name, CHANGED_WHILE_READ);
    }
    return result == hash_result::hashed;
}

bool hash_of_index(const original_pair &original, std::uint64_t &size, content_hash &hash) {
    file_identity identity{};
    platform_file index = open_regular_file(original.index_name, identity, size);
    if (index == NO_FILE) {
        return false;
    }
    hash_result result = hash_content(index, 0, size, true, hash);
    // Closing may change errno, so the value a failed read left is kept for report_errno below.
    int error = errno;
    close_file(index); // read only: nothing to lose
    errno = error;
    if (result != hash_result::hashed) {
        report_errno(original.index_name);
        return false;
    }
    return true;
}
