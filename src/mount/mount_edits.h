// The edits of a writable mount (-w): every file written, truncated,
// created or renamed into place is kept whole in a hidden folder beside the
// pair, at its path in the mount; the names removed from the pair are noted.
// Until the unmount every read sees them; then they are written into the
// pair as a mod (mount_commit.h). Nothing here is the system's: files go
// through the platform's operations.
#pragma once

#include "mount_tree.h"
#include "pack/mods/mod_manifest.h"
#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// A file removed while still open, kept under the name the serving library
// gave it until its last descriptor closes: the node of the pair's file it
// was, or, for a file written, its bytes left in the hidden folder at that
// name. Neither listed nor packed.
// A rename over an open file that then fails gives the file its path back:
// the kept name, by which the library still reaches it, then stands for
// that path (alias).
struct kept_open {
    std::uint32_t node = NO_NODE;
    bool written = false;
    std::string from;  // the path it had
    std::string alias; // the path it has again, after a rename over it failed
};

struct mount_edits {
    std::string hidden;                    // the folder of the written files
    std::set<std::string> written;         // paths in the mount ("sfx/a.wav") kept in hidden
    std::set<std::string> removed;         // paths of the pair's own files, removed
    std::set<std::string> folders;         // folders made
    std::map<std::string, kept_open> kept; // files removed while open, by their kept name
    std::string last_kept;                 // the kept name given by the operation just made, if any
    std::set<platform_file> writing;       // hidden files open for writing, until released
    // How many descriptors are open on each path, as the library counts
    // them: it keeps a file aside under a name of its own only while open.
    std::map<std::string, unsigned> open_counts;
    platform_file data = NO_FILE; // the pair's data file, for copies of its entries
    std::uint64_t data_size = 0;
    // The XXH3 of each record's bytes replaced or removed, taken when first
    // touched, so that the mod says what it was made against even when the
    // pair has changed by the unmount.
    std::map<std::size_t, std::uint64_t> original_hashes;
    // The XXH3 of each written file as it was when last hashed; a write,
    // a truncation or a fresh open for writing takes its path out.
    std::map<std::string, std::uint64_t> file_hashes;
    // The pair as it was when mounted, as the mod's manifest names it (no
    // lines).
    mod_manifest original;
    // The file in the pair's folder that a manifest is written into before
    // it swaps places with the last one, which it then holds: empty until
    // made, and where the system cannot swap two names.
    std::string spare;
    bool can_swap = true;
};

// Takes path's hash out of those known: its bytes are changing.
inline void forget_file_hash(mount_edits &edits, const std::string &path) {
    edits.file_hashes.erase(path);
}

// The XXH3 of the bytes of record that the data file holds, as far as it
// holds them, as archive_pack hashes an entry cut by the data's end; false
// on a failed read.
bool hash_of_held_bytes(const mount_edits &edits, const index_record &record, std::uint64_t &hash);

// What a path of the mount is now.
enum class edited_kind { none, pair_file, pair_folder, written_file, made_folder };

// The path as the edits keep it: no leading '/', "" for the root.
std::string edited_path(const char *path);

edited_kind kind_of(const mount_tree &tree, const mount_edits &edits, const std::string &path);

// The hidden file's path for a path of the mount.
inline std::string hidden_path(const mount_edits &edits, const std::string &path) {
    return edits.hidden + "/" + path;
}

// A name in a folder of the mount, with what it is now.
struct edited_name {
    std::string name;
    edited_kind kind;
};

// The names in a folder of the mount as it stands now, in no set order.
std::vector<edited_name> names_in(const mount_tree &tree, const mount_edits &edits,
                                  const std::string &folder);

// Opens a path for writing, first copying the pair's bytes into the hidden
// folder when it is a file of the pair (none when truncate is set): the
// open file, or NO_FILE with -errno in error. A file of the pair named as
// the tools' temporaries is refused (EPERM): it can be removed or renamed,
// not edited in place.
platform_file open_to_edit(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                           const std::string &path, bool truncate, int &error);

// Makes a new empty file at path (its folder must stand): the open file,
// or NO_FILE with -errno in error.
platform_file create_edited(const mount_tree &tree, mount_edits &edits, const std::string &path,
                            int &error);

// Each returns 0 or -errno.
int remove_edited(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const std::string &path);
int make_edited_folder(const mount_tree &tree, mount_edits &edits, const std::string &path);
int remove_edited_folder(const mount_tree &tree, mount_edits &edits, const std::string &path);
int rename_edited(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const std::string &from, const std::string &to);
// Removes from as remove_edited does, what its open descriptors read kept
// under the name kept, which is not shown: the serving library's rename of a
// file removed (or renamed over) while open. Removing kept then forgets it.
int remove_keeping_open(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                        const std::string &from, const std::string &kept);

// The library keeps the file a rename would replace before it renames, and
// never gives it back if the rename fails: this gives it back (to is the
// rename's target), when the kept name was given just before.
void undo_keeping_open(mount_edits &edits, const std::string &to);

// The path a kept name stands for again after undo_keeping_open, or path.
std::string resolved_path(const mount_edits &edits, const std::string &path);

// Removes what files removed while open left in the hidden folder: at the
// unmount, every descriptor is closed, and the mod holds only its own files
// (the library cannot name one whose folder was removed meanwhile, so it
// never asks to remove it).
void forget_kept_open(mount_edits &edits);

// The files written whose descriptor for writing was still open when the
// mount ended (by a signal, say, while a copy went on): their bytes may be
// cut.
std::vector<std::string> still_being_written(const mount_edits &edits);

// Whether anything was changed.
inline bool has_edits(const mount_edits &edits) {
    return !edits.written.empty() || !edits.removed.empty();
}
