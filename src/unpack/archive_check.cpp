#include "archive_check.h"

#include "check_run.h"
#include "core/entry_checks.h"
#include "core/path_names.h"
#include "core/progress_line.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "unpack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr std::size_t READ_SIZE = std::size_t{1} << 20U;

// Serves the read of the data; nothing is allocated per range.
alignas(4096) unsigned char read_buffer[READ_SIZE];

// A picked record's range, by its place.
std::uint64_t start_of(const check_run &run, std::uint32_t which) {
    return run.noted->records[which].start;
}

std::uint64_t end_of(const check_run &run, std::uint32_t which) {
    const noted_record &record = run.noted->records[which];
    return std::uint64_t{record.start} + record.size;
}

bool same_range(const check_run &run, std::uint32_t one, std::uint32_t other) {
    return one != NO_RECORD && start_of(run, one) == start_of(run, other) &&
           end_of(run, one) == end_of(run, other);
}

// Ranges that share bytes without being the same range. Ranges come by
// start; the one that reaches furthest, and the furthest of those that are
// not that very range, are kept: a range identical to the first may still
// overlap the second in part.
void find_overlaps(check_run &run, const std::uint32_t *ranges, std::size_t count) {
    std::uint32_t furthest = NO_RECORD;
    std::uint32_t other = NO_RECORD;
    for (std::size_t at = 0; at < count; ++at) {
        std::uint32_t range = ranges[at];
        std::uint64_t start = start_of(run, range);
        std::uint32_t partner = furthest != NO_RECORD && start < end_of(run, furthest) &&
                                        !same_range(run, furthest, range)
                                    ? furthest
                                : other != NO_RECORD && start < end_of(run, other) ? other
                                                                                   : NO_RECORD;
        if (partner != NO_RECORD) {
            run.overlaps[std::max(range, partner)] = std::min(range, partner);
        }
        if (furthest == NO_RECORD || end_of(run, range) > end_of(run, furthest)) {
            other = same_range(run, furthest, range) ? other : furthest;
            furthest = range;
        } else if (!same_range(run, furthest, range) &&
                   (other == NO_RECORD || end_of(run, range) > end_of(run, other))) {
            other = range;
        }
    }
}

// Spans of the data file that could not be read, in the order read.
struct failed_span {
    std::uint64_t from;
    std::uint64_t to;
    int error;
};

struct failures {
    failed_span *spans = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
};

// Makes room for one more of size bytes in an array that doubles as it grows.
bool grow(void *&array, std::size_t &room, std::size_t count, std::size_t size) {
    if (count < room) {
        return true;
    }
    std::size_t larger = room == 0 ? 16 : room * 2;
    void *moved = std::realloc(array, larger * size);
    if (moved == nullptr) {
        return false;
    }
    array = moved;
    room = larger;
    return true;
}

bool add_failure(failures &failed, const failed_span &span) {
    void *spans = failed.spans;
    bool grown = grow(spans, failed.room, failed.count, sizeof(failed_span));
    failed.spans = static_cast<failed_span *>(spans);
    if (grown) {
        failed.spans[failed.count++] = span;
    }
    return grown;
}

// How far the read has come, for the progress line: ranges and bytes.
struct read_count {
    std::uint64_t ranges = 0;
    std::uint64_t bytes = 0;
};

// Reads [from, to) of the data, a buffer at a time. A buffer that cannot be
// read is noted as failed and skipped. Returns where the data ended, or to.
std::uint64_t read_through(platform_file data, std::uint64_t from, std::uint64_t to,
                           failures &failed, bool &enough, read_count &done) {
    while (from < to) {
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, READ_SIZE));
        long long got = read_at(data, read_buffer, wanted, from);
        if (got == 0) {
            return from; // the file has shrunk since it was measured
        }
        if (got < 0) {
            enough = add_failure(failed, {from, from + wanted, errno}) && enough;
            got = static_cast<long long>(wanted);
        }
        from += static_cast<std::uint64_t>(got);
        done.bytes += static_cast<std::uint64_t>(got);
        progress_at(done.ranges, done.bytes);
    }
    return to;
}

// Where the spans read_ranges reads end: ranges that follow one another
// closely are read as one span, gaps up to a buffer's size included. Returns
// the range after the span that starts at at; to is where it ends.
std::size_t span_from(const check_run &run, const std::uint32_t *ranges, std::size_t count,
                      std::size_t at, std::uint64_t &to) {
    to = end_of(run, ranges[at]);
    for (++at; at < count && start_of(run, ranges[at]) <= to + READ_SIZE; ++at) {
        to = std::max(to, end_of(run, ranges[at]));
    }
    return at;
}

