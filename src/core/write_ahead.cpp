#include "write_ahead.h"

#include "entry_copy.h"
#include "path_names.h"

#include <algorithm>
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
// their (entry, length) pairs: no memory is taken per entry.
std::uint32_t hash_of(const char *text, std::size_t length) {
    std::uint32_t hash = 2166136261U;
    for (std::size_t at = 0; at < length; ++at) {
        hash = (hash ^ static_cast<unsigned char>(text[at])) * 16777619U;
    }
    return hash;
}

std::uint32_t slot_value(std::size_t which, std::size_t length) {
    return static_cast<std::uint32_t>((which << 16U) | length) + 1U;
}

// Where text is in table, or would be put, and whether it is there.
template <std::size_t N>
std::size_t find_in(const std::uint32_t (&table)[N], const write_ahead &stretch, const char *text,
                    std::size_t length, bool &found) {
    std::size_t place = hash_of(text, length) % N;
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

// Notes the folders path lies in ("a" and "a/b" of "a/b/c"); false when
// the table has no room left for them.
bool note_folders(write_ahead &stretch, std::size_t which, const char *path) {
    for (const char *slash = std::strchr(path, '/'); slash != nullptr;
         slash = std::strchr(slash + 1, '/')) {
        if (stretch.folder_count + 1 >= sizeof stretch.folders / sizeof stretch.folders[0] / 2) {
            return false;
        }
        std::size_t length = static_cast<std::size_t>(slash - path);
        bool found = false;
        std::size_t place = find_in(stretch.folders, stretch, path, length, found);
        if (!found) {
            stretch.folders[place] = slot_value(which, length);
            stretch.folder_count += 1;
        }
    }
    return true;
}

bool is_folder_in_stretch(const write_ahead &stretch, const char *path, std::size_t length) {
    bool found = false;
    (void)find_in(stretch.folders, stretch, path, length, found);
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

void start_stretch(write_ahead &stretch, bool may_write_ahead) {
    stretch.count = 0;
    stretch.pool_used = 0;
    stretch.tracking = may_write_ahead;
    if (!may_write_ahead) {
        return; // the tables are not used
    }
    stretch.folder_count = 0;
    std::memset(stretch.names, 0, sizeof stretch.names);
    std::memset(stretch.folders, 0, sizeof stretch.folders);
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

void add_to_stretch(write_ahead &stretch, const char *path, std::uint64_t start, std::uint32_t size,
                    bool eligible) {
    std::size_t which = stretch.count;
    stretch.count += 1;
    stretch.ahead[which] = false;
    stretch.written[which] = false;
    if (!stretch.tracking) {
        return; // nothing is written ahead: only what says so is kept
    }
    std::size_t length = std::strlen(path);
    bool stored = length < WRITE_AHEAD_PATH_ROOM;
    stretch.path_at[which] = static_cast<std::uint32_t>(stretch.pool_used);
    char *kept = stretch.pool + stretch.pool_used;
    if (stored) {
        std::memcpy(kept, path, length + 1);
    } else {
        kept[0] = '\0'; // too long to be written ahead, or kept
    }
    stretch.pool_used += (stored ? length : 0) + 1;
    bool found = false;
    std::size_t name_place = stored ? find_in(stretch.names, stretch, path, length, found) : 0;
    bool ahead = stored && eligible && !found && size <= WRITE_AHEAD_LARGEST &&
                 !is_folder_in_stretch(stretch, path, length);
    // With the folders' table full, this entry and the rest of the stretch
    // take the plain way: a later one named as a folder of this one could
    // not be told.
    stretch.folders_full = stretch.folders_full || (stored && !note_folders(stretch, which, path));
    ahead = ahead && !stretch.folders_full;
    ahead = ahead && fits_span(stretch, start, size);
    if (stored && !found) {
        stretch.names[name_place] = slot_value(which, length);
    }
    stretch.ahead[which] = ahead;
    stretch.starts[which] = start;
    stretch.files[which] = new_file{kept, nullptr, size, 0, false};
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
        bool same = listed > 0 && in_same_folder(path_of(stretch, runs.entries[listed - 1]),
                                                 path_of(stretch, which));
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
    if (!make_new_files(batch, count)) {
        possible = false;
        return;
    }
    for (std::size_t at = 0; at < count; ++at) {
        const new_file &file = batch[at];
        if (file.error == 0) {
            stretch.written[from[at]] = true;
        } else if (file.made) {
            (void)remove_path(
                file.name,
                false); // made new by this run; if it stays, the plain way writes over it
        }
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
            stretch.written[later] = false;
            undone = true;
        }
    }
    return undone;
}
