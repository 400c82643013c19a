#include "pack_tree.h"

#include "pack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t LONGEST_STORED_NAME = 255;

struct walk {
    const std::vector<kept_out> &skip;
    std::vector<tree_file> &files;
};

std::string joined(const std::string &folder, const char *name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

// A PATH operand as it is stored; false after reporting one that cannot be.
bool stored_name(const std::string &path, std::string &stored) {
    if (path.empty()) {
        report("''", std::strerror(ENOENT));
        return false;
    }
    if (path[0] == '/') {
        report(path, ABSOLUTE_PATH);
        return false;
    }
    stored.clear();
    int depth = 0;
    bool dot_dot = false;
    bool leaves = false;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = std::min(path.find('/', from), path.size());
        std::string component = path.substr(from, end - from);
        if (component == "..") {
            dot_dot = true;
            leaves = leaves || --depth < 0;
        } else if (!component.empty() && component != ".") {
            ++depth;
            stored = joined(stored, component.c_str());
        }
        from = end + 1;
    }
    if (dot_dot) {
        report(path, leaves ? LEAVES_FOLDER : HAS_DOT_DOT);
        return false;
    }
    return true;
}

// Whether the walk meets a kept out file under its own name in its own folder.
bool in_its_own_place(const kept_out &kept, int folder, const char *entry_name) {
    struct stat status {};
    return kept.name == entry_name && fstat(folder, &status) == 0 &&
           same_file(kept.folder, {status.st_dev, status.st_ino});
}

// Takes the file that entry_name in folder names and name stores, unless it is
// kept out, which is said when it is met by another name than its own.
void add_file(walk &into, const std::string &name, const struct stat &status, int folder,
              const char *entry_name) {
    file_identity identity{status.st_dev, status.st_ino};
    const kept_out *kept = kept_out_entry(identity, into.skip);
    if (kept == nullptr) {
        into.files.push_back({name, identity, static_cast<std::uint64_t>(status.st_size)});
        return;
    }
    if (!kept->what.empty() && !in_its_own_place(*kept, folder, entry_name)) {
        report(name, NOT_PACKED + kept->what);
    }
}

bool walk_folder(walk &into, int folder, const std::string &name);

// A folder whose name passes what a stored name may hold can hold nothing that
// could be stored, so it is not walked: an empty one is skipped like any empty
// folder, anything else is refused. A tree far deeper than names reach thus
// stops at its too long name, long before descriptors run out. Closes folder.
bool walk_too_deep(int folder, const std::string &name) {
    DIR *listing = fdopendir(folder);
    if (listing == nullptr) {
        report_errno(name);
        (void)close(folder); // read only: nothing to lose
        return false;
    }
    bool empty = true;
    errno = 0;
    for (const dirent *entry = readdir(listing); entry != nullptr && empty;
         entry = readdir(listing)) {
        empty = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
    }
    int error = errno;
    (void)closedir(listing); // read only: nothing to lose
    if (error != 0 && empty) {
        errno = error;
        report_errno(name);
        return false;
    }
    if (!empty) {
        report(name, NAME_TOO_LONG_TO_STORE);
    }
    return empty;
}

// Reads one folder's entries, takes its files and walks its subfolders.
bool walk_entries(walk &into, DIR *listing, const std::string &name) {
    std::vector<std::string> subfolders;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        std::string path = joined(name, entry->d_name);
        struct stat status {};
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            report_errno(path);
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            add_file(into, path, status, dirfd(listing), entry->d_name);
        } else if (S_ISDIR(status.st_mode)) {
            subfolders.push_back(entry->d_name);
        } else {
            report(path, NOT_REGULAR);
            return false;
        }
    }
    if (errno != 0) {
        report_errno(name.empty() ? "." : name);
        return false;
    }
    // In byte order, so that what stops the walk is the same on every run.
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string &subfolder : subfolders) {
        std::string path = joined(name, subfolder.c_str());
        int inner = openat(dirfd(listing), subfolder.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            report_errno(path);
            return false;
        }
        bool walked = path.size() > LONGEST_STORED_NAME ? walk_too_deep(inner, path)
                                                        : walk_folder(into, inner, path);
        if (!walked) {
            return false;
        }
    }
    return true;
}

// Walks the folder open as folder, whose stored name is name; closes folder.
bool walk_folder(walk &into, int folder, const std::string &name) {
    DIR *listing = fdopendir(folder);
    if (listing == nullptr) {
        report_errno(name.empty() ? "." : name);
        (void)close(folder); // read only: nothing to lose
        return false;
    }
    bool walked = walk_entries(into, listing, name);
    (void)closedir(listing); // read only: nothing to lose
    return walked;
}

