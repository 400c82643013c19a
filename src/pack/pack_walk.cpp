#include "pack_walk.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/safe_name.h"
#include "pack_messages.h"
#include "pack_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

struct walk {
    std::vector<tree_file> &files;
    const pattern_list &excluded;
    const std::string &root; // as given; empty for the current folder
};

// A stored name as messages show it: in its walk's root folder.
std::string shown_in(const std::string &root, const std::string &path) {
    return root.empty() ? (path.empty() ? "." : path) : joined_path(root, path);
}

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
        report("''", error_text(ENOENT));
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

// Whether a kept out file is met under its own name in its own folder.
bool in_its_own_place(const kept_out &kept, const open_folder &folder, const char *name) {
    file_identity identity{};
    return kept.name == name && folder_identity(folder, identity) &&
           same_file(kept.folder, identity);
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
    if (!is_temporary_name(name, INDEX_FILE_NAME, mine) &&
        !is_temporary_name(name, DATA_FILE_NAME, mine)) {
        return true;
    }
    if (!mine) {
        report(path, NOT_PACKED_TEMPORARY);
    }
    return false;
}

// Walks the subfolders of folder, given in byte order.
bool walk_subfolders(walk &into, const open_folder &folder, const std::string &stored,
                     const std::vector<std::string> &subfolders) {
    for (const std::string &child : subfolders) {
        std::string path = joined_path(stored, child);
        open_folder inner;
        if (!open_subfolder(folder, child.c_str(), inner)) {
            report_errno(shown_in(into.root, path));
            return false;
        }
        bool walked = path.size() > LONGEST_STORED_NAME
                          ? walk_too_deep(inner, shown_in(into.root, path))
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
    if (!read_folder(folder, entries)) {
        report_errno(shown_in(into.root, name));
        return false;
    }
    std::sort(
        entries.begin(), entries.end(),
        [](const folder_entry &left, const folder_entry &right) { return left.name < right.name; });
    std::vector<std::string> subfolders;
    for (const folder_entry &entry : entries) {
        std::string path = joined_path(name, entry.name);
        if (is_excluded(into.excluded, path, entry.name)) {
            continue;
        }
        if (!storable(entry, shown_in(into.root, path))) {
            return false;
        }
        if (entry.info.kind == file_kind::regular) {
            if (to_be_stored(entry.name, shown_in(into.root, path))) {
                into.files.push_back({std::move(path), 0, into.root});
            }
        } else if (entry.info.kind == file_kind::folder) {
            subfolders.push_back(entry.name);
        } else {
            report(shown_in(into.root, path), NOT_REGULAR);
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

// The folders that hold a file of their own: of the walked files stored, and
// of the other records, by their names as files of those names are stored.
std::set<std::string> folders_with_files(const pack_plan &plan) {
    std::set<std::string> parents;
    std::string last_parent;
    for (const planned_record &planned : plan.records) {
        if (planned.origin != byte_origin::walked_file) {
            if (is_safe_path(planned.entry.path())) {
                std::string name = stored_form(planned.entry.path());
                parents.insert(name.substr(0, folder_part_length(name.c_str())));
            }
            continue;
        }
        std::size_t length = folder_part_length(planned.file.c_str());
        if (planned.stored && length > 0 && planned.file.compare(0, length, last_parent) != 0) {
            last_parent.assign(planned.file, 0, length);
            parents.insert(last_parent);
        }
    }
    return parents;
}

// Warns of each folder on the way to a stored file's folder that holds no
// file of its own, once; only of those in only_if when it is given.
void warn_of_the_way(const std::string &name, std::size_t length,
                     const std::set<std::string> &parents, const std::set<std::string> *only_if,
                     std::set<std::string> &warned) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos && slash <= length;
         slash = name.find('/', slash + 1)) {
        std::string folder = name.substr(0, slash);
        if (parents.count(folder) == 0 && (only_if == nullptr || only_if->count(folder) != 0) &&
            warned.insert(folder).second) {
            report(folder, NO_FILE_OF_ITS_OWN);
        }
    }
}

// The folder a walk began in, opened once for all the files it found;
// false after reporting.
bool open_root_of(const std::string &root, walked_folder &in) {
    if (in.root_open && in.root_name == root) {
        return true;
    }
    close_walked_folder(in);
    in.root_name = root;
    in.root_open = open_folder_at(root.empty() ? "." : root.c_str(), in.root);
    if (!in.root_open) {
        report_errno(root.empty() ? "." : root);
    }
    return in.root_open;
}

// What an open walked file is: a regular file, whose size stands as it is
// now. False after reporting anything else.
bool describe_walked_file(byte_source &source, file_info &info) {
    if (!describe_file(source.file, info)) {
        report_errno(source.name);
        return false;
    }
    if (info.kind != file_kind::regular) {
        report(source.name, NOT_REGULAR);
        return false;
    }
    source.size = info.size;
    return true;
}

// What a quiet walk for files no one asked for collects.
struct unlisted_walk {
    const std::set<std::string> &known;
    const pattern_list &excluded;
    std::size_t count;
    std::vector<std::string> first;
};

constexpr std::size_t UNLISTED_NAMED = 5;

// Whether a regular file met by the quiet walk is one no one asked for: none
// of the known names, not excluded, not a file of a pair or a temporary.
bool is_unlisted(const unlisted_walk &into, const std::string &path, const std::string &name) {
    bool mine = false;
    return into.known.count(path) == 0 && !is_excluded(into.excluded, path, name) &&
           name != INDEX_FILE_NAME && name != DATA_FILE_NAME &&
           !is_temporary_name(name, INDEX_FILE_NAME, mine) &&
           !is_temporary_name(name, DATA_FILE_NAME, mine);
}

// Walks one folder for files no one asked for, passing over quietly what
// cannot be read, and following no link.
void walk_unlisted(unlisted_walk &into, open_folder &folder, const std::string &stored) {
    std::vector<folder_entry> entries;
    if (!read_folder(folder, entries)) {
        return;
    }
    std::sort(
        entries.begin(), entries.end(),
        [](const folder_entry &left, const folder_entry &right) { return left.name < right.name; });
    for (const folder_entry &entry : entries) {
        std::string path = joined_path(stored, entry.name);
        if (entry.info.kind == file_kind::regular && is_unlisted(into, path, entry.name)) {
            if (++into.count <= UNLISTED_NAMED) {
                into.first.push_back(path);
            }
        }
        open_folder inner;
        if (entry.info.kind == file_kind::folder && path.size() <= LONGEST_STORED_NAME &&
            !is_excluded(into.excluded, path, entry.name) &&
            open_subfolder(folder, entry.name.c_str(), inner)) {
            walk_unlisted(into, inner, path);
            close_folder(inner);
        }
    }
}

// Whether every walked file's name fits a record; false after reporting the
// first that does not.
bool all_short_enough(const std::vector<tree_file> &files) {
    auto too_long = std::find_if(files.begin(), files.end(), [](const tree_file &file) {
        return file.name.size() > LONGEST_STORED_NAME;
    });
    if (too_long != files.end()) {
        report(shown_in(too_long->root, too_long->name), NAME_TOO_LONG_TO_STORE);
        return false;
    }
    return true;
}

bool identity_before(const file_identity &left, const file_identity &right) {
    return left.device != right.device ? left.device < right.device : left.inode < right.inode;
}

} // namespace

// Folders that hold no file of their own cannot be recreated by archive_unpack,
// which makes only the immediate parent of each entry. Files of one folder
// mostly come one after another: each folder is looked at once for them.
void warn_of_bare_folders(const pack_plan &plan) {
    std::set<std::string> parents = folders_with_files(plan);
    // The folders that held a file of their own before --delete left it out.
    std::set<std::string> before = parents;
    for (const std::string &name : plan.deleted) {
        std::string stored = stored_form(name.c_str());
        before.insert(stored.substr(0, folder_part_length(stored.c_str())));
    }
    std::set<std::string> warned;
    std::string last_parent;
    for (const planned_record &planned : plan.records) {
        bool walked = planned.origin == byte_origin::walked_file;
        if (walked ? !planned.stored
                   : plan.deleted.empty() || !is_safe_path(planned.entry.path())) {
            continue;
        }
        std::string name = walked ? planned.file : stored_form(planned.entry.path());
        std::size_t length = folder_part_length(name.c_str());
        if (length == 0 || name.compare(0, length, last_parent) == 0) {
            continue;
        }
        last_parent.assign(name, 0, length);
        warn_of_the_way(name, length, parents, walked ? nullptr : &before, warned);
    }
}

void sort_identities(std::vector<file_identity> &identities) {
    std::sort(identities.begin(), identities.end(), identity_before);
}

bool open_walked_folder(const std::string &root, const std::string &name, walked_folder &in) {
    if (!open_root_of(root, in)) {
        return false;
    }
    std::size_t length = folder_part_length(name.c_str());
    if (in.open && length == in.name.size() && name.compare(0, length, in.name) == 0) {
        return true;
    }
    if (in.open) {
        close_folder(in.folder);
        in.open = false;
    }
    in.name.assign(name, 0, length);
    in.open =
        open_folder_without_links(in.root, in.name.empty() ? "." : in.name.c_str(), in.folder);
    if (!in.open) {
        report_errno(shown_in(root, in.name));
    }
    return in.open;
}

walked_open open_walked_file(const std::string &root, const std::string &name, walked_folder &in,
                             const std::vector<kept_out> &kept,
                             const std::vector<file_identity> &named, byte_source &source) {
    source = {NO_FILE, 0, 0, true, shown_in(root, name)};
    if (!open_walked_folder(root, name, in)) {
        return walked_open::failed;
    }
    const char *entry_name = walked_entry_name(name);
    // Should anything but a regular file stand there now, or a link, which
    // the walk did not meet, the open neither follows the link nor waits on
    // a FIFO, and it or the description fails.
    source.file = open_for_reading_in(in.folder, entry_name);
    if (source.file == NO_FILE && errno == ELOOP) {
        report(source.name, NOT_REGULAR); // a link now stands there: it is not followed
        return walked_open::failed;
    }
    if (source.file == NO_FILE) {
        report_errno(source.name);
        return walked_open::failed;
    }
    file_info info{};
    walked_open outcome = describe_walked_file(source, info)
                              ? kept_or_stored(info, in, entry_name, source.name, kept, named)
                              : walked_open::failed;
    if (outcome != walked_open::to_store) {
        close_file(source.file); // read only: nothing to lose
        source.file = NO_FILE;
    }
    return outcome;
}

const char *walked_entry_name(const std::string &name) {
    std::size_t length = folder_part_length(name.c_str());
    return name.c_str() + (length > 0 ? length + 1 : 0);
}

std::string walked_name_shown(const std::string &root, const std::string &name) {
    return shown_in(root, name);
}

walked_open kept_or_stored(const file_info &info, const walked_folder &in, const char *entry_name,
                           const std::string &shown, const std::vector<kept_out> &kept,
                           const std::vector<file_identity> &named) {
    bool left_out = is_kept_out(info.identity, in.folder, entry_name, shown, kept) ||
                    std::binary_search(named.begin(), named.end(), info.identity, identity_before);
    return left_out ? walked_open::left_out : walked_open::to_store;
}

void close_walked_folder(walked_folder &in) {
    if (in.open) {
        close_folder(in.folder);
        in.open = false;
    }
    if (in.root_open) {
        close_folder(in.root);
        in.root_open = false;
    }
}

void warn_of_unlisted_files(const std::set<std::string> &known, const pattern_list &excluded) {
    unlisted_walk into{known, excluded, 0, {}};
    open_folder here;
    if (!open_folder_at(".", here)) {
        return; // a notice only: what cannot be read is passed over
    }
    walk_unlisted(into, here, "");
    close_folder(here);
    if (into.count == 0) {
        return;
    }
    std::string names;
    for (const std::string &name : into.first) {
        names += (names.empty() ? "" : ", ") + name;
    }
    names += into.count > into.first.size() ? ", ..." : "";
    report(std::to_string(into.count) + (into.count == 1 ? " file" : " files"),
           NOT_IN_THE_ARCHIVE_HERE + names + ADD_THEM_AS_PATHS);
}

void measure_tree(std::vector<tree_file> &files) {
    for (tree_file &file : files) {
        file_info info{};
        file.size = look_up(shown_in(file.root, file.name).c_str(), info) ? info.size : 0;
    }
}

bool is_kept_out(const file_identity &file, const open_folder &folder, const char *entry_name,
                 const std::string &stored_name, const std::vector<kept_out> &kept) {
    const kept_out *found = kept_out_entry(file, kept);
    if (found == nullptr) {
        return false;
    }
    if (!found->what.empty() && !in_its_own_place(*found, folder, entry_name)) {
        report(stored_name, NOT_PACKED + found->what);
    }
    return true;
}

bool collect_tree(const std::vector<std::string> &paths, const pattern_list &excluded,
                  std::vector<tree_file> &files) {
    const std::string here;
    walk into{files, excluded, here};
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
    walk into{files, excluded, root};
    bool walked = walk_folder(into, folder, "");
    close_folder(folder);
    return walked && all_short_enough(files);
}
