#include "mount_edits.h"

#include "core/entry_checks.h"
#include "core/path_names.h"
#include "core/safe_name.h"
#include "pack/base/pack_bytes.h"
#include "pack/mods/mod_manifest.h"
#include "pack/pack_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t COPY_CHUNK = 1 << 20;

std::string parent_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool is_folder_kind(edited_kind kind) {
    return kind == edited_kind::pair_folder || kind == edited_kind::made_folder;
}

// Makes the hidden folder's folders that a file at path needs.
void make_hidden_folders(const mount_edits &edits, const std::string &path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        (void)make_folder(hidden_path(edits, path.substr(0, slash)).c_str()); // EEXIST is fine
    }
}

// A fresh hidden file for path: whatever a removed edit left there goes first.
platform_file fresh_hidden_file(const mount_edits &edits, const std::string &path, int &error) {
    make_hidden_folders(edits, path);
    std::string hidden = hidden_path(edits, path);
    (void)remove_path(hidden.c_str(), false); // most often there is none
    platform_file file = create_file(hidden.c_str());
    error = file == NO_FILE ? -errno : 0;
    return file;
}

// Copies the pair's bytes of the file at path into file, as far as the data
// file holds them.
bool copy_pair_file(const mount_tree &tree, const loaded_index &loaded, const mount_edits &edits,
                    const std::string &path, platform_file file) {
    const index_record &record = loaded.records[tree.nodes[tree.by_path.at(path)].record].record;
    std::vector<unsigned char> chunk(COPY_CHUNK);
    for (std::uint64_t done = 0; done < record.size;) {
        std::uint64_t left = record.size - done;
        std::size_t count = left < COPY_CHUNK ? static_cast<std::size_t>(left) : COPY_CHUNK;
        long long got = read_at(edits.data, chunk.data(), count, record.start + done);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true; // the data file ends here: the rest was never there
        }
        if (!write_all_at(file, chunk.data(), static_cast<std::size_t>(got), done)) {
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Notes the XXH3 of the bytes of every record of path's name, before the
// file is changed or removed (those of two records of one name too, which
// a removal drops together).
void note_original_hashes(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                          const std::string &path) {
    auto found = tree.by_path.find(path);
    if (found == tree.by_path.end() || is_folder(tree.nodes[found->second])) {
        return;
    }
    for (std::size_t which : records_named(tree, found->second)) {
        if (edits.original_hashes.count(which) != 0) {
            continue;
        }
        std::uint64_t hash = 0;
        if (hash_of_held_bytes(edits, loaded.records[which].record, hash)) {
            edits.original_hashes[which] = hash;
        }
    }
}

// Whether path is the hidden folder's manifest, or in a folder of its name:
// a mod holds no entry there, and a hidden file there would stop the commit
// writing the manifest.
bool in_manifest_place(const std::string &path) {
    return path.compare(0, std::strlen(MANIFEST_NAME), MANIFEST_NAME) == 0 &&
           (path.size() == std::strlen(MANIFEST_NAME) || path[std::strlen(MANIFEST_NAME)] == '/');
}

// Whether a new file may take path: not a name archive_pack never stores
// (one of the pair's files, an unsafe one, one named as the tools'
// temporaries, which it leaves out), nor the hidden folder's own manifest,
// which the commit writes there, nor the name of a record not shown (a file
// where others need a folder), whose place it would take unseen.
bool may_take(const mount_tree &tree, const std::string &path) {
    bool mine = false;
    auto found = tree.by_path.find(path);
    return !in_manifest_place(path) &&
           (name_problems(path.c_str()) & (NAME_UNSAFE | NAME_IS_ARCHIVE | NAME_EMPTY)) == 0 &&
           !named_as_temporary(last_component(path.c_str()), mine) &&
           (found == tree.by_path.end() || tree.over_records.count(found->second) == 0);
}

bool is_pair_file(const mount_tree &tree, const std::string &path) {
    auto found = tree.by_path.find(path);
    return found != tree.by_path.end() && !is_folder(tree.nodes[found->second]);
}

// Takes path out of the written files, its place in the pair noted as removed.
void forget_written(const mount_tree &tree, mount_edits &edits, const std::string &path) {
    edits.written.erase(path);
    forget_file_hash(edits, path);
    if (is_pair_file(tree, path)) {
        edits.removed.insert(path);
    }
}

} // namespace

bool hash_of_held_bytes(const mount_edits &edits, const index_record &record, std::uint64_t &hash) {
    content_hash found;
    bool hashed = hash_content(edits.data, record.start,
                               record.size - bytes_past_the_end(record, edits.data_size), false,
                               found) == hash_result::hashed;
    hash = found.low;
    return hashed;
}

std::string edited_path(const char *path) {
    while (*path == '/') {
        ++path;
    }
    return path;
}

edited_kind kind_of(const mount_tree &tree, const mount_edits &edits, const std::string &path) {
    if (path.empty()) {
        return edited_kind::pair_folder;
    }
    auto kept = edits.kept.find(path);
    if (edits.written.count(path) != 0 || (kept != edits.kept.end() && kept->second.written)) {
        return edited_kind::written_file;
    }
    if (edits.folders.count(path) != 0) {
        return edited_kind::made_folder;
    }
    auto found = tree.by_path.find(path);
    if (found == tree.by_path.end() || edits.removed.count(path) != 0) {
        return edited_kind::none;
    }
    return is_folder(tree.nodes[found->second]) ? edited_kind::pair_folder : edited_kind::pair_file;
}

std::vector<edited_name> names_in(const mount_tree &tree, const mount_edits &edits,
                                  const std::string &folder) {
    std::map<std::string, edited_kind> names;
    auto found = folder.empty() ? tree.by_path.end() : tree.by_path.find(folder);
    std::uint32_t at = folder.empty() ? 0 : (found != tree.by_path.end() ? found->second : NO_NODE);
    std::string prefix = folder.empty() ? "" : folder + "/";
    if (at != NO_NODE && is_folder(tree.nodes[at])) {
        for (std::uint32_t child = tree.nodes[at].first_child; child != NO_NODE;
             child = tree.nodes[child].next_sibling) {
            std::string name = name_of_node(tree, tree.nodes[child]);
            edited_kind kind = kind_of(tree, edits, prefix + name);
            if (kind != edited_kind::none) {
                names.emplace(name, kind);
            }
        }
    }
    // The paths under the folder sort together, from the prefix on.
    for (auto [added, kind] : {std::pair{&edits.written, edited_kind::written_file},
                               std::pair{&edits.folders, edited_kind::made_folder}}) {
        for (auto path = added->lower_bound(prefix);
             path != added->end() && path->compare(0, prefix.size(), prefix) == 0; ++path) {
            if (path->find('/', prefix.size()) == std::string::npos) {
                names[path->substr(prefix.size())] = kind;
            }
        }
    }
    std::vector<edited_name> listed;
    listed.reserve(names.size());
    for (auto &[name, kind] : names) {
        listed.push_back({name, kind});
    }
    return listed;
}

namespace {

// Opens path for writing as open_to_edit says, whatever its name.
platform_file start_edit(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                         const std::string &path, bool truncate, int &error) {
    edited_kind kind = kind_of(tree, edits, path);
    error = kind == edited_kind::none ? -ENOENT : is_folder_kind(kind) ? -EISDIR : 0;
    if (error != 0) {
        return NO_FILE;
    }
    forget_file_hash(edits, path); // opened to be written
    if (kind == edited_kind::written_file) {
        platform_file file = open_for_reading_and_writing(hidden_path(edits, path).c_str());
        if (file == NO_FILE || (truncate && !cut_file_to(file, 0))) {
            error = -errno;
            if (file != NO_FILE) {
                close_file(file);
            }
            return NO_FILE;
        }
        return file;
    }
    note_original_hashes(tree, loaded, edits, path);
    platform_file file = fresh_hidden_file(edits, path, error);
    if (file != NO_FILE && !truncate && !copy_pair_file(tree, loaded, edits, path, file)) {
        error = -errno;
        close_file(file);
        (void)remove_path(hidden_path(edits, path).c_str(), false); // a copy cut short goes
        return NO_FILE;
    }
    if (file != NO_FILE) {
        edits.written.insert(path);
    }
    return file;
}

} // namespace

platform_file open_to_edit(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                           const std::string &path, bool truncate, int &error) {
    bool mine = false;
    if (kind_of(tree, edits, path) == edited_kind::pair_file &&
        (named_as_temporary(last_component(path.c_str()), mine) || in_manifest_place(path))) {
        error = -EPERM; // a mod leaves such a file out: its edit would stop the commit
        return NO_FILE;
    }
    return start_edit(tree, loaded, edits, path, truncate, error);
}

platform_file create_edited(const mount_tree &tree, mount_edits &edits, const std::string &path,
                            int &error) {
    if (kind_of(tree, edits, path) != edited_kind::none) {
        error = -EEXIST;
        return NO_FILE;
    }
    if (!is_folder_kind(kind_of(tree, edits, parent_of(path)))) {
        error = -ENOENT;
        return NO_FILE;
    }
    if (!may_take(tree, path)) {
        error = -EPERM;
        return NO_FILE;
    }
    platform_file file = fresh_hidden_file(edits, path, error);
    if (file != NO_FILE) {
        forget_file_hash(edits, path);
        edits.written.insert(path);
        edits.removed.erase(path); // a file of the pair removed, made anew: replaced
    }
    return file;
}

int remove_edited(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const std::string &path) {
    auto kept = edits.kept.find(path);
    if (kept != edits.kept.end()) {
        if (kept->second.written) {
            (void)remove_path(hidden_path(edits, path).c_str(), false); // else left to the end
        }
        edits.kept.erase(kept);
        return 0;
    }
    edited_kind kind = kind_of(tree, edits, path);
    if (kind == edited_kind::none) {
        return -ENOENT;
    }
    if (is_folder_kind(kind)) {
        return -EISDIR;
    }
    note_original_hashes(tree, loaded, edits, path);
    if (kind == edited_kind::written_file) {
        (void)remove_path(hidden_path(edits, path).c_str(), false); // a leftover is replaced later
    }
    forget_written(tree, edits, path);
    if (kind == edited_kind::pair_file) {
        edits.removed.insert(path);
    }
    return 0;
}

int make_edited_folder(const mount_tree &tree, mount_edits &edits, const std::string &path) {
    if (kind_of(tree, edits, path) != edited_kind::none) {
        return -EEXIST;
    }
    if (!is_folder_kind(kind_of(tree, edits, parent_of(path)))) {
        return -ENOENT;
    }
    if (in_manifest_place(path)) {
        return -EPERM; // the manifest's place: no file could be edited in it
    }
    auto found = tree.by_path.find(path);
    if (found != tree.by_path.end() && is_folder(tree.nodes[found->second])) {
        edits.removed.erase(path); // a folder of the pair removed, made again
    } else {
        edits.folders.insert(path); // where a file of the pair was, it stays removed
    }
    return 0;
}

int remove_edited_folder(const mount_tree &tree, mount_edits &edits, const std::string &path) {
    edited_kind kind = kind_of(tree, edits, path);
    if (kind == edited_kind::none) {
        return -ENOENT;
    }
    if (!is_folder_kind(kind)) {
        return -ENOTDIR;
    }
    if (path.empty() || !names_in(tree, edits, path).empty()) {
        return -ENOTEMPTY;
    }
    if (kind == edited_kind::made_folder) {
        edits.folders.erase(path);
    } else {
        edits.removed.insert(path);
    }
    (void)remove_path(hidden_path(edits, path).c_str(), true); // made only for files, if at all
    return 0;
}

int rename_edited(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                  const std::string &from, const std::string &to) {
    edited_kind kind = kind_of(tree, edits, from);
    edited_kind target = kind_of(tree, edits, to);
    if (kind == edited_kind::none) {
        return -ENOENT;
    }
    if (is_folder_kind(kind)) {
        return -EXDEV; // a folder is moved file by file: mv does so on EXDEV
    }
    if (is_folder_kind(target)) {
        return -EISDIR;
    }
    if (!is_folder_kind(kind_of(tree, edits, parent_of(to)))) {
        return -ENOENT;
    }
    if (!may_take(tree, to)) {
        return -EPERM;
    }
    if (from == to) {
        return 0;
    }
    int error = 0;
    platform_file file = start_edit(tree, loaded, edits, from, false, error); // renamed next
    if (file == NO_FILE) {
        return error;
    }
    close_file(file);                              // its bytes are in the hidden folder now
    note_original_hashes(tree, loaded, edits, to); // a file of the pair there is replaced
    make_hidden_folders(edits, to);
    open_folder hidden;
    if (!open_folder_at(edits.hidden.c_str(), hidden) ||
        !rename_in(hidden, from.c_str(), to.c_str())) {
        error = -errno;
        close_folder(hidden);
        return error;
    }
    close_folder(hidden);
    forget_written(tree, edits, from);
    forget_file_hash(edits, to);
    edits.written.insert(to);
    edits.removed.erase(to);
    return 0;
}

int remove_keeping_open(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                        const std::string &from, const std::string &kept) {
    edited_kind kind = kind_of(tree, edits, from);
    if (kind != edited_kind::pair_file && kind != edited_kind::written_file) {
        return kind == edited_kind::none ? -ENOENT : -EISDIR;
    }
    kept_open open{kind == edited_kind::pair_file ? tree.by_path.at(from) : NO_NODE,
                   kind == edited_kind::written_file, from, ""};
    if (open.written) {
        make_hidden_folders(edits, kept);
        open_folder hidden;
        bool moved = open_folder_at(edits.hidden.c_str(), hidden) &&
                     rename_in(hidden, from.c_str(), kept.c_str());
        int error = moved ? 0 : -errno;
        close_folder(hidden);
        if (!moved) {
            return error;
        }
    }
    note_original_hashes(tree, loaded, edits, from);
    forget_written(tree, edits, from);
    if (kind == edited_kind::pair_file) {
        edits.removed.insert(from);
    }
    edits.kept[kept] = open;
    edits.last_kept = kept;
    return 0;
}

void undo_keeping_open(mount_edits &edits, const std::string &to) {
    auto kept = edits.kept.find(edits.last_kept);
    edits.last_kept.clear();
    if (kept == edits.kept.end() || kept->second.from != to) {
        return;
    }
    if (kept->second.written) {
        open_folder hidden;
        bool back = open_folder_at(edits.hidden.c_str(), hidden) &&
                    rename_in(hidden, kept->first.c_str(), to.c_str());
        close_folder(hidden);
        if (!back) {
            return; // it stays removed, as the library has it
        }
        edits.written.insert(to);
    }
    edits.removed.erase(to); // it was not removed before it was kept
    kept->second.written = false;
    kept->second.alias = to;
}

std::string resolved_path(const mount_edits &edits, const std::string &path) {
    auto kept = edits.kept.find(path);
    return kept != edits.kept.end() && !kept->second.alias.empty() ? kept->second.alias : path;
}

void forget_kept_open(mount_edits &edits) {
    for (const auto &[path, kept] : edits.kept) {
        if (kept.written) {
            (void)remove_path(hidden_path(edits, path).c_str(), false); // a leftover stops the mod
        }
    }
    edits.kept.clear();
}

std::vector<std::string> still_being_written(const mount_edits &edits) {
    std::vector<file_identity> open;
    for (platform_file file : edits.writing) {
        file_info info{};
        if (describe_file(file, info)) {
            open.push_back(info.identity);
        }
    }
    std::vector<std::string> cut;
    for (const std::string &path : edits.written) {
        file_info info{};
        if (!open.empty() && look_up(hidden_path(edits, path).c_str(), info) &&
            std::any_of(open.begin(), open.end(), [&info](const file_identity &identity) {
                return same_file(identity, info.identity);
            })) {
            cut.push_back(path);
        }
    }
    return cut;
}
