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

struct mount_edits {
    std::string hidden;            // the folder of the written files
    std::set<std::string> written; // paths in the mount ("sfx/a.wav") kept in hidden
    std::set<std::string> removed; // paths of the pair's own files, removed
    std::set<std::string> folders; // folders made
    platform_file data = NO_FILE;  // the pair's data file, for copies of its entries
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

// The names in a folder of the mount as it stands now, in no set order.
std::vector<std::string> names_in(const mount_tree &tree, const mount_edits &edits,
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

// Whether anything was changed.
inline bool has_edits(const mount_edits &edits) {
    return !edits.written.empty() || !edits.removed.empty();
}
