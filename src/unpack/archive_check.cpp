#include "archive_check.h"

#include "core/entry_checks.h"
#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/progress_line.h"
#include "core/report.h"
#include "unpack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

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
    bool folder_too_deep; // the run without arguments cannot make its folder
};

struct range_of {
    std::uint64_t start;
    std::uint64_t end;
    std::size_t record;
};

// Serves the read of the data; nothing is allocated per range.
alignas(4096) unsigned char read_buffer[READ_SIZE];

// A record's name in one system's form, for comparing names, and its hash.
struct name_key {
    const char *text;
    std::size_t length;
    std::uint64_t hash;
    std::size_t record;
};

// A place of the table: a key's place + 1 (0 for none), and the top half of
// its hash, so that most lookups never touch the key itself.
struct table_slot {
    std::uint32_t key;
    std::uint32_t hash;
};

// The picked records' names in one form, with a table to look them up by
// hash: two of one name, and a name that is the folder of another, are
// found at a cost that grows with the names, not their square.
struct name_table {
    name_key *keys = nullptr;
    std::size_t count = 0;
    table_slot *slots = nullptr;
    std::size_t mask = 0;
    char *texts = nullptr;
};

constexpr std::uint64_t HASH_START = 14695981039346656037ULL;
constexpr std::uint64_t HASH_STEP = 1099511628211ULL;

std::uint64_t hash_byte(std::uint64_t hash, char byte) {
    return (hash ^ static_cast<unsigned char>(byte)) * HASH_STEP;
}

std::uint64_t hash_of(const char *text, std::size_t length) {
    std::uint64_t hash = HASH_START;
    for (std::size_t at = 0; at < length; ++at) {
        hash = hash_byte(hash, text[at]);
    }
    return hash;
}

// The slot of that text in the table: its key's, or the empty one it would take.
table_slot *slot_of(const name_table &table, const char *text, std::size_t length,
                    std::uint64_t hash) {
    auto top = static_cast<std::uint32_t>(hash >> 32U);
    for (std::size_t at = hash & table.mask;; at = (at + 1) & table.mask) {
        table_slot *slot = table.slots + at;
        if (slot->key == 0) {
            return slot;
        }
        if (slot->hash != top) {
            continue;
        }
        const name_key &key = table.keys[slot->key - 1];
        if (key.hash == hash && key.length == length && std::memcmp(key.text, text, length) == 0) {
            return slot;
        }
    }
}

// Whether name is in the form already, as nearly every name is: no empty or
// "." component, and for Windows no '\' and no capital; its length.
bool already_in_form(const char *name, bool windows, std::size_t &length) {
    char before = '/';
    std::size_t at = 0;
    for (; name[at] != '\0'; ++at) {
        char byte = name[at];
        bool dot_component =
            byte == '.' && before == '/' && (name[at + 1] == '/' || name[at + 1] == '\0');
        if ((byte == '/' && before == '/') || dot_component ||
            (windows && (byte == '\\' || (byte >= 'A' && byte <= 'Z')))) {
            return false;
        }
        before = byte;
    }
    length = at;
    return at > 0 && before != '/';
}

// Every picked record's name in one form, stored as Linux takes it or as
// Windows reads it; windows_differs is set when a name reads otherwise on
// Windows. False when memory runs out.
bool make_table(const loaded_index &loaded, bool windows, name_table &table,
                bool &windows_differs) {
    std::size_t room = 16;
    while (room < 2 * loaded.count) {
        room *= 2;
    }
    table.keys = static_cast<name_key *>(std::malloc((loaded.count + 1) * sizeof(name_key)));
    table.slots = static_cast<table_slot *>(std::calloc(room, sizeof(table_slot)));
    table.texts = static_cast<char *>(std::malloc(loaded.names_used + 1));
    table.mask = room - 1;
    if (table.keys == nullptr || table.slots == nullptr || table.texts == nullptr) {
        return false;
    }
    std::size_t used = 0;
    for (std::size_t at = 0; at < loaded.count; ++at) {
        if (!loaded.records[at].picked) {
            continue;
        }
        const char *name = name_of(loaded, loaded.records[at]);
        std::size_t length = 0;
        const char *text = name;
        std::size_t unused = 0;
        windows_differs = windows_differs || !already_in_form(name, true, unused);
        if (!already_in_form(name, windows, length)) {
            char *made = table.texts + used;
            length = windows ? windows_name_form(name, made) : stored_name_form(name, made);
            text = made;
            used += length + 1;
        }
        table.keys[table.count++] = {text, length, hash_of(text, length), at};
    }
    return true;
}

void free_table(name_table &table) {
    std::free(table.keys);
    std::free(table.slots);
    std::free(table.texts);
    table = {};
}