// Reports what stops a folder on the way to a PATH's last component: a
// symbolic link is refused like any link the walk meets, whatever it leads to.
void report_way_blocked(int folder, const std::string &component, const std::string &way,
                        const std::string &path) {
    int error = errno;
    struct stat status {};
    if (fstatat(folder, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        report(way, NOT_REGULAR);
        return;
    }
    errno = error;
    report_errno(path);
}

// Opens, one component at a time from the current folder and never through a
// symbolic link, the folder that holds the last component of stored, which
// last gets; stored has no empty, "." or ".." components. Returns the
// folder's descriptor, or -1 after reporting.
int open_way(const std::string &path, const std::string &stored, std::string &last) {
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        report_errno(".");
        return -1;
    }
    std::size_t from = 0;
    for (std::size_t slash = stored.find('/'); slash != std::string::npos;
         slash = stored.find('/', from)) {
        std::string component = stored.substr(from, slash - from);
        int inner =
            openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            report_way_blocked(folder, component, stored.substr(0, slash), path);
        }
        (void)close(folder); // read only: nothing to lose
        if (inner < 0) {
            return -1;
        }
        folder = inner;
        from = slash + 1;
    }
    last = stored.substr(from);
    return folder;
}

bool collect_path(walk &into, const std::string &path) {
    std::string stored;
    if (!stored_name(path, stored)) {
        return false;
    }
    if (stored.empty()) {
        int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            report_errno(path);
            return false;
        }
        return walk_folder(into, folder, stored);
    }
    std::string last;
    int way = open_way(path, stored, last);
    if (way < 0) {
        return false;
    }
    struct stat status {};
    bool collected = false;
    if (fstatat(way, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        report_errno(path);
    } else if (S_ISREG(status.st_mode)) {
        add_file(into, stored, status, way, last.c_str());
        collected = true;
    } else if (!S_ISDIR(status.st_mode)) {
        report(path, NOT_REGULAR);
    } else {
        int folder = openat(way, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            report_errno(path);
        } else {
            collected = walk_folder(into, folder, stored);
        }
    }
    (void)close(way); // read only: nothing to lose
    return collected;
}

// The archive's order: compares name by name, and where the two part, a file
// (a last component) comes before a folder; otherwise byte order decides.
bool in_tree_order(const tree_file &left, const tree_file &right) {
    const std::string &a = left.name;
    const std::string &b = right.name;
    std::size_t from = 0;
    for (;;) {
        std::size_t a_end = std::min(a.find('/', from), a.size());
        std::size_t b_end = std::min(b.find('/', from), b.size());
        bool a_file = a_end == a.size();
        bool b_file = b_end == b.size();
        int order = a.compare(from, a_end - from, b, from, b_end - from);
        if (order != 0 || a_file || b_file) {
            if (a_file != b_file) {
                return a_file;
            }
            return order < 0;
        }
        from = a_end + 1;
    }
}

bool same_name(const tree_file &left, const tree_file &right) {
    return left.name == right.name;
}

void add_parent(std::set<std::string> &parents, const std::string &name) {
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        parents.insert(name.substr(0, slash));
    }
}

// Folders that hold no file of their own cannot be recreated by archive_unpack,
// which makes only the immediate parent of each entry. The files stored
// already (the original's, for an update) count as files of their folders.
void warn_of_bare_folders(const std::vector<tree_file> &files,
                          const std::vector<std::string> &stored_already) {
    std::set<std::string> parents;
    for (const tree_file &file : files) {
        add_parent(parents, file.name);
    }
    for (const std::string &name : stored_already) {
        add_parent(parents, name);
    }
    std::set<std::string> warned;
    for (const tree_file &file : files) {
        for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
             slash = file.name.find('/', slash + 1)) {
            std::string folder = file.name.substr(0, slash);
            if (parents.count(folder) == 0 && warned.insert(folder).second) {
                report(folder, NO_FILE_OF_ITS_OWN);
            }
        }
    }
}

} // namespace

bool same_file(const file_identity &one, const file_identity &other) {
    return one.device == other.device && one.inode == other.inode;
}

const kept_out *kept_out_entry(const file_identity &file, const std::vector<kept_out> &kept) {
    auto found = std::find_if(kept.begin(), kept.end(), [&file](const kept_out &entry) {
        return same_file(entry.file, file);
    });
    return found != kept.end() ? &*found : nullptr;
}

std::string stored_form(const std::string &name) {
    std::string stored;
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t end = std::min(name.find('/', from), name.size());
        std::string component = name.substr(from, end - from);
        if (!component.empty() && component != ".") {
            stored = joined(stored, component.c_str());
        }
        from = end + 1;
    }
    return stored;
}

bool collect_tree(const std::vector<std::string> &paths, const std::vector<kept_out> &skip,
                  const std::vector<std::string> &stored_already, std::vector<tree_file> &files) {
    walk into{skip, files};
    bool collected = std::all_of(paths.begin(), paths.end(), [&into](const std::string &path) {
        return collect_path(into, path);
    });
    if (!collected) {
        return false;
    }
    std::sort(files.begin(), files.end(), in_tree_order);
    files.erase(std::unique(files.begin(), files.end(), same_name), files.end());
    auto too_long = std::find_if(files.begin(), files.end(), [](const tree_file &file) {
        return file.name.size() > LONGEST_STORED_NAME;
    });
    if (too_long != files.end()) {
        report(too_long->name, NAME_TOO_LONG_TO_STORE);
        return false;
    }
    warn_of_bare_folders(files, stored_already);
    return true;
}
