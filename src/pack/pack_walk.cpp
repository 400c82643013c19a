#include "pack_walk.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/safe_name.h"
#include "pack/base/pack_messages.h"
#include "pack_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

struct walk {
    std::vector<tree_file> &files;
    const pattern_list &excluded;
    const std::string &root; // as given; empty for the current folder
    bool in_a_tree;          // not a mod's folder, whose names are its entries'
};

bool is_drive(const std::string &path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// Whether a PATH operand stays in the current folder by its form: it is not
// absolute (nor, on Windows, on a drive or rooted) and names no stream.
bool is_relative(const std::string &path) {
    const name_rules &rules = platform_name_rules();
    if (std::strchr(rules.separators, path[0]) != nullptr ||
        (rules.colon_refused && is_drive(path))) {
        report(path, ABSOLUTE_PATH);
        return false;
    }
    if (rules.colon_refused && path.find(':') != std::string::npos) {
        report(path, NOT_REGULAR);
        return false;
    }
    return true;
}

// A PATH operand as it is stored, with '/' between its components; false
// after reporting one that cannot be.
bool stored_name(const std::string &path, std::string &stored) {
    if (path.empty()) {
        report(EMPTY_PATH, error_text(ENOENT));
        return false;
    }
    if (!is_relative(path)) {
        return false;
    }
    const char *separators = platform_name_rules().separators;
    stored.clear();
    int depth = 0;
    bool dot_dot = false;
    bool leaves = false;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = std::min(path.find_first_of(separators, from), path.size());
        std::string component = path.substr(from, end - from);
        if (component == "..") {
            dot_dot = true;
            leaves = leaves || --depth < 0;
        } else if (!component.empty() && component != ".") {
            ++depth;
            stored = joined_path(stored, component);
        }
        from = end + 1;
    }
    if (dot_dot) {
        report(path, leaves ? LEAVES_FOLDER : HAS_DOT_DOT);
        return false;
    }
    if (!is_safe_path(stored.c_str())) {
        report(path, READ_AS_ANOTHER);
        return false;
    }
    return true;
}

bool walk_folder(walk &into, open_folder &folder, const std::string &name);

// A folder whose name passes what a stored name may hold can hold nothing that
// could be stored, so it is not walked: an empty one is skipped like any empty
// folder, anything else is refused. A tree far deeper than names reach thus
// stops at its too long name, long before descriptors run out.
bool walk_too_deep(open_folder &folder, const std::string &name) {
    std::vector<folder_entry> entries;
    if (!read_folder(folder, entries)) {
        report_errno(name);
        return false;
    }
    if (!entries.empty()) {
        report(name, NAME_TOO_LONG_TO_STORE);
        return false;
    }
    return true;
}

// Whether the walk can take an entry it met: a name that the system could
// only have given in another form (one that Windows reads as a device, or
// one with characters the narrow names cannot hold) is refused.
bool storable(const folder_entry &entry, const std::string &path) {
    if (!entry.representable) {
        report(path, NOT_IN_CODE_PAGE);
        return false;
    }
    if (WINDOWS_PATHS && !is_safe_path(entry.name.c_str())) {
        report(path, READ_AS_ANOTHER);
        return false;
    }
    return true;
}

// Whether a file the walk met is to be stored: not one named as the run's
// temporaries are, which a killed run may have left, nor another run's. This
// run's own are left out without a word.
bool to_be_stored(const std::string &name, const std::string &path) {
    bool mine = false;
    if (!named_as_temporary(name, mine)) {
        return true;
    }
    if (!mine) {
        report(path, NOT_PACKED_TEMPORARY);
    }
    return false;
}

// Whether a folder the walk met is to be walked: in a tree, not one named as
// a temporary, as a writable mount names the folder of its edits beside the
// pair, which a killed mount leaves for archive_pack --from to apply. A mod's
// folder holds such a folder when an entry's name runs through one.
bool to_be_walked(const walk &into, const std::string &name, const std::string &path) {
    bool mine = false;
    if (!into.in_a_tree || !named_as_temporary(name, mine)) {
        return true;
    }
    report(path, NOT_PACKED_MOUNT_FOLDER);
    return false;
}

// Walks the subfolders of folder, given in byte order.
bool walk_subfolders(walk &into, const open_folder &folder, const std::string &stored,
                     const std::vector<std::string> &subfolders) {
    for (const std::string &child : subfolders) {
        std::string path = joined_path(stored, child);
        open_folder inner;
        if (!open_subfolder(folder, child.c_str(), inner)) {
            report_errno(walked_name_shown(into.root, path));
            return false;
        }
        bool walked = path.size() > LONGEST_STORED_NAME
                          ? walk_too_deep(inner, walked_name_shown(into.root, path))
                          : walk_folder(into, inner, path);
        close_folder(inner);
        if (!walked) {
            return false;
        }
    }
    return true;
}

