#include "pack_data.h"

#include "core/entry_copy.h"
#include "pack_messages.h"

#include <algorithm>
#include <cstring>

// xxHash is compiled in from its header and inlined: no library at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{256} * 1024;
constexpr std::uint64_t LARGEST_WORD = 0xFFFFFFFFU;
constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20U;
constexpr std::uint64_t FIRST_PAGE = 4096;

// Entries up to BUFFER_SIZE are read into the stage, which has room for
// several and is written out a block at a time.
constexpr std::size_t STAGE_SIZE = std::size_t{2} << 20U;

// Three buffers serve the whole run: one for a large entry being read, one
// for the range it is compared with, and the stage. Entries are read with
// room for one byte more, which tells a file that has grown.
alignas(4096) unsigned char entry_buffer[BUFFER_SIZE + 1];
alignas(4096) unsigned char other_buffer[BUFFER_SIZE];
alignas(4096) unsigned char stage[STAGE_SIZE];

// Reads count bytes at offset, fewer only at the end of the file; -1 on error.
long long read_fully_at(platform_file file, unsigned char *into, std::size_t count,
                        std::uint64_t offset) {
    std::size_t got = 0;
    while (got < count) {
        long long now = read_at(file, into + got, count - got, offset + got);
        if (now < 0) {
            return -1;
        }
        if (now == 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    return static_cast<long long>(got);
}

bool report_copy(copy_result result, const byte_source &source, const data_layout &layout) {
    switch (result) {
    case copy_result::copied:
        return true;
    case copy_result::data_short:
        report(source.name, CHANGED_WHILE_READ);
        return false;
    case copy_result::data_unreadable:
        report_errno(source.name);
        return false;
    case copy_result::output_unwritable:
        report_errno(layout.data_name);
        return false;
    }
    return false;
}

// A file must end where it ended when its size was taken.
bool kept_its_size(const byte_source &source) {
    if (!source.is_file) {
        return true;
    }
    file_info info{};
    if (!describe_file(source.file, info)) {
        report_errno(source.name);
        return false;
    }
    if (info.size != source.size) {
        report(source.name, CHANGED_WHILE_READ);
        return false;
    }
    return true;
}

// Reads a source that fits the buffer whole into into, which has room for
// one byte more; false after reporting. A file is asked for that byte, which
// it has only if it grew: the first read normally answers both.
bool read_whole(const byte_source &source, unsigned char *into) {
    std::size_t wanted = static_cast<std::size_t>(source.size) + (source.is_file ? 1 : 0);
    long long got = read_at(source.file, into, wanted, source.offset);
    if (got >= 0 && static_cast<std::uint64_t>(got) < source.size) {
        // Short of the size: the rest, if the file still has it.
        auto first = static_cast<std::size_t>(got);
        long long rest =
            read_fully_at(source.file, into + first, wanted - first, source.offset + first);
        got = rest < 0 ? rest : got + rest;
    }
    if (got < 0) {
        report_errno(source.name);
        return false;
    }
    if (static_cast<std::uint64_t>(got) != source.size) {
        report(source.name, CHANGED_WHILE_READ);
        return false;
    }
    return true;
}

// Hashes the first size bytes of a source, a buffer at a time.
bool hash_streaming(const byte_source &source, std::uint64_t size, std::uint64_t &hash) {
    hash = 0;
    for (std::uint64_t done = 0; done < size;) {
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, BUFFER_SIZE));
        long long got = read_fully_at(source.file, entry_buffer, wanted, source.offset + done);
        if (got < 0) {
            report_errno(source.name);
            return false;
        }
        if (static_cast<std::size_t>(got) != wanted) {
            report(source.name, CHANGED_WHILE_READ);
            return false;
        }
        hash = XXH3_64bits_withSeed(entry_buffer, wanted, hash);
        done += wanted;
    }
    return true;
}

// Whether the data placed so far holds, from start, the size bytes at bytes:
// in the stage, or in the data file.
bool data_matches(const data_layout &layout, std::uint64_t start, const unsigned char *bytes,
                  std::size_t size) {
    if (start >= layout.stage_start) {
        return std::memcmp(stage + (start - layout.stage_start), bytes, size) == 0;
    }
    long long got = read_fully_at(layout.data, other_buffer, size, start);
    return got == static_cast<long long>(size) && std::memcmp(bytes, other_buffer, size) == 0;
}

