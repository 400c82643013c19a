// Small entries written ahead: of a stretch of entries in index order, those
// whose outputs can be made new are made side by side in one go
// (make_new_files), before the run comes to them one by one. The run then
// goes through the stretch in order as it always does; for an entry written
// ahead there is nothing left to do, and every other one (one that was not
// eligible, or whose new file could not be made) takes the plain way, with
// its usual messages.
//
// That the outcome is the plain run's rests on these:
// - A file is made ahead only new (O_EXCL), so nothing that existed is
//   touched out of order.
// - Within a stretch, an entry is not written ahead when an earlier one has
//   the same name, or when its name is a folder of an earlier one's.
// - When an entry that takes the plain way opens a file that an entry later
//   in the stretch made ahead (another spelling of the same file, or a link
//   that would have dangled), that file is removed and the open made again:
//   it lands where the plain run's would, and the later entry takes the
//   plain way.
// - When an entry's plain open fails while later entries hold files made
//   ahead, those files are removed before the open is tried once more: what
//   made it fail may have been one of them.
// - When the run stops at an entry, the files made ahead for later ones are
//   removed: they were new, so the folder is left as the plain run leaves it.
//
// The folders an entry needs may be made ahead too, as the stretch is filled
// and in index order, so that the entry's file can be written ahead in them:
// - A folder is made only where the run would make it at that entry's turn:
//   it is missing, its parent stands (the run without arguments makes one
//   level) or is made too (the option mode makes every level), and no earlier
//   entry of the stretch is named as it or lies in it.
// - The entry it is made for is its owner; the run without arguments prints
//   its "create dir" line at the owner's turn, as the plain run does.
// - An entry that takes the plain way while folders made for later entries
//   stand, and whose own folder was not seen to stand or made when the
//   stretch was filled, may reach one of them by another spelling (a link
//   that dangles for the plain run): the files and folders made ahead for
//   the later entries are removed before it opens its file.
// - Removing what was made ahead for later entries removes their folders too,
//   last made first: each was new and holds only files made ahead.
//
// An interrupt removes what was made ahead for the entries the run has not
// come to (come_to_entry), as a stop does: each file and folder is noted for
// it as it is made, with the interrupt held until it is.
// A name that ends in a separator names a folder: in the option mode its
// folders are left to its turn, which makes them only where its open finds
// one missing on the way.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// Entries larger than this take the plain way, where they are copied in the
// kernel; and a stretch's entries written ahead lie within one span of the
// data file this long, read at once. A stretch ends once its span may not
// take one more entry.
constexpr std::uint32_t WRITE_AHEAD_LARGEST = 64 * 1024;
constexpr std::size_t WRITE_AHEAD_SPAN = std::size_t{8} << 20;
// The longest path an entry written ahead may have; a longer one takes the
// plain way. The stretch's paths lie end to end in one pool, and a stretch
// ends once the pool may not take one more of the longest.
constexpr std::size_t WRITE_AHEAD_PATH_ROOM = 4096 + 512;
constexpr std::size_t WRITE_AHEAD_PATH_POOL = std::size_t{1} << 20;

// What a stretch may make of the folders its entries need, before their turn.
enum class folders_ahead {
    none,
    last_level, // the run without arguments: an entry's own folder, where its parent stands
    every_level // the option mode: every missing level, as mkdir -p
};

