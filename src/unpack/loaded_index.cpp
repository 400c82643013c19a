#include "loaded_index.h"

#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/report.h"
#include "unpack_messages.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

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

// The operands made ready: literal names in a table by their stored form,
// every other pattern in a list, each with its operand's number.
struct made_operands {
    name_pattern *made = nullptr;
    std::unordered_map<std::string_view, std::vector<int>> literals; // into made[].text
    std::vector<int> patterns;
    bool every = false;                  // a literal "." (empty as stored) picks every record
    bool lengths[MAX_NAME_LENGTH + 1]{}; // the lengths the literals have
};

bool make_operands(char **texts, int count, made_operands &operands, bool *matched) {
    operands.made = static_cast<name_pattern *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(name_pattern)));
    if (operands.made == nullptr) {
        return false;
    }
    for (int which = 0; which < count; ++which) {
        matched[which] = false;
        name_pattern &made = operands.made[which];
        if (!make_pattern(texts[which], made)) {
            return false;
        }
        if (!made.literal) {
            operands.patterns.push_back(which);
        } else if (*made.text == '\0') {
            operands.every = true;
            matched[which] = true;
        } else {
            operands.literals[made.text].push_back(which);
            std::size_t length = std::strlen(made.text);
            operands.lengths[length < MAX_NAME_LENGTH ? length : MAX_NAME_LENGTH] = true;
        }
    }
    return true;
}

// Whether a literal operand picks the record of this stored name: the whole
// name, or a folder it lies in; marks each that does.
bool literals_pick(const made_operands &operands, const char *stored, std::size_t length,
                   bool *matched) {
    bool picked = false;
    for (std::size_t end = 0; end <= length; ++end) {
        if ((end < length && stored[end] != '/') || !operands.lengths[end]) {
            continue; // only the name and its folders, of a length a literal has
        }
        auto found = operands.literals.find(std::string_view(stored, end));
        if (found != operands.literals.end()) {
            picked = true;
            for (int which : found->second) {
                matched[which] = true;
            }
        }
    }
    return picked;
}

} // namespace

bool make_picker(char **patterns, int pattern_count, bool *matched, name_picker &picker) {
    picker.pattern_count = pattern_count;
    if (pattern_count == 0) {
        return true; // every record is picked
    }
    auto *operands = new (std::nothrow) made_operands;
    picker.operands = operands;
    bool ready = operands != nullptr && make_operands(patterns, pattern_count, *operands, matched);
    if (!ready) {
        report_line(OUT_OF_MEMORY);
    }
    return ready;
}

bool picks_name(const name_picker &picker, const char *name, bool *matched) {
    if (picker.pattern_count == 0) {
        return true;
    }
    // Each record's name is put in stored form once, literal names are looked
    // up in a table, and only the other patterns are matched one by one: many
    // names given cost about as much as one.
    const made_operands &operands = *static_cast<const made_operands *>(picker.operands);
    char stored[MAX_NAME_LENGTH + 1];
    std::size_t length = stored_name_form(name, stored);
    bool picked = operands.every ||
                  (!operands.literals.empty() && literals_pick(operands, stored, length, matched));
    for (int which : operands.patterns) {
        if (pattern_picks_stored(operands.made[which], stored)) {
            picked = true;
            matched[which] = true;
        }
    }
    return picked;
}

void free_picker(name_picker &picker) {
    auto *operands = static_cast<made_operands *>(picker.operands);
    for (int which = 0;
         operands != nullptr && operands->made != nullptr && which < picker.pattern_count;
         ++which) {
        free_pattern(operands->made[which]);
    }
    if (operands != nullptr) {
        std::free(operands->made);
    }
    delete operands;
    picker = {};
}

bool pick_records(loaded_index &loaded, char **patterns, int pattern_count, bool *matched) {
    name_picker picker;
    bool ready = make_picker(patterns, pattern_count, matched, picker);
    for (std::size_t at = 0; ready && pattern_count > 0 && at < loaded.count; ++at) {
        loaded_record &entry = loaded.records[at];
        entry.picked = picks_name(picker, name_of(loaded, entry), matched);
    }
    free_picker(picker);
    return ready;
}
