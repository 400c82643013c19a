#include "write_ahead.h"

#include "entry_copy.h"
#include "path_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t PAGE = 4096;

// The span of the data file a stretch's entries are read from: one for the run.
alignas(PAGE) unsigned char span_bytes[WRITE_AHEAD_SPAN];

// Cleared for good when the system has no way to make files in one go, and
// by the tests.
bool possible = true;
bool ruled_out = false;

const char *path_of(const write_ahead &stretch, std::size_t which) {
    return stretch.pool + stretch.path_at[which];
}

// The paths and folders of a stretch are kept in open-addressed tables of
// their (entry, length) pairs: no memory is taken per entry. The hash is
// taken byte by byte, so that a path's folders are hashed on the way to it.
constexpr std::uint32_t HASH_START = 2166136261U;

std::uint32_t hash_on(std::uint32_t hash, char byte) {
    return (hash ^ static_cast<unsigned char>(byte)) * 16777619U;
}

std::uint32_t slot_value(std::size_t which, std::size_t length) {
    return static_cast<std::uint32_t>((which << 16U) | length) + 1U;
}

// Where text, whose hash is hash, is in table, or would be put, and whether
// it is there.
template <std::size_t N>
std::size_t find_hashed(const std::uint32_t (&table)[N], const write_ahead &stretch,
                        const char *text, std::size_t length, std::uint32_t hash, bool &found) {
    std::size_t place = hash % N;
    for (;; place = (place + 1) % N) {
        std::uint32_t value = table[place];
        if (value == 0) {
            found = false;
            return place;
        }
        std::size_t which = (value - 1U) >> 16U;
        std::size_t stored = (value - 1U) & 0xFFFFU;
        if (stored == length && std::memcmp(path_of(stretch, which), text, length) == 0) {
            found = true;
            return place;
        }
    }
}

template <std::size_t N>
std::size_t find_in(const std::uint32_t (&table)[N], const write_ahead &stretch, const char *text,
                    std::size_t length, bool &found) {
    std::uint32_t hash = HASH_START;
    for (std::size_t at = 0; at < length; ++at) {
        hash = hash_on(hash, text[at]);
    }
    return find_hashed(table, stretch, text, length, hash, found);
}

// Notes the folders entry which's path (of length bytes) lies in ("a" and
// "a/b" of "a/b/c"), and the length of its own folder's path; gives the
// path's hash and where its own folder is in the table. False when the table
// has no room left for them.
bool note_folders(write_ahead &stretch, std::size_t which, std::size_t length, std::uint32_t &hash,
                  std::size_t &own_place) {
    const char *path = path_of(stretch, which);
    hash = HASH_START;
    stretch.folder_length[which] = 0;
    for (std::size_t at = 0; at < length; ++at) {
        if (path[at] == '/') {
            if (stretch.folder_count + 1 >=
                sizeof stretch.folders / sizeof stretch.folders[0] / 2) {
                return false;
            }
            bool found = false;
            std::size_t place = find_hashed(stretch.folders, stretch, path, at, hash, found);
            if (!found) {
                stretch.folders[place] = slot_value(which, at);
                stretch.folder_count += 1;
            }
            stretch.folder_length[which] = static_cast<std::uint16_t>(at);
            own_place = place;
        }
        hash = hash_on(hash, path[at]);
    }
    return true;
}

bool is_folder_in_stretch(const write_ahead &stretch, const char *path, std::size_t length,
                          std::uint32_t hash) {
    bool found = false;
    (void)find_hashed(stretch.folders, stretch, path, length, hash, found);
    return found;
}

// Whether the entry's range fits the stretch's span, widened to take it.
bool fits_span(write_ahead &stretch, std::uint64_t start, std::uint32_t size) {
    if (size == 0) {
        return true; // no bytes to read
    }
    bool first = !stretch.span_set;
    std::uint64_t from = first ? start : std::min(stretch.span_start, start);
    std::uint64_t to = first ? start + size : std::max(stretch.span_end, start + size);
    if (to - from > WRITE_AHEAD_SPAN) {
        return false;
    }
    stretch.span_start = from;
    stretch.span_end = to;
    stretch.span_set = true;
    return true;
}

// What a stretch knows of a folder its entries lie in.
enum folder_state : std::uint8_t {
    FOLDER_UNCHECKED, // not looked at yet
    FOLDER_STANDS,    // it stood when looked at
    FOLDER_MADE,      // made ahead for an entry of the stretch
    FOLDER_UNSURE     // missing, not a folder, or named by an earlier entry
};

// The state of a folder noted by note_folders: the first length bytes of path.
std::uint8_t &state_of_folder(write_ahead &stretch, const char *path, std::size_t length) {
    bool found = false;
    std::size_t place = find_in(stretch.folders, stretch, path, length, found);
    return stretch.folder_states[place];
}

