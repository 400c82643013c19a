#include "mount_manifest.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "pack/base/pack_bytes.h"
#include "platform/platform.h"
#include "platform/temporary_names.h"

#include <cerrno>

namespace {

// The spare's name: a temporary of the index's, past the attempts of the
// tools' own (and of the outcome file, mount_unmount.cpp's), so that the
// commit's run never takes it and no walk packs it.
constexpr int SPARE_ATTEMPT = TEMPORARY_NAME_ATTEMPTS + 1;

bool hash_of_path(const std::string &path, std::uint64_t &hash) {
    platform_file file = open_for_reading(path.c_str());
    file_info info{};
    content_hash found;
    bool hashed = file != NO_FILE && describe_file(file, info) &&
                  hash_content(file, 0, info.size, false, found) == hash_result::hashed;
    if (file != NO_FILE) {
        close_file(file); // only read
    }
    hash = found.low;
    return hashed;
}

// The written file's hash: the one known since its last change, or taken now.
bool written_hash(mount_edits &edits, const std::string &path, std::uint64_t &hash) {
    auto known = edits.file_hashes.find(path);
    if (known != edits.file_hashes.end()) {
        hash = known->second;
        return true;
    }
    if (!hash_of_path(hidden_path(edits, path), hash)) {
        return false;
    }
    edits.file_hashes[path] = hash;
    return true;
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

// A line for each written file, in byte order of their names.
bool written_lines(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                   bool settled, mod_manifest &manifest) {
    std::vector<std::string> unchanged;
    for (const std::string &path : edits.written) {
        manifest_line line{mod_change::add, 0, 0, path};
        if (!written_hash(edits, path, line.file_hash)) {
            return false;
        }
        auto found = tree.by_path.find(path);
        if (found != tree.by_path.end() && !is_folder(tree.nodes[found->second])) {
            line.change = mod_change::replace;
            if (!original_hash(edits, loaded, tree.nodes[found->second].record,
                               line.original_hash)) {
                return false;
            }
            if (settled && line.original_hash == line.file_hash &&
                remove_path(hidden_path(edits, path).c_str(), false)) {
                unchanged.push_back(path);
                continue;
            }
        }
        manifest.lines.push_back(line);
    }
    for (const std::string &path : unchanged) {
        edits.written.erase(path); // its file is gone: the pair's bytes are its bytes
        forget_file_hash(edits, path);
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

// The file made the owner's alone: made in the pair's folder, it may have
// taken a default ACL from it, which the umask does not narrow.
bool keep_private(platform_file file) {
    file_info info{};
    if (!describe_file(file, info)) {
        return false;
    }
    info.mode = 0600;
    return take_permissions_of(file, info);
}

std::string pair_folder_of(const mount_edits &edits) {
    std::string folder = folder_part(edits.hidden);
    return folder.empty() ? "." : folder;
}

std::string spare_path(const mount_edits &edits) {
    return joined_path(pair_folder_of(edits), edits.spare);
}

// Writes text to a temporary of the pair's folder and renames it to the
// manifest's place in the hidden folder: the manifest there is either the
// last one or this one, whole, however the process ends. It is not flushed
// to the disk: that is for a power cut, which the hidden files, never
// flushed while the mount runs, would not outlast whole either; measured, a
// flush an edit doubled what copying 1,000 files in took (bench/README.md).
bool rename_manifest_in(const open_folder &pair, const std::string &target, const std::string &text,
                        std::string &path) {
    std::string temporary;
    platform_file file = create_temporary_in(pair, MANIFEST_NAME, temporary);
    bool written = file != NO_FILE && keep_private(file) &&
                   write_all(file, text.data(), text.size()) &&
                   name_temporary_in(pair, file, MANIFEST_NAME, temporary);
    if (file != NO_FILE && !close_written_file(file)) {
        written = false;
    }
    written = written && rename_in(pair, temporary.c_str(), target.c_str());
    if (!written) {
        path = temporary;
        int error = errno;
        if (!temporary.empty()) {
            (void)remove_in(pair, temporary.c_str()); // if it was named: nothing of it stays
        }
        errno = error;
    }
    forget_temporaries(); // named only until the rename, which has it now
    return written;
}

// Writes text into the spare and swaps it with the manifest in place: no new file each time (making
// and dropping one an edit cost ext4 its inode search, the most of a thousand files copied in). The
// spare then holds the last manifest, for the next time.
bool swap_manifest_in(const open_folder &pair, mount_edits &edits, const std::string &target,
                      const std::string &text) {
    std::string spare = spare_path(edits);
    platform_file file = open_for_reading_and_writing(spare.c_str());
    if (file == NO_FILE && errno == ENOENT) {
        file = create_file(spare.c_str());
        if (file != NO_FILE && !keep_private(file)) {
            close_file(file); // its failure is told by keep_private's errno
            file = NO_FILE;
        }
    }
    bool written =
        file != NO_FILE && cut_file_to(file, 0) && write_all_at(file, text.data(), text.size(), 0);
    if (file != NO_FILE && !close_written_file(file)) {
        written = false;
    }
    if (written && exchange_in(pair, edits.spare.c_str(), target.c_str())) {
        return true;
    }
    if (errno == ENOSYS || errno == EINVAL) {
        edits.can_swap = false; // renamed from now on
    }
    (void)remove_path(spare.c_str(), false); // made again next time, if it can be
    return false;
}

// The manifest put in place: swapped with the last one where there is one
// and the system can, else renamed over it.
bool put_manifest_in_place(const open_folder &pair, mount_edits &edits, const std::string &text,
                           std::string &path) {
    std::string target = joined_path(last_component(edits.hidden.c_str()), MANIFEST_NAME);
    file_info there{};
    if (edits.can_swap && look_up(hidden_path(edits, MANIFEST_NAME).c_str(), there)) {
        if (edits.spare.empty()) {
            edits.spare = temporary_name(INDEX_FILE_NAME, SPARE_ATTEMPT);
        }
        if (swap_manifest_in(pair, edits, target, text)) {
            return true;
        }
    }
    return rename_manifest_in(pair, target, text, path);
}

} // namespace

bool manifest_of_edits(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                       bool settled, mod_manifest &manifest) {
    manifest = edits.original;
    manifest.lines.clear();
    return written_lines(tree, loaded, edits, settled, manifest) &&
           removed_lines(tree, loaded, edits, manifest);
}

bool replace_manifest(mount_edits &edits, const mod_manifest &manifest, std::string &path) {
    path = hidden_path(edits, MANIFEST_NAME);
    if (manifest.lines.empty()) {
        return remove_path(path.c_str(), false) || errno == ENOENT;
    }
    open_folder pair;
    bool put = open_folder_at(pair_folder_of(edits).c_str(), pair) &&
               put_manifest_in_place(pair, edits, encode_manifest(manifest), path);
    close_folder(pair);
    return put;
}

void keep_manifest_current(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits) {
    mod_manifest manifest;
    if (manifest_of_edits(tree, loaded, edits, false, manifest)) {
        std::string path;
        (void)replace_manifest(edits, manifest, path); // the commit tries again, and says why
    }
}

void remove_spare(const mount_edits &edits) {
    if (!edits.spare.empty()) {
        (void)remove_path(spare_path(edits).c_str(), false); // gone already where a swap failed
    }
}
