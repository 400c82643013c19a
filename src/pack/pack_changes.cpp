#include "pack_changes.h"

#include "core/entry_copy.h"
#include "core/progress_line.h"
#include "core/report.h"
#include "pack/base/pack_bytes.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"
#include "pack/base/pack_read_ahead.h"
#include "pack/base/pack_span.h"

#include <cstring>

namespace {

// The original data file read a span at a time for the small files read
// whole ahead.
data_span span;

// Where the span that begins with record which's range ends: past the ranges
// of the records' files after it that follow it in the data file, as far as
// the span has room.
std::uint64_t span_end(const pack_plan &plan, std::size_t which, std::uint64_t start) {
    std::uint64_t end = start + plan.records[which].entry.record.size;
    for (std::size_t next = which + 1; next < plan.records.size(); ++next) {
        const planned_record &planned = plan.records[next];
        if (planned.origin != byte_origin::record_file) {
            continue;
        }
        std::uint64_t from = planned.entry.record.start;
        std::uint64_t to = from + planned.entry.record.size;
        if (from < end || to - start > SPAN_ROOM) {
            break;
        }
        end = to;
    }
    return end;
}

// The bytes of held, the range of plan record which, from the span, which is
// read anew where it does not hold them; null where they cannot be read so.
const unsigned char *range_bytes(const pack_plan &plan, std::size_t which,
                                 const byte_source &held) {
    const unsigned char *bytes = held_in_span(span, held);
    return bytes != nullptr ? bytes : read_span(span, held, span_end(plan, which, held.offset));
}

// Opens a record's file, in its root, to be compared as one read ahead but
// not read; false after reporting.
bool open_record_file_here(const planned_record &planned, platform_file &file, file_info &info) {
    open_folder root;
    if (!open_tree_root(planned.root, root)) {
        return false;
    }
    file = open_tree_file(root, planned.root, planned.file, info);
    close_folder(root);
    return file != NO_FILE;
}

// What a comparison of a record's file with its range tells.
search_result change_found(byte_comparison compared, const planned_record &planned,
                           const byte_source &held) {
    if (compared == byte_comparison::first_unreadable ||
        compared == byte_comparison::second_unreadable) {
        report_errno(compared == byte_comparison::first_unreadable
                         ? walked_name_shown(planned.root, planned.file)
                         : held.name);
        return search_result::failed;
    }
    return compared == byte_comparison::different ? search_result::found : search_result::none;
}

// Compares a record's file, read ahead or opened here, with its range; the
// file's bytes, where they were read whole, with the range's in the span, or
// else read from the data file.
search_result compare_read_ahead(const pack_plan &plan, std::size_t which,
                                 const record_file_read &read, planned_record &planned,
                                 const byte_source &held) {
    planned.size = read.info.size;
    byte_comparison compared = byte_comparison::different;
    const unsigned char *theirs = nullptr;
    if (read.info.size == held.size && read.bytes != nullptr &&
        (theirs = range_bytes(plan, which, held)) != nullptr) {
        compared = std::memcmp(read.bytes, theirs, held.size) == 0 ? byte_comparison::same
                                                                   : byte_comparison::different;
    } else if (read.info.size == held.size) {
        compared = read.bytes != nullptr
                       ? compare_with_range(read.bytes, held.size, held.file, held.offset)
                       : compare_ranges(read.file, 0, held.file, held.offset, held.size);
    }
    if (read.file != NO_FILE) {
        close_file(read.file); // read only: nothing to lose
    }
    return change_found(compared, planned, held);
}

// Looks for a change between the file of plan record which and its range
// (the bytes of it the original data holds): found when the file holds other
// bytes. The file is taken as read ahead where that went well, or else
// opened here, which says what is wrong with it.
search_result find_change(const original_pair &original, pack_plan &plan, std::size_t which) {
    planned_record &planned = plan.records[which];
    byte_source held = original_bytes(original, planned.entry.record);
    if (planned.size != held.size) {
        return search_result::found;
    }
    if (planned.holds_its_range) {
        return search_result::none; // compared already, when it was looked up
    }
    record_file_read read;
    if (!take_record_file_ahead(plan, which, read) &&
        !open_record_file_here(planned, read.file, read.info)) {
        return search_result::failed;
    }
    // What is compared, and later stored, must be the file looked up for the
    // plan: another swapped in since, through a link or a rename, is not.
    if (!same_file(read.info.identity, planned.identity)) {
        report(walked_name_shown(planned.root, planned.file), REPLACED_WHILE_READ);
        if (read.file != NO_FILE) {
            close_file(read.file); // read only: nothing to lose
        }
        return search_result::failed;
    }
    return compare_read_ahead(plan, which, read, planned, held);
}

// Starts the progress line over the records' files to be compared.
void start_comparing(const pack_plan &plan, progress_choice progress) {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (const planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::record_file) {
            entries += 1;
            bytes += planned.size;
        }
    }
    progress_start(progress, entries, bytes);
}

} // namespace

bool find_changes(const original_pair &original, pack_plan &plan, progress_choice progress) {
    start_comparing(plan, progress);
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    bool done = true;
    for (std::size_t which = 0; which < plan.records.size(); ++which) {
        planned_record &planned = plan.records[which];
        if (planned.origin != byte_origin::record_file) {
            continue;
        }
        std::uint64_t size = planned.size;
        search_result change = find_change(original, plan, which);
        if (change == search_result::failed) {
            done = false;
            break;
        }
        planned.changed = change == search_result::found;
        if (!planned.changed) {
            planned.origin = byte_origin::original_range;
        }
        progress_at(++entries, bytes += size);
    }
    drop_read_ahead();
    span.length = 0; // the data file may change before another update
    progress_end();
    return done;
}
