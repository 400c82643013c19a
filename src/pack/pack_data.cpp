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

// Whether a large source holds the same bytes as an earlier range whose first
// page matched: by the hashes of all their bytes first, worked out once each,
// then byte for byte.
bool large_twin(data_layout &layout, const byte_source &source, std::uint64_t &source_hash,
                bool &source_hashed, data_layout::written_range &earlier, bool &failed) {
    if (!source_hashed) {
        failed = !hash_streaming(source, source.size, source_hash);
        source_hashed = !failed;
    }
    byte_source range{layout.data, earlier.start, source.size, false, layout.data_name};
    if (!failed && !earlier.whole_hash_known) {
        failed = !hash_streaming(range, source.size, earlier.whole_hash);
        earlier.whole_hash_known = !failed;
    }
    return !failed && earlier.whole_hash == source_hash && same_bytes(source, range, failed);
}

// Looks for an earlier range with the same bytes; found holds its start. A
// large source's own whole hash is worked out on the way, if it is needed.
// staged holds a small source's bytes, or is null for a large one.
bool find_twin(data_layout &layout, const byte_source &source, std::uint64_t key,
               const unsigned char *staged, std::uint64_t &source_hash, bool &source_hashed,
               std::uint64_t &found, bool &failed) {
    auto range = layout.written.equal_range({source.size, key});
    for (auto candidate = range.first; candidate != range.second && !failed; ++candidate) {
        bool same = staged != nullptr ? data_matches(layout, candidate->second.start, staged,
                                                     static_cast<std::size_t>(source.size))
                                      : large_twin(layout, source, source_hash, source_hashed,
                                                   candidate->second, failed);
        if (same && !failed) {
            found = candidate->second.start;
            return true;
        }
    }
    return false;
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
// it may have a twin, and kept there unless it has one.
bool append_staged(data_layout &layout, const byte_source &source, bool may_have_twin,
                   std::uint32_t &start, std::uint32_t &size) {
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
    std::uint64_t hash = may_have_twin ? XXH3_64bits(place, count) : 0;
    std::uint64_t twin = 0;
    bool failed = false;
    if (may_have_twin &&
        find_twin(layout, source, hash, place, hash, may_have_twin, twin, failed)) {
        start = static_cast<std::uint32_t>(twin); // the staged bytes are left unused
        return true;
    }
    if (failed) {
        return false;
    }
    if (may_have_twin) {
        layout.written.insert({{source.size, hash}, {at, hash, true}});
    }
    if (count > 0) { // an empty entry takes no place, padding included
        layout.stage_used = static_cast<std::size_t>(at - layout.stage_start) + count;
        layout.end = at + source.size;
    }
    start = static_cast<std::uint32_t>(at);
    return true;
}

} // namespace

void count_size(data_layout &layout, std::uint64_t size) {
    ++layout.size_counts[size];
}

bool append_bytes(data_layout &layout, const byte_source &source, std::uint32_t &start,
                  std::uint32_t &size) {
    auto counted = layout.size_counts.find(source.size);
    bool may_have_twin =
        layout.share_identical && counted != layout.size_counts.end() && counted->second > 1;
    // Small entries are staged, but for those that start on a page and hold a
    // whole one: their blocks may be shared with the file's by the kernel copy.
    bool may_share_blocks = layout.alignment >= FIRST_PAGE && source.size >= FIRST_PAGE;
    if (source.size <= BUFFER_SIZE && !may_share_blocks) {
        return append_staged(layout, source, may_have_twin, start, size);
    }
    // A large source is keyed by the hash of its first page, which tells most
    // large files of one size apart without reading them whole.
    std::uint64_t key = 0;
    std::uint64_t whole_hash = 0;
    bool whole_hashed = false;
    if (may_have_twin && !hash_streaming(source, FIRST_PAGE, key)) {
        return false;
    }
    std::uint64_t twin = 0;
    bool failed = false;
    if (may_have_twin &&
        find_twin(layout, source, key, nullptr, whole_hash, whole_hashed, twin, failed)) {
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
    if (may_have_twin) {
        layout.written.insert({{source.size, key}, {at, whole_hash, whole_hashed}});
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