constexpr std::size_t NO_RANGE = ~std::size_t{0};

// Where a size and a hash are filed: both in one word.
std::uint64_t hash_key(std::uint64_t size, std::uint64_t hash) {
    return hash ^ (size * 0x9E3779B97F4A7C15ULL);
}

// A range written earlier, as a source to read it from.
byte_source written_source(const data_layout &layout, const data_layout::written_range &range) {
    return {layout.data, range.start, range.size, false, layout.data_name};
}

// Hashes the small range of this size that is not hashed yet, if any, from
// the stage or the data file, and files it under its hash.
bool hash_unhashed_small(data_layout &layout, std::size_t &unhashed) {
    if (unhashed == NO_RANGE) {
        return true;
    }
    data_layout::written_range &earlier = layout.ranges[unhashed];
    auto size = static_cast<std::size_t>(earlier.size);
    const unsigned char *bytes = stage + (earlier.start - layout.stage_start);
    if (earlier.start < layout.stage_start) {
        if (read_fully_at(layout.data, other_buffer, size, earlier.start) !=
            static_cast<long long>(size)) {
            report_errno(layout.data_name);
            return false;
        }
        bytes = other_buffer;
    }
    earlier.first_hash = XXH3_64bits(bytes, size);
    layout.by_hash.emplace(hash_key(earlier.size, earlier.first_hash), unhashed);
    unhashed = NO_RANGE;
    return true;
}

// Looks for an earlier range with the hash and the bytes now at staged.
bool find_small_twin(const data_layout &layout, std::uint64_t hash, const unsigned char *staged,
                     std::size_t size, std::size_t &twin) {
    auto candidates = layout.by_hash.equal_range(hash_key(size, hash));
    for (auto candidate = candidates.first; candidate != candidates.second; ++candidate) {
        const data_layout::written_range &earlier = layout.ranges[candidate->second];
        if (earlier.size == size && earlier.first_hash == hash &&
            data_matches(layout, earlier.start, staged, size)) {
            twin = candidate->second;
            return true;
        }
    }
    return false;
}

// Files a small range just placed: unhashed when it is the first of its size.
void note_small_range(data_layout &layout, const data_layout::written_range &range, bool hashed) {
    std::size_t which = layout.ranges.size();
    layout.ranges.push_back(range);
    if (hashed) {
        layout.by_hash.emplace(hash_key(range.size, range.first_hash), which);
    } else {
        layout.unhashed_of_size[range.size] = which;
    }
}

// A large source's hashes, worked out once each, when first needed.
struct large_hashes {
    std::uint64_t first = 0;
    bool first_known = false;
    std::uint64_t whole = 0;
    bool whole_known = false;
};

bool hash_once(const byte_source &source, std::uint64_t size, std::uint64_t &hash, bool &known) {
    if (!known) {
        known = hash_streaming(source, size, hash);
    }
    return known;
}

// Hashes the first page of the large range of this size that is not hashed
// yet, if any, and files it under that hash.
bool hash_unhashed_large(data_layout &layout, std::size_t &unhashed) {
    if (unhashed == NO_RANGE) {
        return true;
    }
    data_layout::written_range &earlier = layout.ranges[unhashed];
    if (!hash_streaming(written_source(layout, earlier), FIRST_PAGE, earlier.first_hash)) {
        return false;
    }
    // Another range filed under the same key could only be a collision of
    // sizes and hashes: then this one is just never looked up.
    (void)layout.by_first_page.emplace(hash_key(earlier.size, earlier.first_hash), unhashed);
    unhashed = NO_RANGE;
    return true;
}

// Hashes all the bytes of the large range filed under a first page whose
// whole hash is not known yet, if any, and files it under that hash.
bool hash_whole_of_pending(data_layout &layout, std::size_t &pending) {
    if (pending == NO_RANGE) {
        return true;
    }
    data_layout::written_range &earlier = layout.ranges[pending];
    if (!hash_streaming(written_source(layout, earlier), earlier.size, earlier.whole_hash)) {
        return false;
    }
    layout.by_hash.emplace(hash_key(earlier.size, earlier.whole_hash), pending);
    pending = NO_RANGE;
    return true;
}

