#include "archive_test.h"

#include "core/entry_checks.h"
#include "core/name_pattern.h"
#include "unpack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t NO_RECORD = ~std::size_t{0};
constexpr std::size_t READ_SIZE = std::size_t{1} << 20U;

// What the test finds about one record; partners are other records' places.
struct finding {
    unsigned name_problems;
    std::uint64_t missing;       // bytes of its range past the end of the data
    int read_error;              // errno of a read of its range that failed, or 0
    std::size_t same_name;       // the record it replaces when unpacking
    std::size_t same_on_windows; // the same, on Windows only
    std::size_t needs_folder;    // a record that needs a folder where this one is a file
    bool needs_folder_on_windows;
    std::size_t overlaps; // a record whose range overlaps this one's in part
};

// A record's name in one system's form, for comparing names.
struct name_key {
    const char *text;
    std::size_t record;
};

struct range_of {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t record;
};

// Serves the read of the data; nothing is allocated per range.
alignas(4096) unsigned char read_buffer[READ_SIZE];

// Every picked record's name in one form (stored as on Linux, or as Windows
// reads it), sorted; the texts in names. Null when memory runs out.
name_key *sorted_keys(const loaded_index &loaded, bool windows, char *names, std::size_t &count) {
    auto *keys = static_cast<name_key *>(std::malloc((loaded.count + 1) * sizeof(name_key)));
    if (keys == nullptr) {
        return nullptr;
    }
    count = 0;
    std::size_t used = 0;
    for (std::size_t at = 0; at < loaded.count; ++at) {
        if (!loaded.records[at].picked) {
            continue;
        }
        const char *name = name_of(loaded, loaded.records[at]);
        std::size_t length =
            windows ? windows_name_form(name, names + used) : stored_name_form(name, names + used);
        keys[count++] = {names + used, at};
        used += length + 1;
    }
    // Records of one name stay in index order.
    std::sort(keys, keys + count, [](const name_key &left, const name_key &right) {
        int order = std::strcmp(left.text, right.text);
        return order != 0 ? order < 0 : left.record < right.record;
    });
    return keys;
}

// Two of one name: the later replaces the one before it. A name that is a
// file where another's folder would be: one of them fails.
void compare_names(const name_key *keys, std::size_t count, bool windows, finding *found) {
    for (std::size_t at = 0; at + 1 < count; ++at) {
        const name_key &one = keys[at];
        const name_key &next = keys[at + 1];
        if (std::strcmp(one.text, next.text) == 0) {
            std::size_t &replaced =
                windows ? found[next.record].same_on_windows : found[next.record].same_name;
            if (!windows || found[next.record].same_name == NO_RECORD) {
                replaced = one.record;
            }
        }
    }
    char folder[MAX_NAME_LENGTH + 2];
    for (std::size_t at = 0; at < count; ++at) {
        std::size_t length = std::strlen(keys[at].text);
        std::memcpy(folder, keys[at].text, length);
        folder[length] = '/';
        folder[length + 1] = '\0';
        const name_key *inside =
            std::lower_bound(keys, keys + count, folder, [](const name_key &key, const char *text) {
                return std::strcmp(key.text, text) < 0;
            });
        finding &file = found[keys[at].record];
        if (inside != keys + count && std::strncmp(inside->text, folder, length + 1) == 0 &&
            file.needs_folder == NO_RECORD) {
            file.needs_folder = inside->record;
            file.needs_folder_on_windows = windows;
        }
    }
}

bool check_names(const loaded_index &loaded, finding *found) {
    auto *names = static_cast<char *>(std::malloc(loaded.names_used + 1));
    bool enough = names != nullptr;
    for (bool windows : {false, true}) {
        std::size_t count = 0;
        name_key *keys = enough ? sorted_keys(loaded, windows, names, count) : nullptr;
        enough = keys != nullptr;
        if (enough) {
            compare_names(keys, count, windows, found);
        }
        std::free(keys);
    }
    std::free(names);
    return enough;
}