// Looks at the folder that is the first length bytes of entry which's path,
// and makes it where it is missing and may be made: its parent (above)
// stands or is made, and no earlier entry of the stretch is named as it.
std::uint8_t settle_folder(write_ahead &stretch, std::size_t which, std::size_t length,
                           std::uint8_t above, bool may_make) {
    char *path = stretch.pool + stretch.path_at[which];
    bool named = false;
    (void)find_in(stretch.names, stretch, path, length, named);
    if ((above != FOLDER_STANDS && above != FOLDER_MADE) || named) {
        return FOLDER_UNSURE;
    }
    path[length] = '\0'; // the stretch's own copy, put back below
    std::uint8_t state = FOLDER_UNSURE;
    file_info info{};
    if (look_up(path, info)) {
        state = info.kind == file_kind::folder ? FOLDER_STANDS : FOLDER_UNSURE;
    } else if (errno == ENOENT && may_make) {
        // Noted as it is made, for an interrupt to remove.
        hold_interrupts();
        if (make_folder(path)) {
            state = FOLDER_MADE;
            note_folder_made_ahead(stretch.made_count, path, length);
            stretch.made[stretch.made_count] = slot_value(which, length);
            stretch.made_count += 1;
            if (stretch.making == folders_ahead::last_level) {
                stretch.made_for[which] = static_cast<std::uint16_t>(length);
            }
        }
        release_interrupts();
    }
    path[length] = '/';
    return state;
}

// Works out whether entry which's folder, at own_place in the table, stands,
// making it and (in the option mode) every missing level above it first
// where the run would make them; the levels the stretch looked at before
// keep what was found.
void settle_folders(write_ahead &stretch, std::size_t which, std::size_t own_place) {
    const char *path = path_of(stretch, which);
    std::size_t parent = stretch.folder_length[which];
    if (parent <= stretch.standing) {
        stretch.folder_known[which] = true; // in the folder that stands
        return;
    }
    const std::uint8_t &own = stretch.folder_states[own_place]; // set through level below
    std::uint8_t above = FOLDER_STANDS;
    for (std::size_t at = stretch.standing + 1; own == FOLDER_UNCHECKED && at <= parent; ++at) {
        if (path[at] != '/') {
            continue;
        }
        std::uint8_t &level = state_of_folder(stretch, path, at);
        if (level == FOLDER_UNCHECKED) {
            bool may_make = stretch.making == folders_ahead::every_level || at == parent;
            level = settle_folder(stretch, which, at, above, may_make);
        }
        above = level;
    }
    stretch.folder_known[which] = own == FOLDER_STANDS || own == FOLDER_MADE;
}

bool same_identity_as_made(write_ahead &stretch, std::size_t later, const file_identity &file) {
    if (!stretch.identities_known) {
        for (std::size_t which = 0; which < stretch.count; ++which) {
            file_info info{};
            bool found = stretch.written[which] && look_up(path_of(stretch, which), info);
            stretch.identities[which] = found ? info.identity : file_identity{~0ULL, ~0ULL};
        }
        stretch.identities_known = true;
    }
    return same_file(stretch.identities[later], file);
}

} // namespace

bool write_ahead_possible() {
    return possible && !ruled_out && can_make_new_files();
}

void set_write_ahead(bool enabled) {
    ruled_out = !enabled;
}

void start_stretch(write_ahead &stretch, bool may_write_ahead, folders_ahead making) {
    stretch.count = 0;
    stretch.pool_used = 0;
    stretch.tracking = may_write_ahead;
    stretch.made_count = 0;
    stretch.folders_kept = 0;
    forget_made_ahead(); // the last stretch's are whole, or removed
    if (!may_write_ahead) {
        return; // the tables are not used
    }
    stretch.making = making;
    stretch.folder_count = 0;
    // The tables start empty; only those a stretch used are cleared, so that
    // a small archive touches no more of them than its entries do.
    if (stretch.tables_used) {
        std::memset(stretch.names, 0, sizeof stretch.names);
        std::memset(stretch.folders, 0, sizeof stretch.folders);
        std::memset(stretch.folder_states, 0, sizeof stretch.folder_states);
    }
    stretch.tables_used = true;
    stretch.span_set = false;
    stretch.folders_full = false;
    stretch.identities_known = false;
}

bool stretch_full(const write_ahead &stretch) {
    bool span_full = stretch.span_set &&
                     stretch.span_end - stretch.span_start > WRITE_AHEAD_SPAN - WRITE_AHEAD_LARGEST;
    return stretch.count == NEW_FILES_MOST ||
           stretch.pool_used + WRITE_AHEAD_PATH_ROOM > WRITE_AHEAD_PATH_POOL || span_full;
}

