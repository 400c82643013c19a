#include "loaded_index.h"

#include "core/path_names.h"
#include "core/pattern_set.h"
#include "core/report.h"
#include "unpack_messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// How many records are matched between two looks at the progress line's clock.
constexpr std::size_t PROGRESS_EVERY = 1024;

// Makes room for one more of size bytes in an array that doubles as it grows.
bool grow(void *&array, std::size_t &room, std::size_t needed, std::size_t size) {
    if (needed <= room) {
        return true;
    }
    std::size_t larger = room < 1024 ? 1024 : room * 2;
    while (larger < needed) {
        larger *= 2;
    }
    void *moved = std::realloc(array, larger * size);
    if (moved == nullptr) {
        return false;
    }
    array = moved;
    room = larger;
    return true;
}

bool add_record(loaded_index &loaded, const index_record &record, const char *name) {
    std::size_t length = std::strlen(name) + 1;
    void *records = loaded.records;
    void *names = loaded.names;
    bool grown = grow(records, loaded.room, loaded.count + 1, sizeof(loaded_record));
    loaded.records = static_cast<loaded_record *>(records);
    grown = grown && grow(names, loaded.names_room, loaded.names_used + length, 1);
    loaded.names = static_cast<char *>(names);
    if (!grown) {
        return false;
    }
    std::memcpy(loaded.names + loaded.names_used, name, length);
    loaded.records[loaded.count++] = {record, loaded.names_used, true};
    loaded.names_used += length;
    return true;
}

} // namespace

bool load_index(std::FILE *index, loaded_index &loaded) {
    index_record record{};
    name_buffer name{};
    for (;;) {
        loaded.end = read_index_record(index, record, name);
        if (loaded.end != index_read_result::record_read) {
            return true;
        }
        if (!add_record(loaded, record, name)) {
            return false;
        }
    }
}

void free_index(loaded_index &loaded) {
    std::free(loaded.records);
    std::free(loaded.names);
    loaded = {};
}

namespace {

// Makes the operands ready; false if memory runs out.
bool make_operands(char **patterns, std::size_t count, pattern_set &operands) {
    try {
        return make_pattern_set(patterns, count, operands);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

bool make_picker(char **patterns, int pattern_count, bool *matched, name_picker &picker) {
    picker.pattern_count = pattern_count;
    if (pattern_count == 0) {
        return true; // every record is picked
    }
    auto count = static_cast<std::size_t>(pattern_count);
    auto *operands = new (std::nothrow) pattern_set;
    picker.operands = operands;
    if (operands == nullptr || !make_operands(patterns, count, *operands)) {
        report_line(OUT_OF_MEMORY);
        return false;
    }
    std::fill(matched, matched + count, false);
    for (std::uint32_t which : operands->every) {
        matched[which] = true; // "." picks everything, even in an empty index
    }
    return true;
}

bool picks_name(const name_picker &picker, const char *name, bool *matched) {
    if (picker.pattern_count == 0) {
        return true;
    }
    // Each record's name is put in stored form once and walked once through
    // all the patterns together: many names and patterns given cost about as
    // much as one.
    char stored[MAX_NAME_LENGTH + 1];
    std::size_t length = stored_name_form(name, stored);
    return set_picks_stored(*picker.operands, stored, length, matched);
}

void free_picker(name_picker &picker) {
    delete picker.operands;
    picker = {};
}

bool pick_records(loaded_index &loaded, char **patterns, int pattern_count, bool *matched,
                  progress_choice progress) {
    if (pattern_count == 0) {
        return true; // every record stays picked
    }
    name_picker picker;
    bool ready = make_picker(patterns, pattern_count, matched, picker);
    if (ready) {
        progress_start_matching(progress, loaded.count);
    }
    for (std::size_t at = 0; ready && at < loaded.count; ++at) {
        loaded_record &entry = loaded.records[at];
        entry.picked = picks_name(picker, name_of(loaded, entry), matched);
        if (at % PROGRESS_EVERY == 0) {
            progress_at(at, 0);
        }
    }
    if (ready) {
        progress_end();
    }
    free_picker(picker);
    return ready;
}
