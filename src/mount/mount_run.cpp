#include "mount_run.h"

#include "core/archive_names.h"
#include "core/escaped_text.h"
#include "core/folder_lock.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "mount_commit.h"
#include "mount_edits.h"
#include "mount_manifest.h"
#include "mount_messages.h"
#include "mount_options.h"
#include "mount_tree.h"
#include "mount_unmount.h"
#include "pack/pack_folders.h"
#include "platform/mount_serve.h"
#include "platform/platform.h"
#include "platform/temporary_names.h"
#include "unpack/pair_file.h"
#include "unpack/unpack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr std::size_t NO_RECORD = ~std::size_t{0};

// The pair's folder and its two paths.
struct pair_paths {
    std::string folder;
    std::string index;
    std::string data;
};

// Where the pair is: the folder given (or the current one), or the folder of
// the file of the pair given; false after reporting a path that is neither.
bool find_pair(const char *given, pair_paths &paths) {
    std::string folder = given != nullptr ? given : ".";
    file_info info{};
    if (!look_up(folder.c_str(), info)) {
        report_errno(folder.c_str());
        return false;
    }
    if (info.kind != file_kind::folder) {
        std::string last = last_component(folder.c_str());
        if (last != INDEX_FILE_NAME && last != DATA_FILE_NAME) {
            report(folder.c_str(), MOUNT_NOT_A_PAIR);
            return false;
        }
        folder = folder_part(folder);
        folder = folder.empty() ? "." : folder;
    }
    paths = {folder, joined_path(folder, INDEX_FILE_NAME), joined_path(folder, DATA_FILE_NAME)};
    return true;
}

// A mount point that is the pair's folder, or a folder above it, would hide
// the pair; a writable mount there would ask itself for its hidden folder,
// and never answer. Folders are told apart by identity, whatever their
// spelling: the walk up goes through "..", as the system resolves it.
bool holds_the_pair(const file_identity &point, const std::string &folder) {
    std::string up = folder;
    file_identity below{};
    file_info info{};
    for (bool first = true; look_up(up.c_str(), info); first = false) {
        if (same_file(info.identity, point)) {
            return true;
        }
        if (!first && same_file(info.identity, below)) {
            return false; // the root, its own parent
        }
        below = info.identity;
        up += "/..";
    }
    return false; // too deep to name: no folder above it is this one
}

// Whether a folder on the way to folder as it is spelled (through a link,
// say) is the mount point: the paths of the pair and of the hidden folder
// would then lead into the mount. A folder that the next component leaves
// again ("..") is not on the way.
bool on_the_way(const file_identity &point, const std::string &folder) {
    file_info info{};
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        bool left = folder.compare(slash + 1, 2, "..") == 0 &&
                    (slash + 3 == folder.size() || folder[slash + 3] == '/');
        if (!left && look_up(folder.substr(0, slash).c_str(), info) &&
            same_file(info.identity, point)) {
            return true;
        }
    }
    return false;
}

// 0 when the mount point will do; else the status to end with, reported. A
// mount point that cannot be looked up is left to the mount, which says why.
int check_mountpoint(const char *mountpoint, const pair_paths &paths) {
    file_info info{};
    if (!look_up(mountpoint, info)) {
        return 0;
    }
    if (info.kind != file_kind::folder) {
        report(mountpoint, error_text(ENOTDIR));
        return 2;
    }
    if (holds_the_pair(info.identity, paths.folder) || on_the_way(info.identity, paths.folder)) {
        report(mountpoint, MOUNT_OVER_PAIR);
        return 2;
    }
    return 0;
}

// The index read whole, as archive_unpack reads it: to its end, or to the
// damage that ends it.
bool read_index(const std::string &path, loaded_index &loaded) {
    file_info info{};
    platform_file file = open_pair_file(path.c_str(), true, info);
    if (file == NO_FILE) {
        return false;
    }
    std::FILE *stream = stream_of(file);
    bool read = stream != nullptr && load_index(stream, loaded);
    if (stream != nullptr) {
        (void)std::fclose(stream); // only read: nothing to lose
    } else {
        close_file(file);
    }
    if (!read) {
        report(path.c_str(), OUT_OF_MEMORY);
    }
    return read;
}