// One stretch of entries. Large: one lives for the whole run.
struct write_ahead {
    std::size_t count = 0;            // entries in the stretch
    new_file files[NEW_FILES_MOST]{}; // their files: the bytes point into the span
    bool ahead[NEW_FILES_MOST]{};     // whether it is (to be) written ahead
    bool written[NEW_FILES_MOST]{};   // made whole ahead: nothing left to do
    std::uint64_t starts[NEW_FILES_MOST]{};
    std::uint32_t path_at[NEW_FILES_MOST]{};       // where each path starts in the pool
    std::uint16_t folder_length[NEW_FILES_MOST]{}; // the length of its folder's path
    std::size_t pool_used = 0;
    char pool[WRITE_AHEAD_PATH_POOL]{};
    std::uint32_t names[4 * NEW_FILES_MOST]{};    // the stretch's paths, hashed
    std::uint32_t folders[16 * NEW_FILES_MOST]{}; // and the folders they lie in
    std::size_t folder_count = 0;
    bool folders_full = false;
    std::uint64_t span_start = 0;
    std::uint64_t span_end = 0;
    bool span_set = false;
    bool identities_known = false;
    bool tracking = false; // some entry may be written ahead: the tables are kept
    bool tables_used = false;
    file_identity identities[NEW_FILES_MOST]{};
    // The folders made ahead, and what became known of the others.
    folders_ahead making = folders_ahead::none;
    // The paths' first bytes that name a folder which stands (where entries go
    // under another folder, that one, once made): set by the caller.
    std::size_t standing = 0;
    std::uint8_t folder_states[16 * NEW_FILES_MOST]{}; // beside folders
    bool folder_known[NEW_FILES_MOST]{};      // its folder stood, or was made for it or before it
    std::uint16_t made_for[NEW_FILES_MOST]{}; // the length of the folder made for it alone
    std::uint32_t made[FOLDERS_MADE_AHEAD_MOST]{}; // the folders made, as in folders, in order
    std::size_t made_count = 0;
    std::size_t folders_kept = 0; // of those, made for entries the run came to
};

// Whether writing ahead can be tried at all (the system has the way, and it
// has not failed); when not, every entry takes the plain way.
bool write_ahead_possible();

// The tests turn writing ahead off and on again, to run the plain way in the
// same process; off, every entry takes the plain way.
void set_write_ahead(bool enabled);

// Starts a new stretch; when no entry of it may be written ahead (the
// caller's word), it only counts them. making says which folders it may make
// ahead.
void start_stretch(write_ahead &stretch, bool may_write_ahead, folders_ahead making);

// Whether the stretch takes no more entries: it holds NEW_FILES_MOST, or its
// span or its pool of paths may not take one more.
bool stretch_full(const write_ahead &stretch);

// Adds the next entry, whose output goes to path, and decides whether it is
// to be written ahead; eligible is the caller's word (a safe name, a range
// within the data file, an output that may be made new). The stretch must
// not be full.
void add_to_stretch(write_ahead &stretch, const char *path, std::uint64_t start, std::uint32_t size,
                    bool eligible);

// Reads the span and makes the files of the entries to be written ahead.
// A file that came out part-made is removed again, and its entry takes the
// plain way.
void write_stretch_ahead(write_ahead &stretch, platform_file data);

// The run comes to entry which: its file, if written ahead, and the folders
// made for it and before it are the run's outcome now, which an interrupt
// leaves; what was made for later entries it removes.
void come_to_entry(write_ahead &stretch, std::size_t which);

inline bool written_ahead(const write_ahead &stretch, std::size_t which) {
    return stretch.written[which];
}

// The length of the folder made ahead for entry which (the run without
// arguments makes at most one), the first that many bytes of its path; 0
// for none.
inline std::size_t folder_made_ahead(const write_ahead &stretch, std::size_t which) {
    return stretch.made_for[which];
}

// Before entry which takes the plain way: where it might reach a folder made
// ahead for a later entry, what was made for the later ones is removed.
void clear_way_for_plain(write_ahead &stretch, std::size_t which);

// After the plain way opened entry which's output, which stood there before:
// whether it is a file made ahead for a later entry (another spelling of its
// name, or a link that the plain run would find dangling). Such files are
// removed, and their entries take the plain way; the caller opens again, so
// that the open lands where the plain run's would.
bool landed_on_made_ahead(write_ahead &stretch, std::size_t which, platform_file output);

// Removes the files and folders made ahead for the entries after which;
// true when there was one.
bool undo_after(write_ahead &stretch, std::size_t which);
