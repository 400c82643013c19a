/*
 * Opens files for reading and hands them out only after the open descriptor, not the name, has
 * shown that they are regular. measure_tree notes size and identity, and hash_tree_file later
 * refuses a file that no longer has both. open_walked_file keeps the root and the folder open in
 * the caller's walked_folder from one file to the next, so close_walked_folder has to follow the
 * last one. The list of named identities must go through sort_identities first, because it is
 * looked up by binary search.
 */
#include "pack_files.h"

#include "core/path_names.h"
#include "core/report.h"
#include "pack_bytes.h"
#include "pack_messages.h"

#include <algorithm>
#include <cerrno>

namespace {

// Whether a kept out file is met under its own name in its own folder.
bool in_its_own_place(const never_packed_file &never_packed, const open_folder &folder,
                      const char *name) {
    file_identity identity{};
    // The folder is compared by identity, so another spelling of its path still matches. If its
    // identity cannot be had, the answer is false and is_never_packed says its warning.
    return never_packed.name == name && folder_identity(folder, identity) &&
           same_file(never_packed.folder, identity);
}

// The folder a walk began in, opened once for all the files it found;
// false after reporting.
bool open_root_of(const std::string &root, walked_folder &in) {
    // Roots are compared as given, so "." and "" count as two roots and make it open again.
    if (in.root_open && in.root_name == root) {
        return true;
    }
    // Closes the folder inside the old root as well, which would otherwise pass for one of the
    // same name in the new root.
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
    // The size comes from the open descriptor, so it belongs to the very file that will be read,
    // whatever the walk saw earlier.
    source.size = info.size;
    return true;
}

// Orders by device, then inode: device 1, inode 9 comes before device 2, inode 3. The sort and the
// binary search must use this same order, or the search misses entries.
bool identity_before(const file_identity &left, const file_identity &right) {
    return left.device != right.device ? left.device < right.device : left.inode < right.inode;
}

} // namespace

platform_file open_regular_file(const std::string &name, file_identity &identity,
                                std::uint64_t &size) {
    platform_file file = open_for_reading_now(name.c_str());
    if (file == NO_FILE) {
        report_errno(name);
        return NO_FILE;
    }
    file_info info{};
    bool regular = false;
    if (!describe_file(file, info)) {
        report_errno(name);
    } else if (info.kind == file_kind::folder) {
        // A folder gets the system's own text for EISDIR; other kinds, such as a FIFO, get
        // NOT_REGULAR.
        report(name, error_text(EISDIR));
    } else if (info.kind != file_kind::regular) {
        report(name, NOT_REGULAR);
    } else {
        regular = true;
    }
    if (!regular) {
        close_file(file); // read only: nothing to lose
        return NO_FILE;
    }
    // identity and size are written only on success; after NO_FILE they hold what the caller had
    // in them.
    identity = info.identity;
    size = info.size;
    return file;
}

bool measure_tree(std::vector<tree_file> &files) {
    open_folder base;
    std::string base_root;
    bool measured = true;
    for (auto file = files.begin(); measured && file != files.end(); ++file) {
        // The root is opened again only when it differs from that of the file before. Files with
        // roots a, a, b open two folders, but a, b, a opens three, so files of one root should
        // stand together.
        if (!is_open(base) || base_root != file->root) {
            close_folder(base);
            base_root = file->root;
            if (!open_tree_root(base_root, base)) {
                return false;
            }
        }
        file_info info{};
        // The first file that cannot be looked up ends the loop; those after it keep the size and
        // identity they had.
        measured = look_up_without_links(base, file->name.c_str(), info);
        if (!measured) {
            report_unreached(base, base_root, file->name);
        }
        file->size = info.size;
        file->identity = info.identity;
    }
    close_folder(base);
    return measured;
}

bool open_tree_root(const std::string &root, open_folder &folder) {
    if (!open_folder_at(root.empty() ? "." : root.c_str(), folder)) {
        report_errno(root.empty() ? "." : root);
        return false;
    }
    return true;
}

void report_unreached(const open_folder &base, const std::string &root, const std::string &name) {
    // errno must still be that of the failed open or lookup when this is called, so callers may do
    // nothing in between that could change it.
    int error = errno;
    if (error != ELOOP) {
        report_errno(walked_name_shown(root, name));
        return;
    }
    // The first component that is a link now is named; the file itself
    // where none is (the link has gone again).
    std::size_t end = 0;
    // For a/b/c.wav end becomes 1, 3 and 9, so a, a/b and the whole name are looked at in turn.
    // The search starts one past the last slash to move on, and a find that fails is cut to the
    // name's size, which ends the loop.
    do {
        end = std::min(name.find('/', end + 1), name.size());
        file_info info{};
        if (look_up_in(base, name.substr(0, end).c_str(), false, info) &&
            info.kind == file_kind::link) {
            break;
        }
    } while (end < name.size());
    report(walked_name_shown(root, name.substr(0, end)), NOT_REGULAR);
}

platform_file open_tree_file(const open_folder &base, const std::string &root,
                             const std::string &name, file_info &info) {
    platform_file file = open_for_reading_without_links(base, name.c_str());
    if (file == NO_FILE) {
        report_unreached(base, root, name);
        return NO_FILE;
    }
    std::string shown = walked_name_shown(root, name);
    bool regular = false;
    if (!describe_file(file, info)) {
        report_errno(shown);
    } else if (info.kind != file_kind::regular) {
        report(shown, NOT_REGULAR);
    } else {
        regular = true;
    }
    if (!regular) {
        close_file(file); // read only: nothing to lose
        return NO_FILE;
    }
    return file;
}