// For each name of files not shown where a folder is needed, the first
// record (in the index's order) whose name goes through that folder, as -t
// names it.
std::unordered_map<std::string, std::size_t> records_needing_folders(const mount_tree &tree,
                                                                     const loaded_index &loaded) {
    std::unordered_map<std::string, std::size_t> needing;
    for (const hidden_record &each : tree.hidden) {
        if (each.why == nullptr) {
            needing.emplace(stored_form(name_of(loaded, loaded.records[each.record])), NO_RECORD);
        }
    }
    std::size_t left = needing.size();
    for (std::size_t which = 0; which < loaded.count && left > 0; ++which) {
        std::string path = stored_form(name_of(loaded, loaded.records[which]));
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            auto found = needing.find(path.substr(0, slash));
            if (found != needing.end() && found->second == NO_RECORD) {
                found->second = which;
                --left;
            }
        }
    }
    return needing;
}

std::string record_label_of(const loaded_index &loaded, std::size_t record) {
    const char *name = name_of(loaded, loaded.records[record]);
    std::string shown(escaped_room(std::strlen(name)), '\0');
    shown.resize(escape_shown_name(name, shown.data()));
    std::string label(shown.size() + 64, '\0');
    record_label(loaded.records[record].record.entry_id, shown.c_str(), label.data(), label.size());
    label.resize(std::strlen(label.c_str()));
    return label;
}

// One line for each record not shown, in the index's order, as -t words it.
void report_hidden(const mount_tree &tree, const loaded_index &loaded) {
    std::vector<hidden_record> hidden = tree.hidden;
    std::stable_sort(hidden.begin(), hidden.end(),
                     [](const hidden_record &one, const hidden_record &other) {
                         return one.record < other.record;
                     });
    std::unordered_map<std::string, std::size_t> needing = records_needing_folders(tree, loaded);
    for (const hidden_record &each : hidden) {
        std::string why = each.why != nullptr ? each.why : "";
        if (each.why == nullptr) {
            // Always found: the record that made the folder goes through it.
            std::size_t other =
                needing.at(stored_form(name_of(loaded, loaded.records[each.record])));
            why = TEST_FILE_AND_FOLDER +
                  (other != NO_RECORD ? record_label_of(loaded, other) : std::string()) +
                  TEST_NEEDS_FOLDER;
        }
        report(record_label_of(loaded, each.record), why + NOT_SHOWN);
    }
}

// Names what the mount does not show: each record left out, then where a
// damaged index ends, in archive_unpack -t's words. False when the damage
// refuses a writable mount: archive_pack would not update that pair, so no
// edit could go in.
bool report_what_is_left_out(const mount_tree &tree, const loaded_index &loaded,
                             const pair_paths &paths, bool write) {
    report_hidden(tree, loaded);
    const char *damage = index_damage_text(loaded.end);
    if (damage == nullptr) {
        return true;
    }
    report(paths.index.c_str(), damage);
    if (write) {
        report_line(DAMAGED_NOT_WRITABLE);
    }
    return !write;
}

// Makes the hidden folder of the edits beside the pair, named as the tools'
// temporaries are, so that neither ever packs it; false after reporting.
bool make_hidden_folder(const pair_paths &paths, mount_edits &edits) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string hidden = joined_path(paths.folder, temporary_name(DATA_FILE_NAME, attempt));
        if (make_private_folder(hidden.c_str())) {
            edits.hidden = hidden;
            return true;
        }
        if (errno != EEXIST) {
            report_errno(hidden.c_str());
            return false;
        }
    }
    report_errno(paths.folder.c_str());
    return false;
}

// Serves a mount that takes edits, then writes them into the pair. The
// folder's lock, taken before the index was read, is held until the edits
// are in: a second writable mount then reads the pair they made.
int serve_edits(const mount_options &chosen, const pair_paths &paths, mount_served &served,
                const loaded_index &loaded, const mount_tree &tree, open_folder &locked) {
    pair_state state{paths.folder, paths.index, paths.data};
    mount_edits edits;
    edits.data = served.data;
    edits.data_size = served.data_size;
    keep_new_files_private();
    if (!note_pair(state) || !make_hidden_folder(paths, edits)) {
        return 1;
    }
    describe_original(state, edits.original);
    served.edits = &edits;
    int status = serve_mount(served, chosen.mountpoint, chosen.foreground);
    forget_kept_open(edits);
    // The lock is still held: archive_pack's run here takes it as its own,
    // and no second mount reads the pair until the edits are in it.
    commit_outcome outcome;
    bool committed = commit_edits(tree, loaded, edits, state, outcome);
    remove_spare(edits);
    if (committed) {
        remove_hidden(edits);
    }
    close_folder(locked);
    status = committed ? status : 1;
    write_outcome(*served.control, status,
                  outcome_line(committed, outcome, folder_from_the_root(".")));
    return status;
}