// Two of one name: each replaces the one before it when unpacking.
void find_same_names(name_table &table, bool windows, finding *found) {
    for (std::size_t which = 0; which < table.count; ++which) {
        const name_key &key = table.keys[which];
        table_slot *slot = slot_of(table, key.text, key.length, key.hash);
        if (slot->key != 0) {
            std::size_t earlier = table.keys[slot->key - 1].record;
            finding &later = found[key.record];
            if (!windows) {
                later.same_name = earlier;
            } else if (later.same_name == NO_RECORD) {
                later.same_on_windows = earlier;
            }
        }
        // The next of this name replaces this one.
        *slot = {static_cast<std::uint32_t>(which + 1),
                 static_cast<std::uint32_t>(key.hash >> 32U)};
    }
}

// A name that is also the folder of another record's name: one of the two
// cannot be unpacked.
void find_files_in_the_way(const name_table &table, bool windows, finding *found) {
    for (std::size_t which = 0; which < table.count; ++which) {
        const name_key &key = table.keys[which];
        std::uint64_t hash = HASH_START;
        for (std::size_t at = 0; at < key.length; ++at) {
            const table_slot *slot =
                key.text[at] == '/' ? slot_of(table, key.text, at, hash) : nullptr;
            if (slot != nullptr && slot->key != 0) {
                finding &file = found[table.keys[slot->key - 1].record];
                if (file.needs_folder == NO_RECORD) {
                    file.needs_folder = key.record;
                    file.needs_folder_on_windows = windows;
                }
            }
            hash = hash_byte(hash, key.text[at]);
        }
    }
}

bool check_names(const loaded_index &loaded, finding *found) {
    bool windows_differs = false;
    for (bool windows : {false, true}) {
        if (windows && !windows_differs) {
            return true; // every name reads on Windows as it is stored: nothing new to find
        }
        name_table table;
        bool made = make_table(loaded, windows, table, windows_differs);
        if (made) {
            find_same_names(table, windows, found);
            find_files_in_the_way(table, windows, found);
        }
        free_table(table);
        if (!made) {
            return false;
        }
    }
    return true;
}

bool same_range(const range_of *one, const range_of &other) {
    return one != nullptr && one->start == other.start && one->end == other.end;
}

// Ranges that share bytes without being the same range. Ranges come by
// start; the one that reaches furthest, and the furthest of those that are
// not that very range, are kept: a range identical to the first may still
// overlap the second in part.
void find_overlaps(const range_of *ranges, std::size_t count, finding *found) {
    const range_of *furthest = nullptr;
    const range_of *other = nullptr;
    for (std::size_t at = 0; at < count; ++at) {
        const range_of &range = ranges[at];
        const range_of *partner =
            furthest != nullptr && range.start < furthest->end && !same_range(furthest, range)
                ? furthest
            : other != nullptr && range.start < other->end ? other
                                                           : nullptr;
        if (partner != nullptr) {
            found[std::max(range.record, partner->record)].overlaps =
                std::min(range.record, partner->record);
        }
        if (furthest == nullptr || range.end > furthest->end) {
            other = same_range(furthest, range) ? other : furthest;
            furthest = &range;
        } else if (!same_range(furthest, range) && (other == nullptr || range.end > other->end)) {
            other = &range;
        }
    }
}