bool is_file_looked_at(const file_info &now, const file_identity &identity, std::uint64_t size,
                       const std::string &shown) {
    // Identity is checked before size, so another file under the same name is called replaced even
    // when its size differs too.
    if (!same_file(now.identity, identity)) {
        report(shown, REPLACED_WHILE_READ);
        return false;
    }
    if (now.size != size) {
        report(shown, CHANGED_WHILE_READ);
        return false;
    }
    return true;
}

bool hash_tree_file(const std::string &root, const std::string &name, const file_identity &identity,
                    std::uint64_t size, std::uint64_t &hash) {
    open_folder base;
    if (!open_tree_root(root, base)) {
        return false;
    }
    file_info info{};
    byte_source source = file_bytes(NO_FILE, 0, walked_name_shown(root, name));
    source.file = open_tree_file(base, root, name, info);
    // The folder is needed only to reach the file; the open file stays readable after this.
    close_folder(base);
    if (source.file == NO_FILE) {
        return false;
    }
    source.size = info.size;
    // The hash is taken only when the file is the one looked at. Should it shrink after that
    // check, hash_of_source finds it short and reports it.
    bool hashed = is_file_looked_at(info, identity, size, source.name) &&
                  hash_of_source(source, source.size, hash);
    close_file(source.file); // read only: nothing to lose
    return hashed;
}

void sort_identities(std::vector<file_identity> &identities) {
    std::sort(identities.begin(), identities.end(), identity_before);
}

bool open_walked_folder(const std::string &root, const std::string &name, walked_folder &in) {
    // Must come before the comparison of folder names: a change of root clears in.open, so sfx of
    // one root is not taken for sfx of another.
    if (!open_root_of(root, in)) {
        return false;
    }
    std::size_t length = folder_part_length(name.c_str());
    // sfx/a.wav and sfx/b.wav share the folder part sfx, so the second reuses the open folder. A
    // folder that failed to open is tried again, because in.open is false then.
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
        report_unreached(in.root, root, in.name);
    }
    return in.open;
}

walked_open open_walked_file(const std::string &root, const std::string &name, walked_folder &in,
                             const std::vector<never_packed_file> &never_packed,
                             const std::vector<file_identity> &named, byte_source &source) {
    // source starts without a file, so each early return below leaves it holding NO_FILE.
    source = file_bytes(NO_FILE, 0, walked_name_shown(root, name));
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
    walked_open outcome =
        describe_walked_file(source, info)
            ? kept_or_stored(info, in, entry_name, source.name, never_packed, named)
            : walked_open::failed;
    // Only to_store leaves the file open, and the caller then has to close it; for left_out and
    // failed, source.file is NO_FILE.
    if (outcome != walked_open::to_store) {
        close_file(source.file); // read only: nothing to lose
        source.file = NO_FILE;
    }
    return outcome;
}

// For sfx/a.wav the folder part is 3 long and the slash is skipped, which gives a.wav; a name
// without a folder is returned whole. The pointer leads into name and lasts only as long as that
// string stays unchanged.
const char *walked_entry_name(const std::string &name) {
    std::size_t length = folder_part_length(name.c_str());
    return name.c_str() + (length > 0 ? length + 1 : 0);
}

walked_open kept_or_stored(const file_info &info, const walked_folder &in, const char *entry_name,
                           const std::string &shown,
                           const std::vector<never_packed_file> &never_packed,
                           const std::vector<file_identity> &named) {
    // The never packed files are asked first, as that check may print a warning; a file found only
    // in named is left out without a word.
    bool left_out = is_never_packed(info.identity, in.folder, entry_name, shown, never_packed) ||
                    std::binary_search(named.begin(), named.end(), info.identity, identity_before);
    return left_out ? walked_open::left_out : walked_open::to_store;
}

// Each flag is cleared with its folder, so a second call does nothing, and the names left behind
// are not trusted without their flags.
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

bool is_never_packed(const file_identity &file, const open_folder &folder, const char *entry_name,
                     const std::string &stored_name,
                     const std::vector<never_packed_file> &never_packed) {
    const never_packed_file *found = never_packed_entry(file, never_packed);
    if (found == nullptr) {
        return false;
    }
    // An empty what keeps the match silent, and so does the file's own name in its own folder. A
    // hard link to it elsewhere has the same identity and is reported, since its user may expect
    // it to be packed.
    if (!found->what.empty() && !in_its_own_place(*found, folder, entry_name)) {
        report(stored_name, NOT_PACKED + found->what);
    }
    return true;
}

bool hash_file(const std::string &path, std::uint64_t &hash) {
    file_identity identity{};
    byte_source source = file_bytes(NO_FILE, 0, path);
    // The size hashed is the one found at the opening, so bytes appended later are not included,
    // while a file that shrinks fails.
    source.file = open_regular_file(path, identity, source.size);
    if (source.file == NO_FILE) {
        return false;
    }
    bool hashed = hash_of_source(source, source.size, hash);
    close_file(source.file); // read only: nothing to lose
    return hashed;
}