// Names each mod that a writable mount killed before its edits went in
// left beside the pair: a folder named as the tools' temporaries, of
// another process, that holds a manifest. The lock is held, so no mount
// that still runs has one there. A folder without a manifest claims no
// edit: the mount ended before its first, or after its edits went in.
void name_leftover_mods(const pair_paths &paths) {
    open_folder folder;
    std::vector<folder_entry> entries;
    if (!open_folder_at(paths.folder.c_str(), folder) || !read_folder_by_name(folder, entries)) {
        close_folder(folder);
        return; // the mount says why, if the folder cannot be read
    }
    close_folder(folder);
    for (const folder_entry &entry : entries) {
        bool mine = false;
        std::string hidden = joined_path(paths.folder, entry.name);
        file_info manifest{};
        if (entry.info.kind == file_kind::folder && named_as_temporary(entry.name, mine) && !mine &&
            look_up(joined_path(hidden, MANIFEST_NAME).c_str(), manifest)) {
            report_line(hidden + LEFT_BY_A_MOUNT + apply_line(paths.folder, hidden));
        }
    }
}

// Takes the pair folder's lock for a writable mount, before anything of the
// pair is read: a second one waits here until the first has written its
// edits, then reads the pair they made. False after reporting.
bool lock_for_edits(const mount_options &chosen, const pair_paths &paths, open_folder &locked) {
    if (!chosen.write) {
        // A read-only mount names what a killed one left too, where no
        // writable one holds the folder now.
        open_folder folder;
        if (open_folder_at(paths.folder.c_str(), folder) && lock_folder_within(folder, 0)) {
            name_leftover_mods(paths);
        }
        close_folder(folder);
        return true;
    }
    if (!open_folder_at(paths.folder.c_str(), locked)) {
        report_errno(paths.folder.c_str());
        return false;
    }
    lock_folder_saying_whose(locked, paths.folder);
    name_leftover_mods(paths);
    return true;
}

// Mounts the pair whose index is read, and serves it until unmounted: the
// status to end with.
int mount_pair(const mount_options &chosen, const pair_paths &paths, const loaded_index &loaded,
               open_folder &locked) {
    file_info info{};
    platform_file data = open_pair_file(paths.data.c_str(), true, info);
    if (data == NO_FILE) {
        return 1;
    }
    mount_tree tree;
    int status = 1;
    if (!build_mount_tree(loaded, tree)) {
        report(paths.index.c_str(), OUT_OF_MEMORY);
    } else if (report_what_is_left_out(tree, loaded, paths, chosen.write)) {
        mount_control control;
        control.folder = chosen.write ? folder_from_the_root(paths.folder.c_str()) : "";
        mount_served served{
            &tree,   &loaded, data, info.size, open_for_reading_now(paths.index.c_str()),
            nullptr, &control};
        status = chosen.write ? serve_edits(chosen, paths, served, loaded, tree, locked)
                              : serve_mount(served, chosen.mountpoint, chosen.foreground);
        if (served.index != NO_FILE) {
            close_file(served.index);
        }
    }
    close_file(data);
    return status;
}

} // namespace

int run_mount(int argc, char **argv) {
    mount_options chosen;
    mount_parse parsed = parse_mount_options(argc, argv, chosen);
    if (!parsed.run) {
        return parsed.status;
    }
    if (chosen.unmount) {
        return run_unmount(chosen.mountpoint);
    }
    pair_paths paths;
    loaded_index loaded;
    open_folder locked;
    if (!find_pair(chosen.archive, paths)) {
        return 1;
    }
    int refused = check_mountpoint(chosen.mountpoint, paths);
    if (refused != 0) {
        return refused;
    }
    if (!lock_for_edits(chosen, paths, locked) || !read_index(paths.index, loaded)) {
        close_folder(locked);
        free_index(loaded);
        return 1;
    }
    int status = mount_pair(chosen, paths, loaded, locked);
    close_folder(locked); // if still open: nothing to write
    free_index(loaded);
    return status;
}