// The folders that archive_unpack, run without arguments in a folder that
// holds only the pair, cannot make: it makes an entry's own folder, one
// level, so "a/b/x" needs "a" made for an earlier entry. Each is noted once,
// at the first picked entry that needs it; every record counts, as that run
// takes every one.
void find_folders_too_deep(const loaded_index &loaded, finding *found) {
    std::unordered_set<std::string> made;
    for (std::size_t at = 0; at < loaded.count; ++at) {
        std::string stored = stored_form(name_of(loaded, loaded.records[at]));
        std::string folder = stored.substr(0, stored.rfind('/') + 1);
        if (folder.empty()) {
            continue; // at the top: no folder to make
        }
        folder.pop_back();
        if (!made.insert(folder).second) {
            continue;
        }
        std::size_t up = folder.rfind('/');
        if (up != std::string::npos && made.count(folder.substr(0, up)) == 0 &&
            loaded.records[at].picked) {
            found[at].folder_too_deep = true;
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
std::size_t span_from(const range_of *ranges, std::size_t count, std::size_t at,
                      std::uint64_t &to) {
    to = ranges[at].end;
    for (++at; at < count && ranges[at].start <= to + READ_SIZE; ++at) {
        to = std::max(to, ranges[at].end);
    }
    return at;
}

// The bytes read_ranges reads, for the progress line.
std::uint64_t bytes_to_read(const range_of *ranges, std::size_t count, std::uint64_t data_size) {
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < count;) {
        std::uint64_t from = ranges[at].start;
        std::uint64_t to = 0;
        at = span_from(ranges, count, at, to);
        to = std::min(to, data_size);
        total += from < to ? to - from : 0;
    }
    return total;
}

// The error of a failed span that range shares bytes with, or 0.
int failure_in(const failures &failed, const range_of &range) {
    const failed_span *after = std::upper_bound(
        failed.spans, failed.spans + failed.count, range.start,
        [](std::uint64_t start, const failed_span &span) { return start < span.to; });
    return after != failed.spans + failed.count && after->from < range.end ? after->error : 0;
}

// Reads every byte that a picked range holds, once, front to back, a buffer
// at a time: ranges that follow one another closely are read as one span,
// gaps up to a buffer's size included. Notes the ranges that the data does
// not hold to their end, or that could not be read.
bool read_ranges(const range_of *ranges, std::size_t count, platform_file data,
                 std::uint64_t data_size, progress_choice progress, finding *found) {
    std::uint64_t end_of_data = data_size;
    failures failed;
    bool enough = true;
    expect_reading_through(data);
    progress_start(progress, count, bytes_to_read(ranges, count, data_size));
    read_count done;
    for (std::size_t at = 0; at < count;) {
        std::uint64_t from = ranges[at].start;
        std::uint64_t to = 0;
        std::size_t next = span_from(ranges, count, at, to);
        done.ranges = next;
        to = std::min(to, end_of_data);
        if (from < to) {
            std::uint64_t stopped = read_through(data, from, to, failed, enough, done);
            end_of_data = stopped < to ? stopped : end_of_data;
        }
        at = next;
    }
    progress_end();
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
                  progress_choice progress, finding *found) {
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
    // Mostly in order already, as archives are laid out in index order.
    auto before = [](const range_of &left, const range_of &right) {
        return left.start != right.start ? left.start < right.start : left.end > right.end;
    };
    if (!std::is_sorted(ranges, ranges + count, before)) {
        std::sort(ranges, ranges + count, before);
    }
    find_overlaps(ranges, count, found);
    bool enough = read_ranges(ranges, count, data, data_size, progress, found);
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
    report(label, text);
}

bool anything_found(const finding &found) {
    return found.name_problems != 0 || found.missing != 0 || found.read_error != 0 ||
           found.needs_folder != NO_RECORD || found.same_name != NO_RECORD ||
           found.same_on_windows != NO_RECORD || found.overlaps != NO_RECORD ||
           found.folder_too_deep;
}

// Says which folder the run without arguments cannot make for an entry.
void report_folder_too_deep(const loaded_index &loaded, std::size_t record, const char *label) {
    std::string stored = stored_form(name_of(loaded, loaded.records[record]));
    std::string folder = stored.substr(0, stored.rfind('/'));
    std::string text = TEST_FOLDER_TOO_DEEP + folder + TEST_FOLDER_LEVEL +
                       folder.substr(0, folder.rfind('/')) + TEST_FOLDER_EVERY_LEVEL;
    report(label, text.c_str());
}

// Reports what is wrong with a record's name, its range and its reading.
void report_own_problems(const char *label, const finding &found) {
    unsigned names = found.name_problems;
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
    if (found.missing > 0) {
        (void)std::snprintf(text, sizeof text, BYTES_MISSING, TEST_PAST_THE_END,
                            static_cast<unsigned long long>(found.missing));
        report(label, text);
    }
    if (found.read_error != 0) {
        (void)std::snprintf(text, sizeof text, "%s: %s", DATA_UNREADABLE_HERE,
                            error_text(found.read_error));
        report(label, text);
    }
}

// Reports what a record does to others: a file in another's way, a name it
// shares, a range it overlaps.
void report_relations(const loaded_index &loaded, const char *label, const finding &found) {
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
}

// Reports what was found about one record; whether any of it is a problem.
bool report_finding(const loaded_index &loaded, std::size_t record, const finding &found) {
    if (!anything_found(found)) {
        return true;
    }
    char label[MAX_NAME_LENGTH + 64];
    label_of(loaded, record, label, sizeof label);
    report_own_problems(label, found);
    report_relations(loaded, label, found);
    if (found.folder_too_deep) {
        report_folder_too_deep(loaded, record, label);
    }
    return found.name_problems == 0 && found.missing == 0 && found.read_error == 0 &&
           found.needs_folder == NO_RECORD;
}

} // namespace

bool test_picked_records(const loaded_index &loaded, platform_file data, std::uint64_t data_size,
                         progress_choice progress) {
    auto *found = static_cast<finding *>(std::malloc((loaded.count + 1) * sizeof(finding)));
    if (found == nullptr) {
        report_line(OUT_OF_MEMORY);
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
                     NO_RECORD,
                     false};
    }
    find_folders_too_deep(loaded, found);
    bool enough =
        check_names(loaded, found) && check_ranges(loaded, data, data_size, progress, found);
    bool sound = enough;
    for (std::size_t at = 0; enough && at < loaded.count; ++at) {
        if (loaded.records[at].picked && !report_finding(loaded, at, found[at])) {
            sound = false;
        }
    }
    if (!enough) {
        report_line(OUT_OF_MEMORY);
    }
    std::free(found);
    return sound;
}
