#include "mount_commit.h"

#include "core/path_names.h"
#include "core/report.h"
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

bool hash_of_path(const std::string &path, std::uint64_t &hash) {
    platform_file file = open_for_reading(path.c_str());
    file_info info{};
    content_hash found;
    bool hashed =
        file != NO_FILE && describe_file(file, info) && hash_of(file, 0, info.size, false, found);
    if (file != NO_FILE) {
        close_file(file); // only read
    }
    hash = found.low;
    return hashed;
}

// What the original pair was when mounted.
void describe_original(const pair_state &state, mod_manifest &manifest) {
    manifest.index_size = state.index_info.size;
    manifest.index_hash_high = state.index_hash_high;
    manifest.index_hash_low = state.index_hash_low;
    manifest.data_size = state.data_info.size;
}

// The hash of a record's bytes as they were when first touched.
bool original_hash(const mount_edits &edits, const loaded_index &loaded, std::size_t which,
                   std::uint64_t &hash) {
    auto noted = edits.original_hashes.find(which);
    if (noted != edits.original_hashes.end()) {
        hash = noted->second;
        return true;
    }
    return hash_of_held_bytes(edits, loaded.records[which].record, hash);
}

// A line for each written file: a replacement where the pair has the file,
// else an addition; in byte order of their names. A file that holds its
// entry's bytes still (opened for writing, or written with the same bytes)
// changes nothing: it leaves the mod, as archive_pack leaves such a file's
// entry as it was.
bool written_lines(const mount_tree &tree, const loaded_index &loaded, const mount_edits &edits,
                   mod_manifest &manifest) {
    for (const std::string &path : edits.written) {
        manifest_line line{mod_change::add, 0, 0, path};
        if (!hash_of_path(hidden_path(edits, path), line.file_hash)) {
            return false;
        }
        auto found = tree.by_path.find(path);
        if (found != tree.by_path.end() && !is_folder(tree.nodes[found->second])) {
            line.change = mod_change::replace;
            if (!original_hash(edits, loaded, tree.nodes[found->second].record,
                               line.original_hash)) {
                return false;
            }
            if (line.original_hash == line.file_hash &&
                remove_path(hidden_path(edits, path).c_str(), false)) {
                continue;
            }
        }
        manifest.lines.push_back(line);
    }
    return true;
}

// The records of the pair's files removed: those of each file's name,
// never a record not shown, such as a file of a folder's name, which no
// edit was shown.
std::vector<bool> removed_records(const mount_tree &tree, const loaded_index &loaded,
                                  const mount_edits &edits) {
    std::vector<bool> removed(loaded.count, false);
    for (const std::string &path : edits.removed) {
        auto found = tree.by_path.find(path);
        if (found != tree.by_path.end() && !is_folder(tree.nodes[found->second])) {
            for (std::size_t which : records_named(tree, found->second)) {
                removed[which] = true;
            }
        }
    }
    return removed;
}

// A deletion for each record whose file was removed, by its name as the
// index holds it, as --delete NAME drops every record of that name.
bool removed_lines(const mount_tree &tree, const loaded_index &loaded, const mount_edits &edits,
                   mod_manifest &manifest) {
    std::vector<bool> removed = removed_records(tree, loaded, edits);
    for (std::size_t which = 0; which < loaded.count; ++which) {
        if (!removed[which]) {
            continue;
        }
        manifest_line line{mod_change::remove, 0, 0, name_of(loaded, loaded.records[which])};
        if (!original_hash(edits, loaded, which, line.original_hash)) {
            return false;
        }
        manifest.lines.push_back(line);
    }
    return true;
}

bool write_manifest(const mount_edits &edits, const mod_manifest &manifest) {
    std::string text = encode_manifest(manifest);
    std::string path = hidden_path(edits, MANIFEST_NAME);
    (void)remove_path(path.c_str(), false); // left by a commit that failed before
    platform_file file = create_file(path.c_str());
    bool written = file != NO_FILE && write_all(file, text.data(), text.size()) && flush_file(file);
    if (file != NO_FILE && !close_written_file(file)) {
        written = false;
    }
    if (!written) {
        report_errno(path.c_str());
    }
    return written;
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

void say_where_the_edits_are(const pair_state &state, const mount_edits &edits) {
    report_line(std::string(EDITS_KEPT) + edits.hidden + EDITS_APPLY_WITH + state.folder +
                " --from " + edits.hidden + " -o " + state.folder);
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

bool commit_edits(const mount_tree &tree, const loaded_index &loaded, const mount_edits &edits,
                  const pair_state &state) {
    if (!has_edits(edits)) {
        return true;
    }
    // The mod is written whatever comes next: then the edits can be applied
    // later, whatever keeps them from being applied now.
    mod_manifest manifest;
    describe_original(state, manifest);
    bool made = false;
    if (!written_lines(tree, loaded, edits, manifest) ||
        !removed_lines(tree, loaded, edits, manifest)) {
        report_errno(edits.hidden.c_str());
    } else if (manifest.lines.empty()) {
        return true; // every file written holds its bytes still: nothing changed
    } else if (write_manifest(edits, manifest)) {
        std::vector<std::string> cut = still_being_written(edits);
        for (const std::string &path : cut) {
            report(path, STILL_BEING_WRITTEN);
        }
        if (!pair_unchanged(state)) {
            report(state.index, PAIR_CHANGED);
        } else if (cut.empty()) {
            made = apply_mod(state, edits);
        }
    }
    if (!made) {
        say_where_the_edits_are(state, edits);
    }
    return made;
}

void remove_hidden(const mount_edits &edits) {
    for (const std::string &path : edits.written) {
        (void)remove_path(hidden_path(edits, path).c_str(), false); // best effort: all goes
    }
    (void)remove_path(hidden_path(edits, MANIFEST_NAME).c_str(), false); // if one was written
    open_folder hidden;
    if (open_folder_at(edits.hidden.c_str(), hidden)) {
        remove_empty_folders(hidden, edits.hidden);
        close_folder(hidden);
    }
    (void)remove_path(edits.hidden.c_str(), true); // empty now, unless a file came from elsewhere
}