namespace {

// Keeps entry which's path in the pool, or "" where it is too long to be
// written ahead or kept; whether it was kept.
bool keep_path(write_ahead &stretch, std::size_t which, const char *path, std::size_t length) {
    bool kept = length < WRITE_AHEAD_PATH_ROOM;
    stretch.path_at[which] = static_cast<std::uint32_t>(stretch.pool_used);
    char *place = stretch.pool + stretch.pool_used;
    if (kept) {
        std::memcpy(place, path, length + 1);
    } else {
        place[0] = '\0';
    }
    stretch.pool_used += (kept ? length : 0) + 1;
    return kept;
}

// Whether entry which, its path of length bytes kept, is to be written
// ahead, given the stretch's earlier entries; notes its name and folders for
// the later ones.
bool decide_ahead(write_ahead &stretch, std::size_t which, std::size_t length, std::uint64_t start,
                  std::uint32_t size, bool eligible) {
    // With the folders' table full, this entry and the rest of the stretch
    // take the plain way: a later one named as a folder of this one could
    // not be told.
    std::uint32_t hash = HASH_START;
    std::size_t own_place = 0;
    stretch.folders_full =
        stretch.folders_full || !note_folders(stretch, which, length, hash, own_place);
    if (stretch.folders_full) {
        return false;
    }
    const char *path = path_of(stretch, which);
    bool found = false;
    std::size_t name_place = find_hashed(stretch.names, stretch, path, length, hash, found);
    bool ahead = eligible && !found && size <= WRITE_AHEAD_LARGEST &&
                 !is_folder_in_stretch(stretch, path, length, hash);
    // A name that ends in a separator is a folder's, never a file's; the
    // option mode makes its folders only once its open finds one missing
    // on the way, and its last one never where all above it stand: its open
    // fails on a folder (EISDIR) first. Its turn makes them, the plain way.
    bool names_folder = length > 0 && path[length - 1] == '/';
    if (names_folder && stretch.making == folders_ahead::every_level) {
        eligible = false;
    }
    // Where folders are made ahead, a file is written ahead only where its
    // folder is known: a path through a link that dangles now might lead
    // into a folder made for a later entry.
    if (eligible && stretch.making != folders_ahead::none) {
        settle_folders(stretch, which, own_place);
        ahead = ahead && stretch.folder_known[which];
    }
    if (!found) {
        stretch.names[name_place] = slot_value(which, length);
    }
    return ahead && fits_span(stretch, start, size);
}

} // namespace

void add_to_stretch(write_ahead &stretch, const char *path, std::uint64_t start, std::uint32_t size,
                    bool eligible) {
    std::size_t which = stretch.count;
    stretch.count += 1;
    stretch.ahead[which] = false;
    stretch.written[which] = false;
    stretch.folder_known[which] = false;
    stretch.made_for[which] = 0;
    stretch.folder_length[which] = 0;
    if (!stretch.tracking) {
        return; // nothing is written ahead: only what says so is kept
    }
    std::size_t length = std::strlen(path);
    bool kept = keep_path(stretch, which, path, length);
    stretch.ahead[which] = kept && decide_ahead(stretch, which, length, start, size, eligible);
    stretch.starts[which] = start;
    stretch.files[which] = new_file{path_of(stretch, which), nullptr, size, 0, false};
}

namespace {

// The entries to be written ahead, as runs of those that follow one another
// in one folder: run r is entries[starts[r]] and on, lengths[r] of them.
struct folder_runs {
    std::size_t entries[NEW_FILES_MOST];
    std::size_t starts[NEW_FILES_MOST];
    std::size_t lengths[NEW_FILES_MOST];
    std::size_t count;
};

void find_runs(const write_ahead &stretch, folder_runs &runs) {
    runs.count = 0;
    std::size_t listed = 0;
    for (std::size_t which = 0; which < stretch.count; ++which) {
        if (!stretch.ahead[which]) {
            continue;
        }
        std::size_t before = listed > 0 ? runs.entries[listed - 1] : 0;
        std::size_t length = stretch.folder_length[which];
        bool same = listed > 0 && stretch.folder_length[before] == length &&
                    std::memcmp(path_of(stretch, before), path_of(stretch, which), length) == 0;
        if (!same) {
            runs.starts[runs.count] = listed;
            runs.lengths[runs.count] = 0;
            runs.count += 1;
        }
        runs.lengths[runs.count - 1] += 1;
        runs.entries[listed++] = which;
    }
}

// The entries to be written ahead, gathered at the front of the batch of
// files, with where each came from: one of each folder's in turn, since
// files made in one folder wait on one another (the folder is locked while
// one is made in it) and files in others need not.
std::size_t gather_files(const write_ahead &stretch, new_file *batch, std::size_t *from) {
    static folder_runs runs;
    find_runs(stretch, runs);
    std::size_t count = 0;
    for (std::size_t depth = 0; runs.count > 0; ++depth) {
        std::size_t left = 0; // the runs with entries past this depth, moved to the front
        for (std::size_t run = 0; run < runs.count; ++run) {
            std::size_t which = runs.entries[runs.starts[run] + depth];
            new_file file = stretch.files[which];
            file.bytes = file.size > 0 ? span_bytes + (stretch.starts[which] - stretch.span_start)
                                       : span_bytes;
            batch[count] = file;
            from[count] = which;
            count += 1;
            if (depth + 1 < runs.lengths[run]) {
                runs.starts[left] = runs.starts[run];
                runs.lengths[left] = runs.lengths[run];
                left += 1;
            }
        }
        runs.count = left;
    }
    return count;
}

} // namespace

