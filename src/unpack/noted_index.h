// The index as archive_unpack -t keeps it: a few fixed-size fields a record,
// never its name, so that the test of an index of long names needs memory
// for its records' ranges only. A name is read again from the index where
// the test needs it: in passes over the whole index, front to back, and now
// and then at one record's place.
#pragma once

#include "core/index_record.h"
#include "core/progress_line.h"
#include "loaded_index.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where a record stands in the index, and its range in the data.
struct noted_record {
    std::uint64_t at;
    std::uint32_t start;
    std::uint32_t size;
};

// A record's marks: the low four bits are name_problems of its name.
constexpr unsigned char NAME_PROBLEM_MARKS = 0x0FU;
constexpr unsigned char PICKED_MARK = 0x10U;

struct noted_index {
    std::FILE *index = nullptr; // read from, never closed here
    noted_record *records = nullptr;
    unsigned char *marks = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    index_read_result end = index_read_result::index_end; // how the first reading ended
};

// Reads index to its end, or to the damage that ends it, noting each record
// and whether picker picks it; while operands are matched, the progress line,
// as chosen, counts the names matched. False only when memory runs out.
bool note_index(std::FILE *index, const name_picker &picker, bool *matched, noted_index &noted,
                progress_choice progress);

void free_noted_index(noted_index &noted);

inline bool is_picked(const noted_index &noted, std::size_t which) {
    return (noted.marks[which] & PICKED_MARK) != 0;
}

// The names of records read lately, by their place: a record that many
// others name (the first of many of one name, a range many overlap, the
// first of a folder) is read from the index about once, not once for each.
// NAMES_KEPT of those a pass read, and as many read at one record's place.
constexpr std::size_t NAMES_KEPT = 2048;

struct kept_name {
    std::size_t record = ~std::size_t{0};
    std::uint32_t entry_id = 0;
    name_buffer name;
};

// One pass over the noted records, front to back, and the reads of single
// records between its steps.
struct index_pass {
    const noted_index *noted = nullptr;
    std::size_t next = 0;      // the record the pass reads next
    std::uint64_t at = 0;      // where it stands in the index
    kept_name *kept = nullptr; // 2 * NAMES_KEPT of them, shared by every pass
    bool failed = false;       // a read gave other than what the first reading noted
};

// Starts a pass at the first record; false when the index cannot be read
// from its start.
bool start_pass(index_pass &pass);

// Reads the pass's next record and its name. A record that reads otherwise
// than it was noted (the index changed meanwhile) gets an empty name, and
// the pass is marked failed.
void read_next(index_pass &pass, index_record &record, name_buffer &name);

// Reads the name of one noted record, and its entry id, whatever the pass's
// place, which it keeps.
void read_name_of(index_pass &pass, std::size_t which, name_buffer &name, std::uint32_t &entry_id);

inline void read_name_of(index_pass &pass, std::size_t which, name_buffer &name) {
    std::uint32_t entry_id = 0;
    read_name_of(pass, which, name, entry_id);
}
