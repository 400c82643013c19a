#include "check_run.h"

#include "core/entry_checks.h"
#include "core/path_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Every record's name hashed, and a table of records by the hash of their
// names, looked up by a name's hash: two of one name, and a name that is the
// folder of another, are found at a cost that grows with the names, not
// their square. The table holds places, not names: a record whose hash
// matches is read again from the index to compare the names themselves.
struct name_table {
    std::uint64_t *hashes = nullptr; // each record's, in the form of the pass
    std::uint32_t *slots = nullptr;  // a record's place + 1, or 0 for none
    std::size_t mask = 0;
};

// Names are hashed eight bytes at a step, and a prefix's hash is the state
// after its whole words with the rest and its length mixed in: the hashes
// of every folder of a name come in one walk along it.
constexpr std::uint64_t HASH_START = 14695981039346656037ULL;
constexpr std::uint64_t HASH_STEP = 0x9E3779B97F4A7C15ULL;

std::uint64_t mixed(std::uint64_t hash) {
    hash *= HASH_STEP;
    return hash ^ (hash >> 32U);
}

std::uint64_t word_at(const char *text, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, text, count);
    return word;
}

// The hash of a text of length bytes whose whole words gave state, the
// count bytes at rest following them.
std::uint64_t finished(std::uint64_t state, const char *rest, std::size_t count,
                       std::size_t length) {
    return mixed(mixed(state ^ word_at(rest, count)) ^ length);
}

std::uint64_t hash_of(const char *text, std::size_t length) {
    std::uint64_t state = HASH_START;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        state = mixed(state ^ word_at(text + at, 8));
    }
    return finished(state, text + at, length - at, length);
}

