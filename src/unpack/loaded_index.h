// The index read whole, for the run with options: every record and its name,
// and which of them the NAME and PATTERN operands pick. It is read once,
// strictly forward; a damaged index keeps the records before the damage.
#pragma once

#include "core/index_record.h"
#include "core/progress_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct loaded_record {
    index_record record;
    std::size_t name_at; // where its name starts in loaded_index::names
    bool picked;
};

struct loaded_index {
    loaded_record *records = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    char *names = nullptr; // every name, each ending in its zero byte
    std::size_t names_used = 0;
    std::size_t names_room = 0;
    index_read_result end = index_read_result::index_end; // how reading it ended
};

// Reads index to its end, or to the damage that ends it. False only when
// memory runs out.
bool load_index(std::FILE *index, loaded_index &loaded);

void free_index(loaded_index &loaded);

inline const char *name_of(const loaded_index &loaded, const loaded_record &entry) {
    return loaded.names + entry.name_at;
}

// The NAME and PATTERN operands made ready to pick records one at a time,
// as the test does while it reads the index.
struct pattern_set;
struct name_picker {
    pattern_set *operands = nullptr; // every pattern, matched together
    int pattern_count = 0;
};

// Makes the operands ready; matched[i] will tell whether pattern i picked
// any. False after reporting when memory runs out.
bool make_picker(char **patterns, int pattern_count, bool *matched, name_picker &picker);

// Whether the operands pick a record of that name (all do when there are
// none); marks the patterns that pick it.
bool picks_name(const name_picker &picker, const char *name, bool *matched);

void free_picker(name_picker &picker);

// Picks the records that one of the patterns picks, or all of them when
// there are none; matched[i] tells whether pattern i picked any. The progress
// line goes through the records as they are matched. False after reporting
// when memory runs out.
bool pick_records(loaded_index &loaded, char **patterns, int pattern_count, bool *matched,
                  progress_choice progress);
