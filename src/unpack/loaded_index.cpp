#include "loaded_index.h"

#include "core/name_pattern.h"
#include "unpack_messages.h"

#include <cstdlib>
#include <cstring>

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

bool pick_records(loaded_index &loaded, char **patterns, int pattern_count, bool *matched) {
    if (pattern_count == 0) {
        return true; // every record stays picked
    }
    auto *made = static_cast<name_pattern *>(
        std::calloc(static_cast<std::size_t>(pattern_count), sizeof(name_pattern)));
    bool ready = made != nullptr;
    for (int which = 0; ready && which < pattern_count; ++which) {
        ready = make_pattern(patterns[which], made[which]);
        matched[which] = false;
    }
    for (std::size_t at = 0; ready && at < loaded.count; ++at) {
        loaded_record &entry = loaded.records[at];
        entry.picked = false;
        for (int which = 0; which < pattern_count; ++which) {
            if (pattern_picks(made[which], name_of(loaded, entry))) {
                entry.picked = true;
                matched[which] = true;
            }
        }
    }
    for (int which = 0; made != nullptr && which < pattern_count; ++which) {
        free_pattern(made[which]);
    }
    std::free(made);
    if (!ready) {
        report_text(OUT_OF_MEMORY);
    }
    return ready;
}