// The bytes read_ranges reads, for the progress line.
std::uint64_t bytes_to_read(const check_run &run, const std::uint32_t *ranges, std::size_t count,
                            std::uint64_t data_size) {
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < count;) {
        std::uint64_t from = start_of(run, ranges[at]);
        std::uint64_t to = 0;
        at = span_from(run, ranges, count, at, to);
        to = std::min(to, data_size);
        total += from < to ? to - from : 0;
    }
    return total;
}

// The error of a failed span that the range shares bytes with, or 0.
int failure_in(const failures &failed, std::uint64_t start, std::uint64_t end) {
    const failed_span *after = std::upper_bound(
        failed.spans, failed.spans + failed.count, start,
        [](std::uint64_t from, const failed_span &span) { return from < span.to; });
    return after != failed.spans + failed.count && after->from < end ? after->error : 0;
}

// Notes, for each range, the bytes the data does not hold and the error of a
// read that failed in it; false when memory runs out.
bool note_read_ranges(check_run &run, const std::uint32_t *ranges, std::size_t count,
                      std::uint64_t end_of_data, const failures &failed) {
    for (std::size_t at = 0; at < count; ++at) {
        std::uint32_t range = ranges[at];
        std::uint64_t start = start_of(run, range);
        std::uint64_t end = end_of(run, range);
        run.missing[range] =
            static_cast<std::uint32_t>(end > end_of_data ? end - std::max(start, end_of_data) : 0);
        int error = failed.count > 0 ? failure_in(failed, start, end) : 0;
        if (error == 0) {
            continue;
        }
        void *failures = run.failures;
        bool grown = grow(failures, run.failure_room, run.failure_count, sizeof(record_failure));
        run.failures = static_cast<record_failure *>(failures);
        if (!grown) {
            return false;
        }
        run.failures[run.failure_count++] = {range, error};
    }
    std::sort(run.failures, run.failures + run.failure_count,
              [](const record_failure &left, const record_failure &right) {
                  return left.record < right.record;
              });
    return true;
}

// Reads every byte that a picked range holds, once, front to back, a buffer
// at a time: ranges that follow one another closely are read as one span,
// gaps up to a buffer's size included. Notes the ranges that the data does
// not hold to their end, or that could not be read.
bool read_ranges(check_run &run, const std::uint32_t *ranges, std::size_t count, platform_file data,
                 std::uint64_t data_size, progress_choice progress) {
    std::uint64_t end_of_data = data_size;
    failures failed;
    bool enough = true;
    expect_reading_through(data);
    progress_start(progress, count, bytes_to_read(run, ranges, count, data_size));
    read_count done;
    for (std::size_t at = 0; at < count;) {
        std::uint64_t from = start_of(run, ranges[at]);
        std::uint64_t to = 0;
        std::size_t next = span_from(run, ranges, count, at, to);
        done.ranges = next;
        to = std::min(to, end_of_data);
        if (from < to) {
            std::uint64_t stopped = read_through(data, from, to, failed, enough, done);
            end_of_data = stopped < to ? stopped : end_of_data;
        }
        at = next;
    }
    progress_end();
    enough = note_read_ranges(run, ranges, count, end_of_data, failed) && enough;
    std::free(failed.spans);
    return enough;
}

bool check_ranges(check_run &run, platform_file data, std::uint64_t data_size,
                  progress_choice progress) {
    const noted_index &noted = *run.noted;
    auto *ranges =
        static_cast<std::uint32_t *>(std::malloc((noted.count + 1) * sizeof(std::uint32_t)));
    if (ranges == nullptr) {
        return false;
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at < noted.count; ++at) {
        if (is_picked(noted, at) && noted.records[at].size > 0) {
            ranges[count++] = static_cast<std::uint32_t>(at);
        }
    }
    // Mostly in order already, as archives are laid out in index order.
    auto before = [&run](std::uint32_t left, std::uint32_t right) {
        std::uint64_t left_start = start_of(run, left);
        std::uint64_t right_start = start_of(run, right);
        return left_start != right_start ? left_start < right_start
                                         : end_of(run, left) > end_of(run, right);
    };
    if (!std::is_sorted(ranges, ranges + count, before)) {
        std::sort(ranges, ranges + count, before);
    }
    find_overlaps(run, ranges, count);
    bool enough = read_ranges(run, ranges, count, data, data_size, progress);
    std::free(ranges);
    return enough;
}