// Whether name is in the form already, as nearly every name is: no empty or
// "." component, and for Windows no '\' and no capital; its length.
bool already_in_form(const char *name, bool windows, std::size_t &length) {
    char before = '/';
    std::size_t at = 0;
    for (; name[at] != '\0'; ++at) {
        char byte = name[at];
        auto code = static_cast<unsigned char>(byte);
        if (code > '\\' || (code >= '0' && code < 'A')) {
            before = byte; // small letters, digits and most else: no change of form
            continue;
        }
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

// name as Linux takes it or as Windows reads it: name itself, or made into
// out (room for MAX_NAME_LENGTH + 1 bytes); its length.
const char *form_of(const char *name, bool windows, char *out, std::size_t &length) {
    if (already_in_form(name, windows, length)) {
        return name;
    }
    length = windows ? windows_name_form(name, out) : stored_name_form(name, out);
    return out;
}

// The part of a record's name in the form that is to be compared: the whole
// name, or (folder) the folder it lies in.
struct compared {
    const char *text;
    std::size_t length;
    bool windows;
    bool folder;
};

// Where the folder of a stored name ends: at its last '/', or none.
constexpr std::size_t NO_FOLDER = ~std::size_t{0};

std::size_t folder_end(const char *stored, std::size_t length) {
    for (std::size_t at = length; at > 0; --at) {
        if (stored[at - 1] == '/') {
            return at - 1;
        }
    }
    return NO_FOLDER;
}

// Whether that part of record which's name is the text, read again from the
// index.
bool name_is(check_run &run, std::size_t which, const compared &part) {
    name_buffer name;
    read_name_of(run.pass, which, name);
    char made[MAX_NAME_LENGTH + 1];
    std::size_t length = 0;
    const char *form = form_of(name, part.windows, made, length);
    length = part.folder ? folder_end(form, length) : length;
    return length == part.length && std::memcmp(form, part.text, length) == 0;
}

// The slot of the record of that name or folder in the table: its, or the
// empty one it would take.
std::uint32_t *slot_of(check_run &run, const name_table &table, const compared &part,
                       std::uint64_t hash) {
    for (std::size_t at = hash & table.mask;; at = (at + 1) & table.mask) {
        std::uint32_t *slot = table.slots + at;
        if (*slot == 0 || (table.hashes[*slot - 1] == hash && name_is(run, *slot - 1, part))) {
            return slot;
        }
    }
}

void clear_table(name_table &table) {
    std::memset(table.slots, 0, (table.mask + 1) * sizeof(std::uint32_t));
}

bool make_table(const noted_index &noted, name_table &table) {
    std::size_t room = 16;
    while (room < 2 * noted.count) {
        room *= 2;
    }
    table.hashes =
        static_cast<std::uint64_t *>(std::malloc((noted.count + 1) * sizeof(std::uint64_t)));
    table.slots = static_cast<std::uint32_t *>(std::calloc(room, sizeof(std::uint32_t)));
    table.mask = room - 1;
    return table.hashes != nullptr && table.slots != nullptr;
}

void free_table(name_table &table) {
    std::free(table.hashes);
    std::free(table.slots);
    table = {};
}

// Two of one name: each replaces the one before it when unpacking. Notes
// whether any picked name reads otherwise on Windows.
void find_same_names(check_run &run, name_table &table, bool windows, bool &windows_differs) {
    clear_table(table);
    (void)start_pass(run.pass); // a pass that cannot start is marked failed
    index_record record{};
    name_buffer name;
    for (std::size_t which = 0; which < run.noted->count && !run.pass.failed; ++which) {
        read_next(run.pass, record, name);
        if (!is_picked(*run.noted, which)) {
            continue;
        }
        // A name in the form Windows reads is in the stored form too.
        compared part{name, 0, windows, false};
        bool in_both = already_in_form(name, true, part.length);
        windows_differs = windows_differs || !in_both;
        char made[MAX_NAME_LENGTH + 1];
        part.text = in_both ? name : form_of(name, windows, made, part.length);
        std::uint64_t hash = hash_of(part.text, part.length);
        std::uint32_t *slot = slot_of(run, table, part, hash);
        if (*slot != 0 && !windows) {
            run.same_name[which] = *slot - 1;
        } else if (*slot != 0 && run.same_name[which] == NO_RECORD) {
            run.same_name[which] = *slot - 1;
            run.marks[which] |= SAME_ON_WINDOWS_MARK;
        }
        // The next of this name replaces this one.
        table.hashes[which] = hash;
        *slot = static_cast<std::uint32_t>(which + 1);
    }
}

// Notes record which as needing a folder where the file of the folder's name
// stands, the last picked record of that name, unless that one needs one for
// an earlier record already.
void note_file_in_the_way(check_run &run, const name_table &table, const compared &part,
                          std::uint64_t hash, std::size_t which) {
    for (std::size_t at = hash & table.mask; table.slots[at] != 0; at = (at + 1) & table.mask) {
        std::size_t file = table.slots[at] - 1;
        if (table.hashes[file] == hash && run.needs_folder[file] == NO_RECORD &&
            name_is(run, file, part)) {
            run.needs_folder[file] = static_cast<std::uint32_t>(which);
            if (part.windows) {
                run.marks[file] |= NEEDS_ON_WINDOWS_MARK;
            }
            return;
        }
    }
}

// A name that is also the folder of another record's name: one of the two
// cannot be unpacked.
void find_files_in_the_way(check_run &run, const name_table &table, bool windows) {
    (void)start_pass(run.pass); // a pass that cannot start is marked failed
    index_record record{};
    name_buffer name;
    for (std::size_t which = 0; which < run.noted->count && !run.pass.failed; ++which) {
        read_next(run.pass, record, name);
        if (!is_picked(*run.noted, which)) {
            continue;
        }
        char made[MAX_NAME_LENGTH + 1];
        std::size_t length = 0;
        const char *text = form_of(name, windows, made, length);
        std::uint64_t state = HASH_START;
        for (std::size_t word = 0; word < length; word += 8) {
            std::size_t end = std::min(word + 8, length);
            for (std::size_t at = word; at < end; ++at) {
                if (text[at] == '/') {
                    std::uint64_t hash = finished(state, text + word, at - word, at);
                    note_file_in_the_way(run, table, {text, at, windows, false}, hash, which);
                }
            }
            state = end == word + 8 ? mixed(state ^ word_at(text + word, 8)) : state;
        }
    }
}

// Whether the folder is among those made, by the table; adds it if not,
// for the record which.
bool folder_made(check_run &run, name_table &table, const compared &folder, std::size_t which,
                 bool add) {
    std::uint64_t hash = hash_of(folder.text, folder.length);
    std::uint32_t *slot = slot_of(run, table, folder, hash);
    if (*slot != 0) {
        return true;
    }
    if (add) {
        table.hashes[which] = hash;
        *slot = static_cast<std::uint32_t>(which + 1);
    }
    return false;
}

// The folders that archive_unpack, run without arguments in a folder that
// holds only the pair, cannot make: it makes an entry's own folder, one
// level, so "a/b/x" needs "a" made for an earlier entry. Each is noted once,
// at the first picked entry that needs it; every record counts, as that run
// takes every one. The table holds the first record of each folder made.
void find_folders_too_deep(check_run &run, name_table &table) {
    clear_table(table);
    (void)start_pass(run.pass); // a pass that cannot start is marked failed
    index_record record{};
    name_buffer name;
    char before[MAX_NAME_LENGTH + 1];
    std::size_t before_length = NO_FOLDER; // the folder of the record before, made by now
    for (std::size_t which = 0; which < run.noted->count && !run.pass.failed; ++which) {
        read_next(run.pass, record, name);
        char stored[MAX_NAME_LENGTH + 1];
        std::size_t length = stored_name_form(name, stored);
        compared folder{stored, folder_end(stored, length), false, true};
        if (folder.length == NO_FOLDER) {
            continue; // at the top: no folder to make
        }
        // Archives hold a folder's entries together: most folders are the one
        // before, found without a look in the table.
        bool same =
            folder.length == before_length && std::memcmp(stored, before, before_length) == 0;
        std::memcpy(before, stored, folder.length);
        before_length = folder.length;
        if (same || folder_made(run, table, folder, which, true)) {
            continue;
        }
        std::size_t up = folder_end(stored, folder.length);
        if (up != NO_FOLDER && is_picked(*run.noted, which) &&
            !folder_made(run, table, {stored, up, false, true}, which, false)) {
            run.marks[which] |= FOLDER_TOO_DEEP_MARK;
            run.first_too_deep = run.too_deep_count == 0 ? which : run.first_too_deep;
            run.too_deep_count += 1;
        }
    }
}

} // namespace

bool check_names(check_run &run) {
    name_table table;
    if (!make_table(*run.noted, table)) {
        free_table(table);
        return false;
    }
    bool windows_differs = false;
    for (bool windows : {false, true}) {
        if (windows && !windows_differs) {
            break; // every name reads on Windows as it is stored: nothing new to find
        }
        find_same_names(run, table, windows, windows_differs);
        find_files_in_the_way(run, table, windows);
    }
    find_folders_too_deep(run, table);
    free_table(table);
    return true;
}
