// Writing a writable mount's edits into the pair when it is unmounted: the
// hidden folder made a mod (a manifest of what it replaces, adds and
// deletes, with the hashes archive_pack checks it against), then applied in
// place by archive_pack's own run, which writes only the changed entries and
// the index, flushed, the index renamed last. The hidden folder goes once
// it is applied; if anything fails it stays, a mod that archive_pack applies
// later, and a line says how.
#pragma once

#include "mount_edits.h"
#include "mount_tree.h"

#include <string>

// Each file of the pair as it was when mounted: a pair changed since is
// never written over.
struct pair_state {
    std::string folder;
    std::string index;
    std::string data;
    file_info index_info{};
    file_info data_info{};
    std::uint64_t index_hash_high = 0; // the XXH3-128 of the index when mounted
    std::uint64_t index_hash_low = 0;
};

// Fills in the pair's files as they are now, and the index's hash; false
// after reporting.
bool note_pair(pair_state &state);

// Whether the pair's files are those of state, by identity and size.
bool pair_unchanged(const pair_state &state);

// archive_pack -f --like FOLDER --from MOD -o FOLDER, the line that
// applies a mod kept.
std::string apply_line(const std::string &folder, const std::string &mod);

// The original pair as the mod's manifest names it.
void describe_original(const pair_state &state, mod_manifest &manifest);

// What a commit came to, for the line that archive_mount -u prints.
struct commit_outcome {
    bool edited = false; // the pair was written
    std::uint64_t changed = 0;
    std::uint64_t added = 0;
    std::uint64_t deleted = 0;
    // Of a failure: what failed (a path) and why, then the mod kept and
    // the pair's folder, for the archive_pack line that applies it.
    std::string what;
    std::string why;
    std::string kept;
    std::string folder;
};

// The pair updated from the edits; false after reporting, outcome then
// saying why and how to apply the mod kept. Nothing is done for a mount
// without edits.
bool commit_edits(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const pair_state &state, commit_outcome &outcome);

// Removes the hidden folder and what it holds.
void remove_hidden(const mount_edits &edits);
