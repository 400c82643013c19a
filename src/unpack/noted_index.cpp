#include "noted_index.h"

#include "core/entry_checks.h"
#include "core/progress_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// How many records are matched between two looks at the progress line's clock.
constexpr std::size_t MATCHED_BETWEEN_LOOKS = 1024;

bool note_record(noted_index &noted, std::uint64_t at, const index_record &record,
                 unsigned char marks) {
    if (noted.count == noted.room) {
        std::size_t larger = noted.room < 1024 ? 1024 : noted.room * 2;
        void *records = std::realloc(noted.records, larger * sizeof(noted_record));
        if (records != nullptr) {
            noted.records = static_cast<noted_record *>(records);
        }
        void *more_marks = std::realloc(noted.marks, larger);
        if (more_marks != nullptr) {
            noted.marks = static_cast<unsigned char *>(more_marks);
        }
        if (records == nullptr || more_marks == nullptr) {
            return false;
        }
        noted.room = larger;
    }
    noted.records[noted.count] = {at, record.start, record.size};
    noted.marks[noted.count] = marks;
    noted.count += 1;
    return true;
}

// Moves the stream to offset: by steps that fit a long, which is 32 bits on
// some systems, so that an index of any size is read where asked.
bool seek_index(std::FILE *index, std::uint64_t offset) {
    if (std::fseek(index, 0, SEEK_SET) != 0) {
        return false;
    }
    while (offset > 0) {
        auto step = static_cast<long>(offset < LONG_MAX ? offset : LONG_MAX);
        if (std::fseek(index, step, SEEK_CUR) != 0) {
            return false;
        }
        offset -= static_cast<std::uint64_t>(step);
    }
    return true;
}

bool same_as_noted(const noted_record &noted, const index_record &record) {
    return noted.start == record.start && noted.size == record.size;
}

// Reads the record noted at which from where the stream stands.
bool read_noted(const noted_index &noted, std::size_t which, index_record &record,
                name_buffer &name) {
    return read_index_record(noted.index, record, name) == index_read_result::record_read &&
           same_as_noted(noted.records[which], record);
}

// Keeps a name where the pass looks first: those the pass read lately, and
// apart from them those read at one record's place, which the pass would
// otherwise push out.
void keep_name(index_pass &pass, std::size_t which, const index_record &record,
               const name_buffer &name, bool in_pass) {
    if (pass.kept == nullptr) {
        return; // a pass that reads no record twice
    }
    kept_name &kept = pass.kept[which % NAMES_KEPT + (in_pass ? 0 : NAMES_KEPT)];
    kept.record = which;
    kept.entry_id = record.entry_id;
    std::memcpy(kept.name, name, sizeof kept.name);
}

const kept_name *kept_name_of(const index_pass &pass, std::size_t which) {
    for (std::size_t apart : {std::size_t{0}, NAMES_KEPT}) {
        const kept_name *kept =
            pass.kept != nullptr ? pass.kept + which % NAMES_KEPT + apart : nullptr;
        if (kept != nullptr && kept->record == which) {
            return kept;
        }
    }
    return nullptr;
}

} // namespace

bool note_index(std::FILE *index, const name_picker &picker, bool *matched, noted_index &noted,
                progress_choice progress) {
    noted.index = index;
    index_record record{};
    name_buffer name{};
    std::uint64_t at = 0;
    bool matching = picker.pattern_count > 0;
    if (matching) {
        progress_start_matching(progress, NAMES_NOT_KNOWN); // the records are not counted yet
    }
    for (;;) {
        noted.end = read_index_record(index, record, name);
        if (noted.end != index_read_result::record_read) {
            break;
        }
        auto marks = static_cast<unsigned char>(name_problems(name) & NAME_PROBLEM_MARKS);
        if (picks_name(picker, name, matched)) {
            marks |= PICKED_MARK;
        }
        if (!note_record(noted, at, record, marks)) {
            break;
        }
        at += RECORD_HEADER_SIZE + record.name_length;
        if (matching && noted.count % MATCHED_BETWEEN_LOOKS == 0) {
            progress_at(noted.count, 0);
        }
    }
    if (matching) {
        progress_end();
    }
    return noted.end != index_read_result::record_read;
}

void free_noted_index(noted_index &noted) {
    std::free(noted.records);
    std::free(noted.marks);
    noted = {};
}

bool start_pass(index_pass &pass) {
    pass.next = 0;
    pass.at = 0;
    bool started = seek_index(pass.noted->index, 0);
    pass.failed = pass.failed || !started;
    return started;
}

void read_next(index_pass &pass, index_record &record, name_buffer &name) {
    const noted_index &noted = *pass.noted;
    std::size_t which = pass.next++;
    if (pass.failed || !read_noted(noted, which, record, name)) {
        pass.failed = true;
        name[0] = '\0';
        record = {};
        return;
    }
    pass.at += RECORD_HEADER_SIZE + record.name_length;
    keep_name(pass, which, record, name, true);
}

void read_name_of(index_pass &pass, std::size_t which, name_buffer &name, std::uint32_t &entry_id) {
    entry_id = 0;
    if (pass.failed) {
        name[0] = '\0'; // what is found is not told once the index changed
        return;
    }
    const kept_name *kept = kept_name_of(pass, which);
    if (kept != nullptr) {
        std::memcpy(name, kept->name, sizeof kept->name);
        entry_id = kept->entry_id;
        return;
    }
    const noted_index &noted = *pass.noted;
    index_record record{};
    bool read =
        seek_index(noted.index, noted.records[which].at) && read_noted(noted, which, record, name);
    // The pass goes on from where it stood.
    bool back = seek_index(noted.index, pass.at);
    if (!read || !back) {
        pass.failed = true;
        name[0] = '\0';
        return;
    }
    entry_id = record.entry_id;
    keep_name(pass, which, record, name, false);
}
