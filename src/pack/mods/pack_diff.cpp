#include "pack_diff.h"

#include "core/archive_names.h"
#include "core/entry_copy.h"
#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "pack/base/pack_bytes.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"
#include "pack/base/pack_read_ahead.h"

#include <cerrno>

namespace {

const copy_failure_words COPY_WORDS = {CHANGED_WHILE_READ, nullptr, nullptr};

// The size and the XXH3-128 of the original index, whole; false after
// reporting.
bool hash_index(const original_pair &original, mod_manifest &manifest) {
    content_hash hash;
    if (!hash_of_index(original, manifest.index_size, hash)) {
        return false;
    }
    manifest.index_hash_high = hash.high;
    manifest.index_hash_low = hash.low;
    return true;
}

// Adds a line for a file of the mod; false after reporting a name that only
// the manifest may have.
bool add_file_line(mod_contents &mod, manifest_line line, const std::string &source) {
    // The copy would land on the path where write_manifest puts the mod's own manifest.
    if (line.name == MANIFEST_NAME) {
        report(source, MANIFEST_NAME_TAKEN);
        return false;
    }
    // Both vectors grow together, since write_files takes sources[which] as the file for
    // lines[which].
    mod.manifest.lines.push_back(std::move(line));
    mod.sources.push_back(source);
    return true;
}

// The changed records' lines: the hash of each one's original bytes, and of
// its file now.
bool gather_changed(const original_pair &original, const pack_plan &plan, mod_contents &mod) {
    for (const planned_record &planned : plan.records) {
        if (planned.origin != byte_origin::record_file || !planned.changed) {
            continue;
        }
        manifest_line line{mod_change::replace, 0, 0, stored_form(planned.entry.as_path())};
        if (!hash_of_entry(original, planned.entry.record, line.original_hash) ||
            !hash_tree_file(planned.root, planned.file, planned.identity, planned.size,
                            line.file_hash) ||
            !add_file_line(mod, line, planned.file)) {
            return false;
        }
    }
    return true;
}

// The added files' lines: each walked file that an update would store.
bool gather_added(const pack_plan &plan, const std::vector<never_packed_file> &never_packed,
                  const std::vector<file_identity> &named, mod_contents &mod) {
    walked_files files{plan, never_packed, named};
    bool done = true;
    while (done && next_walked_file(files)) {
        // A failed open is not to_store either, so it takes the continue below, and the loop
        // condition then ends the walk.
        done = files.opened != walked_open::failed;
        if (files.opened != walked_open::to_store) {
            continue;
        }
        std::uint64_t hash = 0;
        done = hash_of_source(files.source, files.source.size, hash);
        // The same string is the line's name and the path to copy from, so an added file keeps in
        // the mod the path it was read by.
        const std::string &name = plan.records[files.which].file;
        done = done && add_file_line(mod, {mod_change::add, 0, hash, name}, name);
    }
    // Reached after a failure too, as the loop has no early return.
    finish_walked_files(files);
    return done;
}

// The deleted records' lines, by their names as the index holds them.
bool gather_deleted(const original_pair &original, const std::vector<bool> &deleted,
                    mod_contents &mod) {
    // Goes by record and not by name: two deleted records that are both called a.wav give two
    // lines, each with the hash of its own bytes.
    for (std::size_t which = 0; which < deleted.size(); ++which) {
        if (!deleted[which]) {
            continue;
        }
        const new_record &entry = original.records[which];
        manifest_line line{mod_change::remove, 0, 0, entry.as_path()};
        if (!hash_of_entry(original, entry.record, line.original_hash)) {
            return false;
        }
        mod.manifest.lines.push_back(line);
        // An empty source holds the deletion's place, so that later indexes still match their
        // lines.
        mod.sources.emplace_back();
    }
    return true;
}

// What a run made in a mod's folder, to remove again should it fail.
struct made_paths {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Files go before folders, and folders newest first: a/b was made after a, so it is removed before
// it and a is empty by its turn. A path that cannot be removed is reported and the rest are still
// tried.
void remove_made(const made_paths &made) {
    for (auto file = made.files.rbegin(); file != made.files.rend(); ++file) {
        if (!remove_path(file->c_str(), false)) {
            report(*file, std::string(NOT_REMOVED) + error_text(errno));
        }
    }
    for (auto folder = made.folders.rbegin(); folder != made.folders.rend(); ++folder) {
        if (!remove_path(folder->c_str(), true)) {
            report(*folder, std::string(NOT_REMOVED) + error_text(errno));
        }
    }
}

// Makes the folder at path, unless one is there; false after reporting.
bool make_one_folder(const std::string &path, made_paths &made) {
    file_info info{};
    if (look_up(path.c_str(), info)) {
        if (info.kind == file_kind::folder) {
            return true;
        }
        report(path, error_text(ENOTDIR));
        return false;
    }
    (void)make_folder(path.c_str()); // unchecked: the look that follows tells
    if (!look_up(path.c_str(), info) || info.kind != file_kind::folder) {
        report_errno(path);
        return false;
    }
    // Only a folder that the first look did not find is noted, so remove_made leaves alone one
    // that stood there before the run.
    made.folders.push_back(path);
    return true;
}

// The mod's folder: made, or one that stands there empty; false after reporting.
bool prepare_folder(const std::string &folder, made_paths &made) {
    if (!make_one_folder(folder, made)) {
        return false;
    }
    open_folder opened;
    std::vector<folder_entry> entries;
    bool read = open_folder_at(folder.c_str(), opened) && read_folder(opened, entries);
    int error = errno;
    // Runs whether or not the opening or reading worked, hence the errno saved just above.
    close_folder(opened);
    if (!read) {
        report(folder, error_text(error));
        return false;
    }
    if (!entries.empty()) {
        report(folder, MOD_FOLDER_NOT_EMPTY);
        return false;
    }
    return true;
}

// Encodes the whole manifest in memory, then writes it out in one go.
bool write_manifest(const std::string &folder, const mod_manifest &manifest, made_paths &made) {
    std::string path = joined_path(folder, MANIFEST_NAME);
    std::string text = encode_manifest(manifest);
    platform_file file = create_file(path.c_str());
    if (file == NO_FILE) {
        report_errno(path);
        return false;
    }
    // Noted before any byte is written, so that a half-written manifest is removed as well.
    made.files.push_back(path);
    bool written = write_all(file, text.data(), text.size());
    int error = errno;
    // The close stands left of the && so that it happens even after a failed write; a failed close
    // makes the whole write count as failed.
    written = close_written_file(file) && written;
    if (!written) {
        report(path, error_text(error != 0 ? error : errno));
    }
    return written;
}

// Opens source, a file of the current folder, as open_tree_file does: never
// through a link, as no byte from outside the tree may go into a mod.
platform_file open_source(const std::string &source, std::uint64_t &size) {
    open_folder here;
    if (!open_tree_root(std::string(), here)) {
        return NO_FILE;
    }
    file_info info{};
    platform_file input = open_tree_file(here, std::string(), source, info);
    close_folder(here);
    size = info.size;
    return input;
}

// Copies source, a file of the current folder, to path, then checks that
// path holds the bytes of hash, those of the file looked at.
bool copy_into_mod(const std::string &source, const std::string &path, std::uint64_t hash,
                   made_paths &made) {
    std::uint64_t size = 0;
    platform_file input = open_source(source, size);
    if (input == NO_FILE) {
        return false;
    }
    platform_file output = create_file(path.c_str());
    if (output == NO_FILE) {
        report_errno(path);
        close_file(input); // read only: nothing to lose
        return false;
    }
    made.files.push_back(path);
    copy_result result = copy_range(input, 0, output, 0, size);
    int error = errno;
    close_file(input); // read only: nothing to lose
    bool closed = close_written_file(output);
    const char *text = copy_failure_text(result, error, COPY_WORDS);
    if (text != nullptr || !closed) {
        report(result == copy_result::data_short ? source : path,
               text != nullptr ? text : error_text(errno));
        return false;
    }
    std::uint64_t written = 0;
    if (!hash_file(path, written)) {
        return false;
    }
    if (written != hash) {
        report(source, CHANGED_WHILE_READ);
        return false;
    }
    return true;
}

// Writes each file of the mod at its name, making the folders on its way.
bool write_files(const std::string &folder, const mod_contents &mod, made_paths &made) {
    for (std::size_t which = 0; which < mod.manifest.lines.size(); ++which) {
        const manifest_line &line = mod.manifest.lines[which];
        if (line.change == mod_change::remove) {
            continue;
        }
        // For a/b/c.wav this makes a, then a/b, and stops before the file's own name. Folders that
        // an earlier line made are found standing and passed over.
        for (std::size_t slash = line.name.find('/'); slash != std::string::npos;
             slash = line.name.find('/', slash + 1)) {
            if (!make_one_folder(joined_path(folder, line.name.substr(0, slash)), made)) {
                return false;
            }
        }
        if (!copy_into_mod(mod.sources[which], joined_path(folder, line.name), line.file_hash,
                           made)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Appends to mod, so it should come in empty. The lines end up as replacements, additions, then
// deletions, and the first step that fails stops the rest.
bool gather_mod(const original_pair &original, const pack_plan &plan,
                const std::vector<bool> &deleted,
                const std::vector<never_packed_file> &never_packed,
                const std::vector<file_identity> &named, mod_contents &mod) {
    mod.manifest.data_size = original.data_size;
    return hash_index(original, mod.manifest) && gather_changed(original, plan, mod) &&
           gather_added(plan, never_packed, named, mod) && gather_deleted(original, deleted, mod);
}

// The hashes stay 0 in this manifest: the format writes them with a fixed number of digits, so its
// length does not depend on their values. Names and sizes do change the length and are filled in
// from the plan.
std::uint64_t mod_bytes(const original_pair &original, const pack_plan &plan) {
    mod_manifest manifest;
    file_info index{};
    // An index that cannot be looked up counts as size 0 instead of failing, as this function has
    // no way to report an error.
    manifest.index_size = look_up(original.index_name.c_str(), index) ? index.size : 0;
    manifest.data_size = original.data_size;
    std::uint64_t bytes = 0;
    for (const planned_record &planned : plan.records) {
        bool changed = planned.origin == byte_origin::record_file && planned.changed;
        if (changed || (planned.origin == byte_origin::walked_file && planned.stored)) {
            manifest.lines.push_back(
                {changed ? mod_change::replace : mod_change::add, 0, 0,
                 changed ? stored_form(planned.entry.as_path()) : planned.file});
            // Deletions add nothing here, only their manifest lines further down.
            bytes += planned.size;
        }
    }
    for (const std::string &name : plan.deleted) {
        manifest.lines.push_back({mod_change::remove, 0, 0, name});
    }
    return bytes + encode_manifest(manifest).size();
}

// Each step notes in made what it creates, so a failure at any of them can undo the earlier ones
// too. A folder that already stood there empty is left in place.
bool write_mod(const std::string &folder, const mod_contents &mod) {
    made_paths made;
    bool written = prepare_folder(folder, made) && write_manifest(folder, mod.manifest, made) &&
                   write_files(folder, mod, made);
    if (!written) {
        remove_made(made);
    }
    return written;
}

std::vector<never_packed_file> files_never_in_a_mod(const original_pair &original) {
    std::vector<never_packed_file> never_packed = original.never_packed;
    file_info here{};
    // The entries added below need this folder's identity; without it only the original's own list
    // is returned.
    if (!look_up(".", here)) {
        return never_packed;
    }
    for (const char *name : {INDEX_FILE_NAME, DATA_FILE_NAME}) {
        file_info info{};
        // A file that is not here has no identity to compare with, so it gets no entry.
        if (look_up(name, info)) {
            never_packed.push_back(
                {info.identity, here.identity, name, PAIR_HERE + std::string(name)});
        }
    }
    return never_packed;
}