// Looks for an earlier range of a large source's size with the same bytes:
// among those with its first page's hash, then all its bytes' hash, then
// byte for byte; found holds its start. Only the first range of a size, and
// the first of a first page, wait to be hashed until a second one comes.
bool find_large_twin(data_layout &layout, const byte_source &source, large_hashes &hashes,
                     std::uint64_t &found, bool &failed) {
    auto same_size = layout.unhashed_of_size.find(source.size);
    if (same_size == layout.unhashed_of_size.end()) {
        return false;
    }
    failed = !hash_unhashed_large(layout, same_size->second) ||
             !hash_once(source, FIRST_PAGE, hashes.first, hashes.first_known);
    auto same_page = failed ? layout.by_first_page.end()
                            : layout.by_first_page.find(hash_key(source.size, hashes.first));
    if (same_page == layout.by_first_page.end()) {
        return false;
    }
    failed = !hash_whole_of_pending(layout, same_page->second) ||
             !hash_once(source, source.size, hashes.whole, hashes.whole_known);
    auto candidates = failed ? std::make_pair(layout.by_hash.end(), layout.by_hash.end())
                             : layout.by_hash.equal_range(hash_key(source.size, hashes.whole));
    for (auto candidate = candidates.first; candidate != candidates.second; ++candidate) {
        const data_layout::written_range &earlier = layout.ranges[candidate->second];
        if (earlier.size == source.size && earlier.whole_hash == hashes.whole &&
            same_bytes(source, written_source(layout, earlier), failed)) {
            found = earlier.start;
            return true;
        }
        if (failed) {
            return false;
        }
    }
    return false;
}

// Files a large range just placed, under as much of its hashes as is known.
void note_large_range(data_layout &layout, std::uint64_t start, std::uint64_t size,
                      const large_hashes &hashes) {
    std::size_t which = layout.ranges.size();
    layout.ranges.push_back({start, size, hashes.first, hashes.whole});
    if (!hashes.first_known) {
        layout.unhashed_of_size[size] = which;
    } else if (!hashes.whole_known) {
        layout.by_first_page[hash_key(size, hashes.first)] = which;
    } else {
        layout.by_hash.emplace(hash_key(size, hashes.whole), which);
    }
}

bool fits_index(const byte_source &source, std::uint64_t start) {
    if (source.size > LARGEST_WORD) {
        report(source.name, TOO_LARGE);
        return false;
    }
    if (start > LARGEST_WORD) {
        report(source.name, PAST_4_GIB);
        return false;
    }
    return true;
}

// Writes the stage out to the data file and empties it; it then stands at
// the end of the data.
bool flush_stage(data_layout &layout) {
    if (layout.stage_used > 0 &&
        !write_all_at(layout.data, stage, layout.stage_used, layout.stage_start)) {
        report_errno(layout.data_name);
        return false;
    }
    layout.stage_start = layout.end;
    layout.stage_used = 0;
    start_writeback(layout);
    return true;
}

// Where in the stage the bytes that start at at go, with room for count. An
// empty stage stands at the end of the data; the stage is written out first
// when they would not fit, and moves to at when the padding before at would
// not either. The padding is zeros. The stage never holds a byte before the
// end of the data, so it never writes over one.
unsigned char *stage_place(data_layout &layout, std::uint64_t at, std::size_t count) {
    if (layout.stage_used == 0) {
        layout.stage_start = layout.end; // wherever the run has put the end of the data
    }
    if (at - layout.stage_start + count > STAGE_SIZE) {
        if (!flush_stage(layout)) {
            return nullptr;
        }
        if (at - layout.stage_start + count > STAGE_SIZE) {
            layout.stage_start = at; // the gap before it stays a hole, which reads as zeros
        }
    }
    auto offset = static_cast<std::size_t>(at - layout.stage_start);
    std::memset(stage + layout.stage_used, 0, offset - layout.stage_used);
    return stage + offset;
}