// "<reason><record M (name)><after>" about another record.
void report_with_other(check_run &run, const char *label, const char *reason, std::size_t other,
                       const char *after) {
    name_buffer name;
    std::uint32_t entry_id = 0;
    read_name_of(run.pass, other, name, entry_id);
    char other_label[MAX_NAME_LENGTH + 64];
    record_label(entry_id, name, other_label, sizeof other_label);
    char text[2 * MAX_NAME_LENGTH + 256];
    (void)std::snprintf(text, sizeof text, "%s%s%s", reason, other_label, after);
    report(label, text);
}

// The error of a read of the record's range that failed, or 0.
int read_error_of(const check_run &run, std::size_t which) {
    const record_failure *begin = run.failures;
    const record_failure *end = begin + run.failure_count;
    const record_failure *found =
        std::lower_bound(begin, end, which, [](const record_failure &failure, std::size_t at) {
            return failure.record < at;
        });
    return found != end && found->record == which ? found->error : 0;
}

// The marks of what is told record by record: a folder the run without
// arguments cannot make only where every one is asked for (-v).
unsigned told_marks(const check_run &run) {
    return NAME_PROBLEM_MARKS | (run.every_folder ? FOLDER_TOO_DEEP_MARK : 0U);
}

bool anything_found(const check_run &run, std::size_t which) {
    return (run.marks[which] & told_marks(run)) != 0 || run.missing[which] != 0 ||
           read_error_of(run, which) != 0 || run.needs_folder[which] != NO_RECORD ||
           run.same_name[which] != NO_RECORD || run.overlaps[which] != NO_RECORD;
}

// The folder of an entry's name, as stored.
std::string folder_of(const char *name) {
    std::string stored = stored_form(name);
    return stored.substr(0, stored.rfind('/'));
}

// Says which folder the run without arguments cannot make for an entry.
void report_folder_too_deep(const char *name, const char *label) {
    std::string folder = folder_of(name);
    std::string text = TEST_FOLDER_TOO_DEEP + folder + TEST_FOLDER_LEVEL +
                       folder.substr(0, folder.rfind('/')) + TEST_FOLDER_EVERY_LEVEL;
    report(label, text.c_str());
}

// Says in one line how many folders the run without arguments cannot make,
// and the first, for the first entry that needs one; where each is not told.
void report_folders_too_deep(check_run &run) {
    if (run.every_folder || run.too_deep_count == 0 || run.pass.failed) {
        return;
    }
    name_buffer name;
    std::uint32_t entry_id = 0;
    read_name_of(run.pass, run.first_too_deep, name, entry_id);
    if (run.pass.failed) {
        return; // the index changed meanwhile: INDEX_CHANGED_IN_TEST tells it
    }
    char label[MAX_NAME_LENGTH + 64];
    record_label(entry_id, name, label, sizeof label);
    std::string text = std::string(FOLDERS_TOO_DEEP_BEFORE) + std::to_string(run.too_deep_count) +
                       (run.too_deep_count == 1 ? ONE_FOLDER : FOLDERS) + folder_of(name) +
                       FOLDERS_TOO_DEEP_FOR + label + FOLDERS_TOO_DEEP_HINT;
    report_line(text);
}

// Reports what is wrong with a record's name, its range and its reading.
void report_own_problems(const check_run &run, std::size_t which, const char *label) {
    unsigned names = run.marks[which] & NAME_PROBLEM_MARKS;
    if ((names & NAME_EMPTY) != 0) {
        report(label, TEST_EMPTY_NAME);
    }
    if ((names & NAME_UNSAFE) != 0) {
        report(label, TEST_UNSAFE);
    }
    if ((names & NAME_UNSAFE_ON_WINDOWS) != 0) {
        report(label, TEST_UNSAFE_ON_WINDOWS);
    }
    if ((names & NAME_IS_ARCHIVE) != 0) {
        report(label, TEST_NAMES_ARCHIVE);
    }
    char text[128];
    if (run.missing[which] > 0) {
        (void)std::snprintf(text, sizeof text, BYTES_MISSING, TEST_PAST_THE_END,
                            static_cast<unsigned long long>(run.missing[which]));
        report(label, text);
    }
    int error = read_error_of(run, which);
    if (error != 0) {
        (void)std::snprintf(text, sizeof text, "%s: %s", DATA_UNREADABLE_HERE, error_text(error));
        report(label, text);
    }
}