void write_stretch_ahead(write_ahead &stretch, platform_file data) {
    static new_file batch[NEW_FILES_MOST];
    static std::size_t from[NEW_FILES_MOST];
    std::size_t count = write_ahead_possible() ? gather_files(stretch, batch, from) : 0;
    if (count == 0) {
        return;
    }
    std::uint64_t span = stretch.span_set ? stretch.span_end - stretch.span_start : 0;
    if (span > 0 &&
        read_fully_at(data, span_bytes, span, stretch.span_start) != static_cast<long long>(span)) {
        return; // the plain way reads each entry and says what went wrong
    }
    // An interrupt waits for the batch: then each file is whole and noted,
    // or removed.
    hold_interrupts();
    if (!make_new_files(batch, count)) {
        possible = false;
        release_interrupts();
        return;
    }
    for (std::size_t at = 0; at < count; ++at) {
        const new_file &file = batch[at];
        if (file.error == 0) {
            stretch.written[from[at]] = true;
            note_file_made_ahead(from[at], file.name, std::strlen(file.name));
        } else if (file.made) {
            (void)remove_path(
                file.name,
                false); // made new by this run; if it stays, the plain way writes over it
        }
    }
    release_interrupts();
}

void come_to_entry(write_ahead &stretch, std::size_t which) {
    if (!stretch.tracking) {
        return;
    }
    if (stretch.written[which]) {
        forget_file_made_ahead(which);
    }
    std::size_t kept = stretch.folders_kept;
    while (kept < stretch.made_count && ((stretch.made[kept] - 1U) >> 16U) <= which) {
        kept += 1;
    }
    if (kept != stretch.folders_kept) {
        stretch.folders_kept = kept;
        keep_folders_made_ahead(kept);
    }
}

bool landed_on_made_ahead(write_ahead &stretch, std::size_t which, platform_file output) {
    bool later_made = false;
    for (std::size_t later = which + 1; later < stretch.count && !later_made; ++later) {
        later_made = stretch.written[later];
    }
    file_info info{};
    if (!later_made || !describe_file(output, info)) {
        return false; // unchecked: with nothing to compare, nothing to redo
    }
    bool landed = false;
    for (std::size_t later = which + 1; later < stretch.count; ++later) {
        if (stretch.written[later] && same_identity_as_made(stretch, later, info.identity)) {
            // Made new by this run: the plain run would not find it here yet.
            (void)remove_path(path_of(stretch, later),
                              false); // if it stays, its turn writes over it
            forget_file_made_ahead(later);
            stretch.written[later] = false;
            landed = true;
        }
    }
    return landed;
}

bool undo_after(write_ahead &stretch, std::size_t which) {
    bool undone = false;
    for (std::size_t later = which + 1; later < stretch.count; ++later) {
        if (stretch.written[later]) {
            (void)remove_path(path_of(stretch, later), false); // made new by this run: see below
            forget_file_made_ahead(later);
            stretch.written[later] = false;
            undone = true;
        }
    }
    // The folders made for later entries, last made first.
    while (stretch.made_count > 0) {
        std::uint32_t value = stretch.made[stretch.made_count - 1] - 1U;
        std::size_t owner = value >> 16U;
        if (owner <= which) {
            break;
        }
        char *path = stretch.pool + stretch.path_at[owner];
        std::size_t length = value & 0xFFFFU;
        path[length] = '\0';
        // Made new by this run and emptied above; should anything else be in
        // it, it stays, and so does the folder.
        (void)remove_path(path, true);
        path[length] = '/';
        stretch.made_for[owner] = 0;
        stretch.made_count -= 1;
        forget_folders_made_ahead_from(stretch.made_count);
        undone = true;
    }
    return undone;
}

void clear_way_for_plain(write_ahead &stretch, std::size_t which) {
    if (!stretch.tracking || stretch.folder_known[which] || stretch.made_count == 0) {
        return;
    }
    std::size_t last_owner = (stretch.made[stretch.made_count - 1] - 1U) >> 16U;
    if (last_owner > which) {
        (void)undo_after(stretch, which);
    }
}
