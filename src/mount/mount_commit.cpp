#include "mount_commit.h"

#include "core/path_names.h"
#include "core/report.h"
#include "mount_manifest.h"
#include "mount_messages.h"
#include "pack/base/pack_bytes.h"
#include "pack/mods/mod_manifest.h"
#include "pack/pack_options.h"
#include "pack/pack_run.h"

#include <algorithm>
#include <cerrno>
#include <getopt.h>

namespace {

// The XXH3 of a whole file, or of a range of one: false on a failed read.
bool hash_of(platform_file file, std::uint64_t offset, std::uint64_t size, bool wide,
             content_hash &hash) {
    return hash_content(file, offset, size, wide, hash) == hash_result::hashed;
}

// archive_pack -f --like FOLDER --from HIDDEN -o FOLDER, run here.
bool apply_mod(const pair_state &state, const mount_edits &edits) {
    std::vector<std::string> words = {"archive_pack", "-f",         "--like", state.folder,
                                      "--from",       edits.hidden, "-o",     state.folder};
    std::vector<char *> arguments(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), arguments.begin(),
                   [](std::string &word) { return word.data(); });
    pack_options chosen;
    optind = 1; // a fresh command line for getopt_long
    int status = parse_pack_options(static_cast<int>(words.size()), arguments.data(), chosen);
    chosen.mod_files_as_entries = true; // the hidden folder goes once they are in
    chosen.each_bare_folder = true;     // the mount has no -v to ask for them
    return status < 0 && run_pack(chosen) == 0;
}

// Removes every folder under the open folder at path that holds no file,
// the deepest first: those of files written, moved away or removed alike.
// A file that came from elsewhere stays, and its folders with it.
void remove_empty_folders(open_folder &folder, const std::string &path) {
    std::vector<folder_entry> entries;
    if (!read_folder(folder, entries)) {
        return; // what cannot be read stays
    }
    for (const folder_entry &entry : entries) {
        if (entry.info.kind != file_kind::folder) {
            continue;
        }
        std::string inside = joined_path(path, entry.name);
        open_folder inner;
        if (open_subfolder(folder, entry.name.c_str(), inner)) {
            remove_empty_folders(inner, inside);
            close_folder(inner);
        }
        (void)remove_path(inside.c_str(), true); // one that still holds a file stays
    }
}

// Whether no file was still open for writing when the mount ended; else
// each is named, and the outcome says so of the first.
bool written_whole(const mount_edits &edits, commit_outcome &outcome) {
    std::vector<std::string> cut = still_being_written(edits);
    for (const std::string &path : cut) {
        report(path, STILL_BEING_WRITTEN);
    }
    if (!cut.empty()) {
        outcome.why = cut.front() + ": " + STILL_BEING_WRITTEN;
    }
    return cut.empty();
}

// How many entries the mod changes, adds and deletes.
void count_changes(const mod_manifest &manifest, commit_outcome &outcome) {
    for (const manifest_line &line : manifest.lines) {
        ++(line.change == mod_change::replace ? outcome.changed
           : line.change == mod_change::add   ? outcome.added
                                              : outcome.deleted);
    }
}

} // namespace

bool note_pair(pair_state &state) {
    platform_file index = open_for_reading(state.index.c_str());
    content_hash hash;
    bool noted = index != NO_FILE && describe_file(index, state.index_info) &&
                 look_up(state.data.c_str(), state.data_info) &&
                 hash_of(index, 0, state.index_info.size, true, hash);
    if (!noted) {
        report_errno(state.index.c_str());
    }
    if (index != NO_FILE) {
        close_file(index); // only read
    }
    state.index_hash_high = hash.high;
    state.index_hash_low = hash.low;
    return noted;
}

bool pair_unchanged(const pair_state &state) {
    file_info index{};
    file_info data{};
    return look_up(state.index.c_str(), index) && look_up(state.data.c_str(), data) &&
           same_file(index.identity, state.index_info.identity) &&
           same_file(data.identity, state.data_info.identity) &&
           index.size == state.index_info.size && data.size == state.data_info.size;
}

std::string apply_line(const std::string &folder, const std::string &mod) {
    return std::string(APPLY_WITH) + shell_word(folder) + " --from " + shell_word(mod) + " -o " +
           shell_word(folder);
}

void describe_original(const pair_state &state, mod_manifest &manifest) {
    manifest.index_size = state.index_info.size;
    manifest.index_hash_high = state.index_hash_high;
    manifest.index_hash_low = state.index_hash_low;
    manifest.data_size = state.data_info.size;
}

bool commit_edits(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const pair_state &state, commit_outcome &outcome) {
    if (!has_edits(edits)) {
        return true;
    }
    // The mod is written whatever comes next: then the edits can be applied
    // later, whatever keeps them from being applied now.
    mod_manifest manifest;
    std::string path;
    if (!manifest_of_edits(tree, loaded, edits, true, manifest)) {
        outcome.what = edits.hidden;
        outcome.why = error_text(errno);
    } else if (manifest.lines.empty()) {
        (void)replace_manifest(edits, manifest, path); // if it stays, it goes with the folder
        return true;                                   // nothing changed
    } else if (!replace_manifest(edits, manifest, path)) {
        outcome.what = path;
        outcome.why = error_text(errno);
    } else if (!written_whole(edits, outcome)) {
        // Each file named: its bytes may be cut, so none of the edits go in.
    } else if (!pair_unchanged(state)) {
        outcome.what = state.index;
        outcome.why = PAIR_CHANGED;
    } else if (apply_mod(state, edits)) {
        outcome.edited = true;
        count_changes(manifest, outcome);
        return true;
    } else {
        outcome.why = APPLY_FAILED; // archive_pack said why
    }
    if (!outcome.what.empty()) {
        report(outcome.what, outcome.why);
    }
    outcome.kept = edits.hidden;
    outcome.folder = state.folder;
    report_line(std::string(EDITS_KEPT) + edits.hidden + EDITS_APPLY_WITH +
                apply_line(outcome.folder, outcome.kept));
    return false;
}

void remove_hidden(const mount_edits &edits) {
    // The manifest goes first: a kill on the way leaves files that no
    // manifest claims are a mod, never a mod that lacks some of them.
    (void)remove_path(hidden_path(edits, MANIFEST_NAME).c_str(), false); // if one was written

    for (const std::string &path : edits.written) {
        (void)remove_path(hidden_path(edits, path).c_str(), false); // best effort: all goes
    }
    open_folder hidden;
    if (open_folder_at(edits.hidden.c_str(), hidden)) {
        remove_empty_folders(hidden, edits.hidden);
        close_folder(hidden);
    }
    (void)remove_path(edits.hidden.c_str(), true); // empty now, unless a file came from elsewhere
}