// Reports what a record does to others: a file in another's way, a name it
// shares, a range it overlaps.
void report_relations(check_run &run, std::size_t which, const char *label) {
    unsigned char marks = run.marks[which];
    if (run.needs_folder[which] != NO_RECORD) {
        report_with_other(run, label, TEST_FILE_AND_FOLDER, run.needs_folder[which],
                          (marks & NEEDS_ON_WINDOWS_MARK) != 0 ? " needs a folder on Windows"
                                                               : TEST_NEEDS_FOLDER);
    }
    if (run.same_name[which] != NO_RECORD) {
        bool windows_only = (marks & SAME_ON_WINDOWS_MARK) != 0;
        report_with_other(run, label, windows_only ? TEST_SAME_NAME_ON_WINDOWS : TEST_SAME_NAME,
                          run.same_name[which], TEST_REPLACES);
    }
    if (run.overlaps[which] != NO_RECORD) {
        report_with_other(run, label, TEST_OVERLAPS, run.overlaps[which], "");
    }
}

// Reports what was found about one record; whether any of it is a problem.
bool report_finding(check_run &run, std::size_t which, const index_record &record,
                    const char *name) {
    if (!anything_found(run, which)) {
        return true;
    }
    char label[MAX_NAME_LENGTH + 64];
    record_label(record.entry_id, name, label, sizeof label);
    report_own_problems(run, which, label);
    report_relations(run, which, label);
    if ((run.marks[which] & told_marks(run) & FOLDER_TOO_DEEP_MARK) != 0) {
        report_folder_too_deep(name, label);
    }
    return (run.marks[which] & NAME_PROBLEM_MARKS) == 0 && run.missing[which] == 0 &&
           read_error_of(run, which) == 0 && run.needs_folder[which] == NO_RECORD;
}

// Reports what was found, record by record in index order, each with its
// name read again; whether nothing but warnings was.
bool report_findings(check_run &run) {
    bool any = false;
    for (std::size_t which = 0; !any && which < run.noted->count; ++which) {
        any = is_picked(*run.noted, which) && anything_found(run, which);
    }
    if (!any) {
        return true; // no name to read again
    }
    bool sound = true;
    (void)start_pass(run.pass); // a pass that cannot start is marked failed
    index_record record{};
    name_buffer name;
    for (std::size_t which = 0; which < run.noted->count; ++which) {
        read_next(run.pass, record, name);
        if (is_picked(*run.noted, which) && !report_finding(run, which, record, name)) {
            sound = false;
        }
    }
    return sound;
}

std::uint32_t *new_places(std::size_t count) {
    auto *places = static_cast<std::uint32_t *>(std::malloc((count + 1) * sizeof(std::uint32_t)));
    if (places != nullptr) {
        std::fill(places, places + count + 1, NO_RECORD);
    }
    return places;
}

// Makes the arrays of what is found, each holding "nothing" for every record;
// false when memory runs out.
bool start_run(const noted_index &noted, check_run &run) {
    run.noted = &noted;
    run.pass.noted = &noted;
    run.pass.kept = new (std::nothrow) kept_name[2 * NAMES_KEPT];
    run.marks = static_cast<unsigned char *>(std::malloc(noted.count + 1));
    if (run.marks != nullptr && noted.count > 0) {
        std::memcpy(run.marks, noted.marks, noted.count);
    }
    run.same_name = new_places(noted.count);
    run.needs_folder = new_places(noted.count);
    run.overlaps = new_places(noted.count);
    run.missing = static_cast<std::uint32_t *>(std::calloc(noted.count + 1, sizeof(std::uint32_t)));
    // A place is 32 bits: an index of more records would not fit in memory.
    return noted.count < NO_RECORD && run.pass.kept != nullptr && run.marks != nullptr &&
           run.same_name != nullptr && run.needs_folder != nullptr && run.overlaps != nullptr &&
           run.missing != nullptr;
}

void end_run(check_run &run) {
    delete[] run.pass.kept;
    std::free(run.marks);
    std::free(run.same_name);
    std::free(run.needs_folder);
    std::free(run.overlaps);
    std::free(run.missing);
    std::free(run.failures);
    run = {};
}

} // namespace

bool test_picked_records(const noted_index &noted, platform_file data, std::uint64_t data_size,
                         const test_choices &choices, bool &index_changed) {
    check_run run;
    run.every_folder = choices.every_folder;
    bool enough = start_run(noted, run) && check_names(run) &&
                  (run.pass.failed || check_ranges(run, data, data_size, choices.progress));
    bool sound = enough && !run.pass.failed && report_findings(run);
    if (enough && !run.pass.failed) {
        report_folders_too_deep(run);
    }
    if (!enough) {
        report_line(OUT_OF_MEMORY);
    }
    // What was found in an index that changed meanwhile is not told: it may
    // be of neither the old index nor the new.
    if (enough && run.pass.failed) {
        report_line(INDEX_CHANGED_IN_TEST);
        sound = false;
    }
    index_changed = run.pass.failed;
    end_run(run);
    return sound;
}