// Reads one open folder, whose stored name is name: takes its files and walks
// its subfolders.
// Its own files are taken in byte order of their names, then its subfolders
// are walked in that order: the walk of one PATH meets the files in the
// archive's order, and what stops it is the same on every run.
bool walk_folder(walk &into, open_folder &folder, const std::string &name) {
    std::vector<folder_entry> entries;
    if (!read_folder_by_name(folder, entries)) {
        report_errno(walked_name_shown(into.root, name));
        return false;
    }
    std::vector<std::string> subfolders;
    for (const folder_entry &entry : entries) {
        std::string path = joined_path(name, entry.name);
        if (is_excluded(into.excluded, path, entry.name)) {
            continue;
        }
        if (!storable(entry, walked_name_shown(into.root, path))) {
            return false;
        }
        if (entry.info.kind == file_kind::regular) {
            if (to_be_stored(entry.name, walked_name_shown(into.root, path))) {
                into.files.push_back({std::move(path), 0, into.root});
            }
        } else if (entry.info.kind == file_kind::folder) {
            if (to_be_walked(into, entry.name, walked_name_shown(into.root, path))) {
                subfolders.push_back(entry.name);
            }
        } else {
            report(walked_name_shown(into.root, path), NOT_REGULAR);
            return false;
        }
    }
    return walk_subfolders(into, folder, name, subfolders);
}

// Reports what stops a folder on the way to a PATH's last component: a
// symbolic link is refused like any link the walk meets, whatever it leads to.
void report_way_blocked(const open_folder &folder, const std::string &component,
                        const std::string &way, const std::string &path) {
    int error = errno;
    file_info info{};
    if (look_up_in(folder, component.c_str(), false, info) && info.kind == file_kind::link) {
        report(way, NOT_REGULAR);
        return;
    }
    errno = error;
    report_errno(path);
}

// Opens, one component at a time from the current folder and never through a
// symbolic link, the folder that holds the last component of stored, which
// last gets; stored has no empty, "." or ".." components. False after reporting.
bool open_way(const std::string &path, const std::string &stored, open_folder &way,
              std::string &last) {
    if (!open_folder_at(".", way)) {
        report_errno(".");
        return false;
    }
    std::size_t from = 0;
    for (std::size_t slash = stored.find('/'); slash != std::string::npos;
         slash = stored.find('/', from)) {
        std::string component = stored.substr(from, slash - from);
        open_folder inner;
        bool opened = open_subfolder(way, component.c_str(), inner);
        if (!opened) {
            report_way_blocked(way, component, stored.substr(0, slash), path);
        }
        close_folder(way);
        if (!opened) {
            return false;
        }
        way = inner;
        from = slash + 1;
    }
    last = stored.substr(from);
    return true;
}

// Collects what the last component of a PATH, in the open folder way, is.
bool collect_last(walk &into, const std::string &path, const std::string &stored,
                  const open_folder &way, const std::string &last) {
    if (is_excluded(into.excluded, stored, last)) {
        return true;
    }
    file_info info{};
    if (!look_up_in(way, last.c_str(), false, info)) {
        report_errno(path);
        return false;
    }
    if (info.kind == file_kind::regular) {
        if (to_be_stored(last, stored)) {
            into.files.push_back({stored, 0, into.root});
        }
        return true;
    }
    if (info.kind != file_kind::folder) {
        report(path, NOT_REGULAR);
        return false;
    }
    open_folder folder;
    if (!open_subfolder(way, last.c_str(), folder)) {
        report_errno(path);
        return false;
    }
    bool walked = walk_folder(into, folder, stored);
    close_folder(folder);
    return walked;
}

bool collect_path(walk &into, const std::string &path) {
    std::string stored;
    if (!stored_name(path, stored)) {
        return false;
    }
    open_folder way;
    if (stored.empty()) {
        if (!open_folder_at(".", way)) {
            report_errno(path);
            return false;
        }
        bool walked = walk_folder(into, way, stored);
        close_folder(way);
        return walked;
    }
    std::string last;
    if (!open_way(path, stored, way, last)) {
        return false;
    }
    bool collected = collect_last(into, path, stored, way, last);
    close_folder(way);
    return collected;
}

bool same_name(const tree_file &left, const tree_file &right) {
    return left.name == right.name;
}

// Whether every walked file's name fits a record; false after reporting the
// first that does not.
bool all_short_enough(const std::vector<tree_file> &files) {
    auto too_long = std::find_if(files.begin(), files.end(), [](const tree_file &file) {
        return file.name.size() > LONGEST_STORED_NAME;
    });
    if (too_long != files.end()) {
        report(walked_name_shown(too_long->root, too_long->name), NAME_TOO_LONG_TO_STORE);
        return false;
    }
    return true;
}

} // namespace

bool collect_tree(const std::vector<std::string> &paths, const pattern_list &excluded,
                  std::vector<tree_file> &files) {
    const std::string here;
    walk into{files, excluded, here, true};
    bool collected = std::all_of(paths.begin(), paths.end(), [&into](const std::string &path) {
        return collect_path(into, path);
    });
    if (!collected) {
        return false;
    }
    // One PATH's walk is in the archive's order already; several make one tree.
    if (paths.size() > 1) {
        sort_in_tree_order(files);
    }
    files.erase(std::unique(files.begin(), files.end(), same_name), files.end());
    return all_short_enough(files);
}

bool collect_folder(const std::string &root, const pattern_list &excluded,
                    std::vector<tree_file> &files) {
    open_folder folder;
    if (!open_folder_at(root.c_str(), folder)) {
        report_errno(root);
        return false;
    }
    walk into{files, excluded, root, false};
    bool walked = walk_folder(into, folder, "");
    close_folder(folder);
    return walked && all_short_enough(files);
}