// Ranges that share bytes without being the same range.
void find_overlaps(const range_of *ranges, std::size_t count, finding *found) {
    std::uint64_t furthest_end = 0;
    std::size_t furthest = NO_RECORD;
    const range_of *furthest_range = nullptr;
    for (std::size_t at = 0; at < count; ++at) {
        const range_of &range = ranges[at];
        bool same = furthest_range != nullptr && furthest_range->start == range.start &&
                    furthest_range->end == range.end;
        if (furthest != NO_RECORD && range.start < furthest_end && !same) {
            found[std::max(range.record, furthest)].overlaps = std::min(range.record, furthest);
        }
        if (range.end > furthest_end) {
            furthest_end = range.end;
            furthest = range.record;
            furthest_range = &range;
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

bool add_failure(failures &failed, const failed_span &span) {
    if (failed.count == failed.room) {
        std::size_t larger = failed.room == 0 ? 16 : failed.room * 2;
        void *moved = std::realloc(failed.spans, larger * sizeof(failed_span));
        if (moved == nullptr) {
            return false;
        }
        failed.spans = static_cast<failed_span *>(moved);
        failed.room = larger;
    }
    failed.spans[failed.count++] = span;
    return true;
}

// Reads [from, to) of the data, a buffer at a time. A buffer that cannot be
// read is noted as failed and skipped. Returns where the data ended, or to.
std::uint64_t read_through(platform_file data, std::uint64_t from, std::uint64_t to,
                           failures &failed, bool &enough) {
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
    }
    return to;
}

// The error of a failed span that range shares bytes with, or 0.
int failure_in(const failures &failed, const range_of &range) {
    const failed_span *after = std::upper_bound(
        failed.spans, failed.spans + failed.count, range.start,
        [](std::uint64_t start, const failed_span &span) { return start < span.to; });
    return after != failed.spans + failed.count && after->from < range.end ? after->error : 0;
}

// Reads every byte that a picked range holds, once, front to back; notes the
// ranges that the data does not hold to their end, or could not be read.
bool read_ranges(const range_of *ranges, std::size_t count, platform_file data,
                 std::uint64_t data_size, finding *found) {
    std::uint64_t read_to = 0; // everything before was read
    std::uint64_t end_of_data = data_size;
    failures failed;
    bool enough = true;
    for (std::size_t at = 0; at < count; ++at) {
        std::uint64_t from = std::max(ranges[at].start, read_to);
        std::uint64_t to = std::min(ranges[at].end, end_of_data);
        if (from < to) {
            std::uint64_t stopped = read_through(data, from, to, failed, enough);
            end_of_data = stopped < to ? stopped : end_of_data;
            read_to = stopped;
        }
    }
    for (std::size_t at = 0; at < count; ++at) {
        const range_of &range = ranges[at];
        finding &mine = found[range.record];
        mine.missing = range.end > end_of_data ? range.end - std::max(range.start, end_of_data) : 0;
        mine.read_error = failure_in(failed, range);
    }
    std::free(failed.spans);
    return enough;
}

bool check_ranges(const loaded_index &loaded, platform_file data, std::uint64_t data_size,
                  finding *found) {
    auto *ranges = static_cast<range_of *>(std::malloc((loaded.count + 1) * sizeof(range_of)));
    if (ranges == nullptr) {
        return false;
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at < loaded.count; ++at) {
        const loaded_record &entry = loaded.records[at];
        if (entry.picked && entry.record.size > 0) {
            std::uint64_t start = entry.record.start;
            ranges[count++] = {start, start + entry.record.size, at};
        }
    }
    std::sort(ranges, ranges + count, [](const range_of &left, const range_of &right) {
        return left.start != right.start ? left.start < right.start : left.end > right.end;
    });
    find_overlaps(ranges, count, found);
    bool enough = read_ranges(ranges, count, data, data_size, found);
    std::free(ranges);
    return enough;
}

void label_of(const loaded_index &loaded, std::size_t record, char *out, std::size_t room) {
    const char *name = name_of(loaded, loaded.records[record]);
    record_label(record + 1, *name != '\0' ? name : "empty name", out, room);
}

// "<reason><record M (name)><after>" about another record.
void report_with_other(const loaded_index &loaded, const char *label, const char *reason,
                       std::size_t other, const char *after) {
    char other_label[MAX_NAME_LENGTH + 64];
    label_of(loaded, other, other_label, sizeof other_label);
    char text[2 * MAX_NAME_LENGTH + 256];
    (void)std::snprintf(text, sizeof text, "%s%s%s", reason, other_label, after);
    report_problem(label, text);
}

// Reports what was found about one record; whether any of it is a problem.
bool report_finding(const loaded_index &loaded, std::size_t record, const finding &found) {
    char label[MAX_NAME_LENGTH + 64];
    label_of(loaded, record, label, sizeof label);
    unsigned names = found.name_problems;
    if ((names & NAME_EMPTY) != 0) {
        report_problem(label, TEST_EMPTY_NAME);
    }
    if ((names & NAME_UNSAFE) != 0) {
        report_problem(label, TEST_UNSAFE);
    }
    if ((names & NAME_UNSAFE_ON_WINDOWS) != 0) {
        report_problem(label, TEST_UNSAFE_ON_WINDOWS);
    }
    if ((names & NAME_IS_ARCHIVE) != 0) {
        report_problem(label, TEST_NAMES_ARCHIVE);
    }
    if (found.missing > 0) {
        char text[128];
        (void)std::snprintf(text, sizeof text, "%s (%llu bytes missing)", TEST_PAST_THE_END,
                            static_cast<unsigned long long>(found.missing));
        report_problem(label, text);
    }
    if (found.read_error != 0) {
        char text[128];
        (void)std::snprintf(text, sizeof text, "%s: %s", DATA_UNREADABLE_HERE,
                            error_text(found.read_error));
        report_problem(label, text);
    }
    if (found.needs_folder != NO_RECORD) {
        report_with_other(loaded, label, TEST_FILE_AND_FOLDER, found.needs_folder,
                          found.needs_folder_on_windows ? " needs a folder on Windows"
                                                        : TEST_NEEDS_FOLDER);
    }
    if (found.same_name != NO_RECORD) {
        report_with_other(loaded, label, TEST_SAME_NAME, found.same_name, TEST_REPLACES);
    } else if (found.same_on_windows != NO_RECORD) {
        report_with_other(loaded, label, TEST_SAME_NAME_ON_WINDOWS, found.same_on_windows,
                          TEST_REPLACES);
    }
    if (found.overlaps != NO_RECORD) {
        report_with_other(loaded, label, TEST_OVERLAPS, found.overlaps, "");
    }
    return names == 0 && found.missing == 0 && found.read_error == 0 &&
           found.needs_folder == NO_RECORD;
}

} // namespace

bool test_picked_records(const loaded_index &loaded, platform_file data, std::uint64_t data_size) {
    auto *found = static_cast<finding *>(std::malloc((loaded.count + 1) * sizeof(finding)));
    if (found == nullptr) {
        report_text(OUT_OF_MEMORY);
        return false;
    }
    for (std::size_t at = 0; at < loaded.count; ++at) {
        found[at] = {name_problems(name_of(loaded, loaded.records[at])),
                     0,
                     0,
                     NO_RECORD,
                     NO_RECORD,
                     NO_RECORD,
                     false,
                     NO_RECORD};
    }
    bool enough = check_names(loaded, found) && check_ranges(loaded, data, data_size, found);
    bool sound = enough;
    for (std::size_t at = 0; enough && at < loaded.count; ++at) {
        if (loaded.records[at].picked && !report_finding(loaded, at, found[at])) {
            sound = false;
        }
    }
    if (!enough) {
        report_text(OUT_OF_MEMORY);
    }
    std::free(found);
    return sound;
}
