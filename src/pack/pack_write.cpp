#include "pack_write.h"

#include "core/entry_copy.h"
#include "core/progress_line.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "pack/base/pack_bytes.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"
#include "pack_layout.h"
#include "pack_twins.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Entries up to SMALL_ENTRY bytes are read straight into the stage, which has
// room for several and is written out a block at a time.
constexpr std::size_t SMALL_ENTRY = std::size_t{256} * 1024;
constexpr std::size_t STAGE_SIZE = std::size_t{2} << 20U;
constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20U;

// The stage, with room for one byte more than an entry, which tells a file
// that has grown; and a buffer for an earlier small range read back.
alignas(4096) unsigned char stage[STAGE_SIZE];
alignas(4096) unsigned char earlier_bytes[SMALL_ENTRY];

const copy_failure_words COPY_WORDS = {CHANGED_WHILE_READ, nullptr, nullptr};

// A large source's hashes, worked out once each, when first needed.
struct large_hashes {
    std::uint64_t first = 0;
    bool first_known = false;
    std::uint64_t whole = 0;
    bool whole_known = false;
};

bool report_copy(data_writer &out, copy_result result, const byte_source &source) {
    int error = errno;
    const char *text = copy_failure_text(result, error, COPY_WORDS);
    if (text != nullptr) {
        report(result == copy_result::output_unwritable ? out.name : source.name, text);
    }
    return text == nullptr;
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

// Reads a source that fits the stage whole into into, which has room for
// one byte more; false after reporting. A file is asked for that byte, which
// it has only if it grew: the first read normally answers both. A file read
// ahead was asked the same already.
bool read_whole(const byte_source &source, unsigned char *into) {
    if (source.bytes != nullptr) {
        std::memcpy(into, source.bytes, static_cast<std::size_t>(source.size));
        return true;
    }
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

bool fits_index(const byte_source &source, std::uint64_t start) {
    if (source.size > LARGEST_INDEX_WORD) {
        report(source.name, TOO_LARGE);
        return false;
    }
    if (start > LARGEST_INDEX_WORD) {
        report(source.name, PAST_4_GIB);
        return false;
    }
    return true;
}

// Asks the disk to start writing the data up to the end, a few MiB at a time,
// so that the flush before the pair is renamed waits for little more than the last.
void start_writeback_so_far(data_writer &out) {
    if (out.end < out.written_back + WRITEBACK_STEP) {
        return;
    }
    start_writeback(out.data, out.written_back, out.end - out.written_back);
    out.written_back = out.end;
}

// Writes the stage out to the data file and empties it; it then stands at
// the end of the data.
bool flush_stage(data_writer &out) {
    if (out.stage_used > 0 && !write_all_at(out.data, stage, out.stage_used, out.stage_start)) {
        report_errno(out.name);
        return false;
    }
    out.file_end = std::max(out.file_end, out.stage_start + out.stage_used);
    out.stage_start = out.end;
    out.stage_used = 0;
    start_writeback_so_far(out);
    return true;
}

// Where in the stage the bytes that start at at go, with room for count. An
// empty stage stands at the end of the data; the stage is written out first
// when they would not fit, and moves to at when the padding before at would
// not either. The padding is zeros. The stage never holds a byte before the
// end of the data, so it never writes over one.
unsigned char *stage_place(data_writer &out, std::uint64_t at, std::size_t count) {
    if (out.stage_used == 0) {
        out.stage_start = out.end; // wherever the run has put the end of the data
    }
    if (at - out.stage_start + count > STAGE_SIZE) {
        if (!flush_stage(out)) {
            return nullptr;
        }
        if (at - out.stage_start + count > STAGE_SIZE) {
            out.stage_start = at; // the gap before it stays a hole, which reads as zeros
        }
    }
    auto offset = static_cast<std::size_t>(at - out.stage_start);
    std::memset(stage + out.stage_used, 0, offset - out.stage_used);
    return stage + offset;
}

// The bytes of a small range written earlier: in the stage, or read back
// from the data file; null after reporting.
const unsigned char *bytes_written_at(data_writer &out, std::uint64_t start, std::size_t size) {
    if (start >= out.stage_start) {
        return stage + (start - out.stage_start);
    }
    if (read_fully_at(out.data, earlier_bytes, size, start) != static_cast<long long>(size)) {
        report_errno(out.name);
        return nullptr;
    }
    return earlier_bytes;
}

// Hashes the small range of this size that waits for its hash, if any.
bool hash_waiting_small(data_writer &out, std::size_t waiting) {
    if (waiting == NO_RANGE) {
        return true;
    }
    const written_range &earlier = out.twins.ranges[waiting];
    auto size = static_cast<std::size_t>(earlier.size);
    const unsigned char *bytes = bytes_written_at(out, earlier.start, size);
    if (bytes == nullptr) {
        return false;
    }
    file_first_hash(out.twins, waiting, hash_bytes(bytes, size), true);
    return true;
}

// Looks for an earlier range that holds the bytes now staged at staged,
// once the range of this size that waits for its hash, if any, has it; twin
// gets its start.
search_result find_small_twin(data_writer &out, const unsigned char *staged, std::size_t size,
                              std::uint64_t hash, std::size_t waiting, std::uint64_t &twin) {
    if (!hash_waiting_small(out, waiting)) {
        return search_result::failed;
    }
    ranges_with_hash(out.twins, size, hash, out.candidates);
    for (std::size_t candidate : out.candidates) {
        std::uint64_t start = out.twins.ranges[candidate].start;
        const unsigned char *bytes = bytes_written_at(out, start, size);
        if (bytes == nullptr) {
            return search_result::failed;
        }
        if (std::memcmp(bytes, staged, size) == 0) {
            twin = start;
            return search_result::found;
        }
    }
    return search_result::none;
}

// A small source, read straight into its place in the stage, hashed there if
// an earlier range has its size, and kept there unless that one holds the
// same bytes.
bool append_staged(data_writer &out, const byte_source &source, index_record &record) {
    std::uint64_t at = round_up(out.end, out.alignment);
    if (!fits_index(source, at)) {
        return false;
    }
    auto count = static_cast<std::size_t>(source.size);
    unsigned char *place = stage_place(out, at, count + 1);
    if (place == nullptr || !read_whole(source, place)) {
        return false;
    }
    record.size = static_cast<std::uint32_t>(source.size);
    if (out.share_identical) {
        std::size_t waiting = NO_RANGE;
        bool seen = size_seen(out.twins, source.size, waiting);
        std::uint64_t hash = seen ? hash_bytes(place, count) : 0;
        std::uint64_t twin = 0;
        search_result twin_found =
            seen ? find_small_twin(out, place, count, hash, waiting, twin) : search_result::none;
        if (twin_found == search_result::found) {
            record.start = static_cast<std::uint32_t>(twin); // the staged bytes go unused
            return true;
        }
        if (twin_found == search_result::failed) {
            return false;
        }
        file_range(out.twins, {at, source.size, hash, 0}, seen, false, true);
    }
    if (count > 0) { // an empty entry takes no place, padding included
        out.stage_used = static_cast<std::size_t>(at - out.stage_start) + count;
        out.end = at + source.size;
    }
    record.start = static_cast<std::uint32_t>(at);
    return true;
}

// Hashes size bytes of a source once, reporting what fails.
bool hash_once(const byte_source &source, std::uint64_t size, std::uint64_t &hash, bool &known) {
    known = known || hash_of_source(source, size, hash);
    return known;
}

// Hashes a large range written earlier: its first page, or all its bytes.
bool hash_written(data_writer &out, std::size_t range, bool whole) {
    const written_range &earlier = out.twins.ranges[range];
    byte_source bytes = data_range(out.data, earlier.start, earlier.size, out.name);
    std::uint64_t hash = 0;
    bool known = false;
    if (!hash_once(bytes, whole ? earlier.size : FIRST_PAGE, hash, known)) {
        return false;
    }
    if (whole) {
        file_whole_hash(out.twins, range, hash);
    } else {
        file_first_hash(out.twins, range, hash, false);
    }
    return true;
}

// Whether an earlier range of the same size holds a large source's bytes,
// among those with all the bytes' hash, confirmed byte for byte; found holds
// its start.
search_result same_bytes_written(data_writer &out, const byte_source &source, std::uint64_t hash,
                                 std::uint64_t &found) {
    ranges_with_hash(out.twins, source.size, hash, out.candidates);
    for (std::size_t candidate : out.candidates) {
        std::uint64_t start = out.twins.ranges[candidate].start;
        byte_comparison compared =
            compare_ranges(source.file, source.offset, out.data, start, source.size);
        if (compared == byte_comparison::first_unreadable ||
            compared == byte_comparison::second_unreadable) {
            report_errno(compared == byte_comparison::first_unreadable ? source.name : out.name);
            return search_result::failed;
        }
        if (compared == byte_comparison::same) {
            found = start;
            return search_result::found;
        }
    }
    return search_result::none;
}

// Looks for an earlier range of a large source's size with the same bytes:
// among those with its first page's hash, then all its bytes' hash, then
// byte for byte; found holds its start. Only the first range of a size, and
// the first of a first page, wait to be hashed until a second one comes.
search_result find_large_twin(data_writer &out, const byte_source &source, large_hashes &hashes,
                              std::uint64_t &found) {
    std::size_t waiting = NO_RANGE;
    if (!size_seen(out.twins, source.size, waiting)) {
        return search_result::none;
    }
    if ((waiting != NO_RANGE && !hash_written(out, waiting, false)) ||
        !hash_once(source, FIRST_PAGE, hashes.first, hashes.first_known)) {
        return search_result::failed;
    }
    std::size_t pending = NO_RANGE;
    if (!first_page_seen(out.twins, source.size, hashes.first, pending)) {
        return search_result::none;
    }
    if ((pending != NO_RANGE && !hash_written(out, pending, true)) ||
        !hash_once(source, source.size, hashes.whole, hashes.whole_known)) {
        return search_result::failed;
    }
    return same_bytes_written(out, source, hashes.whole, found);
}

// A large source, or one whose blocks may be shared: after the end, unless
// an earlier range holds the same bytes.
bool append_large(data_writer &out, const byte_source &source, index_record &record) {
    large_hashes hashes;
    std::uint64_t twin = 0;
    search_result twin_found =
        out.share_identical ? find_large_twin(out, source, hashes, twin) : search_result::none;
    if (twin_found == search_result::found) {
        record.start = static_cast<std::uint32_t>(twin);
        record.size = static_cast<std::uint32_t>(source.size);
        return kept_its_size(source);
    }
    if (twin_found == search_result::failed || !flush_stage(out)) {
        return false;
    }
    std::uint64_t at = round_up(out.end, out.alignment);
    if (!fits_index(source, at) || !write_entry_at(out, source, at)) {
        return false;
    }
    if (out.share_identical) {
        file_range(out.twins, {at, source.size, hashes.first, hashes.whole}, hashes.first_known,
                   hashes.whole_known, false);
    }
    out.end = at + source.size;
    out.stage_start = out.end;
    start_writeback_so_far(out);
    record.start = static_cast<std::uint32_t>(at);
    record.size = static_cast<std::uint32_t>(source.size);
    return true;
}

} // namespace

void begin_data(data_writer &out, platform_file data, const std::string &name, std::uint64_t end,
                std::uint64_t alignment, bool share_identical) {
    out = {};
    out.data = data;
    out.name = name;
    out.end = out.stage_start = out.written_back = out.file_end = end;
    out.alignment = alignment;
    out.share_identical = share_identical;
}

void share_identical_bytes(data_writer &out, bool share) {
    out.share_identical = share;
}

void show_progress(progress_choice choice, std::uint64_t entries, std::uint64_t bytes) {
    progress_start(choice, entries, bytes);
}

std::uint64_t data_end(const data_writer &out) {
    return std::max(out.file_end,
                    out.stage_used > 0 ? out.stage_start + out.stage_used : out.file_end);
}

bool append_entry(data_writer &out, const byte_source &source, index_record &record) {
    // Small entries are staged, but for those that start on a page and hold a
    // whole one: their blocks may be shared with the file's by the kernel copy.
    bool may_share_blocks = out.alignment >= FIRST_PAGE && source.size >= FIRST_PAGE;
    bool appended = source.size <= SMALL_ENTRY && !may_share_blocks
                        ? append_staged(out, source, record)
                        : append_large(out, source, record);
    out.bytes_done += source.size;
    progress_at(++out.entries_done, out.bytes_done);
    return appended;
}

bool write_entry_at(data_writer &out, const byte_source &source, std::uint64_t start) {
    copy_result result = copy_range(source.file, source.offset, out.data, start, source.size);
    out.file_end = std::max(out.file_end, start + source.size);
    return report_copy(out, result, source) && kept_its_size(source);
}

bool copy_data_file(data_writer &out, const byte_source &whole, std::uint64_t end) {
    std::uint64_t start = 0;
    std::uint64_t run_end = 0;
    for (std::uint64_t from = 0; next_data_run(whole.file, from, whole.size, start, run_end);
         from = run_end) {
        byte_source run = data_range(whole.file, start, run_end - start, whole.name);
        if (!write_entry_at(out, run, start)) {
            return false;
        }
    }
    if (!cut_file_to(out.data, whole.size)) { // a hole at the end stays one
        report_errno(out.name);
        return false;
    }
    out.end = out.stage_start = end;
    start_writeback_so_far(out);
    return true;
}

bool finish_data(data_writer &out) {
    progress_end();
    return flush_stage(out);
}

bool stored_bytes_as_expected(const data_writer &out, const pack_plan &plan) {
    for (const planned_record &planned : plan.records) {
        bool wrote = planned.origin == byte_origin::walked_file
                         ? planned.stored
                         : planned.origin == byte_origin::record_file;
        if (!planned.expected.given || !wrote) {
            continue;
        }
        const index_record &record = planned.entry.record;
        content_hash hashed;
        if (hash_content(out.data, record.start, record.size, false, hashed) !=
            hash_result::hashed) {
            report_errno(out.name);
            return false;
        }
        if (hashed.low != planned.expected.hash) {
            report(walked_name_shown(planned.root, planned.file), MOD_FILE_CHANGED);
            return false;
        }
    }
    return true;
}

bool write_index(platform_file index, const std::string &name, const std::string &bytes) {
    if (!write_all_at(index, bytes.data(), bytes.size(), 0)) {
        report_errno(name);
        return false;
    }
    return true;
}

namespace {

// Opens a record's file in its root to write its bytes: the file compared,
// whose bytes must still be as many as the layout placed.
bool open_record_file(const planned_record &planned, byte_source &source) {
    source = file_bytes(NO_FILE, 0, walked_name_shown(planned.root, planned.file));
    open_folder root;
    if (!open_tree_root(planned.root, root)) {
        return false;
    }
    file_info info{};
    source.file = open_tree_file(root, planned.root, planned.file, info);
    close_folder(root);
    source.size = info.size;
    if (source.file != NO_FILE &&
        !is_file_looked_at(info, planned.identity, planned.size, source.name)) {
        close_file(source.file); // read only: nothing to lose
        source.file = NO_FILE;
    }
    return source.file != NO_FILE;
}

} // namespace

bool rewrite_changed(data_writer &out, pack_plan &plan) {
    for (planned_record &planned : plan.records) {
        index_record &record = planned.entry.record;
        if (planned.origin != byte_origin::record_file || planned.place == placement::kept) {
            continue;
        }
        byte_source source{};
        if (planned.place == placement::emptied) {
            record.size = 0; // no byte to write, so none of the range changes: its start stays
            continue;
        }
        bool done =
            open_record_file(planned, source) &&
            (planned.place == placement::over_its_range ? write_entry_at(out, source, record.start)
                                                        : append_entry(out, source, record));
        record.size = done ? static_cast<std::uint32_t>(source.size) : record.size;
        if (source.file != NO_FILE) {
            close_file(source.file); // read only: nothing to lose
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

bool write_compacted(data_writer &out, const original_pair &original, pack_plan &plan) {
    for (planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::walked_file) {
            continue;
        }
        index_record &record = planned.entry.record;
        byte_source source = original_bytes(original, record);
        if (planned.origin == byte_origin::record_file && !open_record_file(planned, source)) {
            return false;
        }
        bool done = append_entry(out, source, record);
        if (source.is_file) {
            close_file(source.file); // read only: nothing to lose
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

void warn_of_zeros(const data_writer &out, const pack_plan &plan, std::uint64_t data_size) {
    for (const zeros_read &read : kept_records_reading_new_bytes(plan, data_size, data_end(out))) {
        report(plan.records[read.which].entry.as_path(), new_bytes_read_text(read));
    }
}