// A small source, read straight into its place in the stage, hashed there if
// an earlier range has its size, and kept there unless that one holds the
// same bytes.
bool append_staged(data_layout &layout, const byte_source &source, std::uint32_t &start,
                   std::uint32_t &size) {
    std::uint64_t at = (layout.end + layout.alignment - 1) / layout.alignment * layout.alignment;
    if (!fits_index(source, at)) {
        return false;
    }
    auto count = static_cast<std::size_t>(source.size);
    unsigned char *place = stage_place(layout, at, count + 1);
    if (place == nullptr || !read_whole(source, place)) {
        return false;
    }
    size = static_cast<std::uint32_t>(source.size);
    if (layout.share_identical) {
        auto same_size = layout.unhashed_of_size.find(source.size);
        bool hashed = same_size != layout.unhashed_of_size.end();
        std::uint64_t hash = hashed ? XXH3_64bits(place, count) : 0;
        std::size_t twin = NO_RANGE;
        if (hashed && !hash_unhashed_small(layout, same_size->second)) {
            return false;
        }
        if (hashed && find_small_twin(layout, hash, place, count, twin)) {
            start =
                static_cast<std::uint32_t>(layout.ranges[twin].start); // the staged bytes go unused
            return true;
        }
        note_small_range(layout, {at, source.size, hash, 0}, hashed);
    }
    if (count > 0) { // an empty entry takes no place, padding included
        layout.stage_used = static_cast<std::size_t>(at - layout.stage_start) + count;
        layout.end = at + source.size;
    }
    start = static_cast<std::uint32_t>(at);
    return true;
}

} // namespace

bool append_bytes(data_layout &layout, const byte_source &source, std::uint32_t &start,
                  std::uint32_t &size) {
    // Small entries are staged, but for those that start on a page and hold a
    // whole one: their blocks may be shared with the file's by the kernel copy.
    bool may_share_blocks = layout.alignment >= FIRST_PAGE && source.size >= FIRST_PAGE;
    if (source.size <= BUFFER_SIZE && !may_share_blocks) {
        return append_staged(layout, source, start, size);
    }
    large_hashes hashes;
    std::uint64_t twin = 0;
    bool failed = false;
    if (layout.share_identical && find_large_twin(layout, source, hashes, twin, failed)) {
        start = static_cast<std::uint32_t>(twin);
        size = static_cast<std::uint32_t>(source.size);
        return kept_its_size(source);
    }
    if (failed || !flush_stage(layout)) {
        return false;
    }
    std::uint64_t at = (layout.end + layout.alignment - 1) / layout.alignment * layout.alignment;
    if (!fits_index(source, at) || !write_bytes_at(layout, source, at)) {
        return false;
    }
    if (layout.share_identical) {
        note_large_range(layout, at, source.size, hashes);
    }
    layout.end = at + source.size;
    layout.stage_start = layout.end;
    start_writeback(layout);
    start = static_cast<std::uint32_t>(at);
    size = static_cast<std::uint32_t>(source.size);
    return true;
}

bool finish_appending(data_layout &layout) {
    return flush_stage(layout);
}

void start_writeback(data_layout &layout) {
    if (layout.end < layout.written_back + WRITEBACK_STEP) {
        return;
    }
    start_writeback(layout.data, layout.written_back, layout.end - layout.written_back);
    layout.written_back = layout.end;
}

bool write_bytes_at(const data_layout &layout, const byte_source &source, std::uint64_t start) {
    copy_result result = copy_range(source.file, source.offset, layout.data, start, source.size);
    return report_copy(result, source, layout) && kept_its_size(source);
}

bool copy_data_file(const data_layout &layout, const byte_source &whole) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    for (std::uint64_t from = 0; next_data_run(whole.file, from, whole.size, start, end);
         from = end) {
        byte_source run{whole.file, start, end - start, false, whole.name};
        if (!write_bytes_at(layout, run, start)) {
            return false;
        }
    }
    if (!cut_file_to(layout.data, whole.size)) { // a hole at the end stays one
        report_errno(layout.data_name);
        return false;
    }
    return true;
}

bool same_bytes(const byte_source &one, const byte_source &other, bool &failed) {
    for (std::uint64_t done = 0; done < one.size;) {
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(one.size - done, BUFFER_SIZE));
        long long mine = read_fully_at(one.file, entry_buffer, wanted, one.offset + done);
        long long theirs = read_fully_at(other.file, other_buffer, wanted, other.offset + done);
        if (mine < 0 || theirs < 0) {
            report_errno(mine < 0 ? one.name : other.name);
            failed = true;
            return false;
        }
        if (mine != theirs || static_cast<std::size_t>(mine) != wanted ||
            std::memcmp(entry_buffer, other_buffer, wanted) != 0) {
            return false;
        }
        done += wanted;
    }
    return true;
}

void close_source(byte_source &source) {
    close_file(source.file); // read only: nothing to lose
    source.file = NO_FILE;
}
