// The operations of a mount that takes edits (-w): reads see the edits
// (mount/mount_edits.h keeps them), and every change lands in the hidden
// folder's files, through the descriptors this file opens on them. A handle
// is either a pair's file, read as the read-only mount reads it, or an open
// file of the hidden folder, told apart by one bit.
#include "mount/mount_manifest.h"
#include "mount_fuse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t HIDDEN_FILE = std::uint64_t{1} << 63U;
constexpr std::uint64_t WRITING = std::uint64_t{1} << 62U; // a hidden file opened to be written

mount_edits &edits() {
    return *context().served->edits;
}

const mount_tree &tree() {
    return *context().served->tree;
}

std::uint64_t handle_of(platform_file file, bool writing) {
    return HIDDEN_FILE | (writing ? WRITING : 0) | static_cast<std::uint64_t>(file);
}

platform_file file_of(std::uint64_t handle) {
    return static_cast<platform_file>(handle & ~(HIDDEN_FILE | WRITING));
}

// A descriptor opened on path, or closed (the library gives no path for a
// file whose path it no longer has, nor counts it).
void count_open(const char *path, int change) {
    if (path == nullptr) {
        return;
    }
    std::string at = edited_path(path);
    unsigned &count = edits().open_counts[at];
    count = change > 0 ? count + 1 : (count > 0 ? count - 1 : 0);
    if (count == 0) {
        edits().open_counts.erase(at);
    }
}

// A file renamed: its descriptors go with it, as the library moves them.
void move_open_counts(const std::string &from, const std::string &to) {
    auto found = edits().open_counts.find(from);
    edits().open_counts.erase(to);
    if (found != edits().open_counts.end()) {
        edits().open_counts[to] = found->second;
        edits().open_counts.erase(from);
    }
}

// The tree changed: the hidden folder's manifest says so, so that a mount
// that ends now, however, leaves a whole mod.
void settle_edits() {
    keep_manifest_current(tree(), *context().served->loaded, edits());
}

// The path's bytes change: its hash is taken again when next needed.
void forget_hash_of(const char *path) {
    if (path != nullptr) {
        forget_file_hash(edits(), edited_path(path));
    } else {
        edits().file_hashes.clear(); // a path the library no longer has: all are hashed again
    }
}

// A hidden file's attributes, shown as the mount's file: the owner's, 0644.
void show_as_written(const serving &now, struct stat *attributes) {
    attributes->st_mode = S_IFREG | 0644;
    attributes->st_uid = now.owner;
    attributes->st_gid = now.group;
}

// The attributes of a file open whose path the library no longer has (it
// was removed while open, then its folder), through its handle.
int open_file_attributes(const serving &now, struct stat *attributes, const fuse_file_info *file) {
    if ((file->fh & HIDDEN_FILE) == 0) {
        fill_attributes(now, tree().nodes[file->fh], attributes);
        return 0;
    }
    if (fstat(static_cast<int>(file_of(file->fh)), attributes) != 0) {
        return -errno;
    }
    show_as_written(now, attributes);
    return 0;
}

// The path of the mount an operation on a file names: the library names
// a file by the name it kept it under, which after a failed rename over it
// stands for its path again.
std::string file_path(const char *path) {
    return resolved_path(edits(), edited_path(path));
}

int edited_attributes(const char *path, struct stat *attributes, fuse_file_info *file) {
    const serving &now = context();
    if (path == nullptr) {
        return file != nullptr ? open_file_attributes(now, attributes, file) : -ESTALE;
    }
    edits().last_kept.clear(); // a lookup comes between an unlink and what follows it
    std::string at = file_path(path);
    auto kept = edits().kept.find(at);
    if (kept != edits().kept.end() && !kept->second.written) {
        fill_attributes(now, tree().nodes[kept->second.node], attributes);
        return 0;
    }
    edited_kind kind = kind_of(tree(), edits(), at);
    if (kind == edited_kind::none) {
        return -ENOENT;
    }
    if (kind == edited_kind::written_file) {
        if (lstat(hidden_path(edits(), at).c_str(), attributes) != 0) {
            return -errno;
        }
        show_as_written(now, attributes);
        return 0;
    }
    // A folder made here is shown as the root is: a folder, and nothing more.
    const mount_node &node =
        tree().nodes[kind == edited_kind::made_folder ? 0 : find_node(tree(), at.c_str())];
    fill_attributes(now, node, attributes);
    return 0;
}

// The kernel keeps a folder's listing until an edit in that folder, which
// it makes itself and so knows of.
int open_edited_folder(const char *path, fuse_file_info *file) {
    edited_kind kind = kind_of(tree(), edits(), edited_path(path));
    if (kind == edited_kind::none) {
        return -ENOENT;
    }
    if (kind != edited_kind::pair_folder && kind != edited_kind::made_folder) {
        return -ENOTDIR;
    }
    file->keep_cache = 1;
    file->cache_readdir = 1;
    return 0;
}

// Every name of a folder with its kind, so that find needs no stat to tell
// files from folders.
int list_edited_folder(const char *path, void *listing, fuse_fill_dir_t fill, off_t /*offset*/,
                       fuse_file_info * /*file*/, fuse_readdir_flags /*flags*/) {
    auto plain = static_cast<fuse_fill_dir_flags>(0);
    (void)fill(listing, ".", nullptr, 0, plain); // a full listing is never cut short
    (void)fill(listing, "..", nullptr, 0, plain);
    struct stat kind {};
    for (const edited_name &name : names_in(tree(), edits(), edited_path(path))) {
        bool folder =
            name.kind == edited_kind::pair_folder || name.kind == edited_kind::made_folder;
        kind.st_mode = folder ? S_IFDIR : S_IFREG;
        (void)fill(listing, name.name.c_str(), &kind, 0, plain);
    }
    return 0;
}

int open_edited_file(const char *path, fuse_file_info *file) {
    edits().last_kept.clear();
    std::string at = file_path(path);
    edited_kind kind = kind_of(tree(), edits(), at);
    bool writing = (file->flags & O_ACCMODE) != O_RDONLY || (file->flags & O_TRUNC) != 0;
    // The page cache is kept across opens: every write reaches the file
    // through the kernel, which puts its bytes in the cache as it sends them.
    file->keep_cache = 1;
    if (kind == edited_kind::pair_file && !writing) {
        file->fh = find_node(tree(), at.c_str());
        file->direct_io = is_cut(context(), tree().nodes[file->fh]) ? 1 : 0;
        return 0;
    }
    if (kind == edited_kind::written_file && !writing) {
        platform_file opened = open_for_reading(hidden_path(edits(), at).c_str());
        file->fh = handle_of(opened, false);
        return opened == NO_FILE ? -errno : 0;
    }
    int error = 0;
    bool cut = kind == edited_kind::pair_file &&
               is_cut(context(), tree().nodes[find_node(tree(), at.c_str())]);
    platform_file opened = open_to_edit(tree(), *context().served->loaded, edits(), at,
                                        (file->flags & O_TRUNC) != 0, error);
    file->fh = handle_of(opened, true);
    if (opened != NO_FILE) {
        edits().writing.insert(opened);
    }
    if (opened != NO_FILE && cut) {
        // Its copy holds only the bytes there were, fewer than the size the
        // kernel keeps (an append lands at the end it knows). Read past the
        // page cache, it has no page whose lock a read could hold meanwhile.
        (void)fuse_invalidate_path(fuse_get_context()->fuse, path); // not kept: nothing to drop
    }
    return error;
}

int create_edited(const char *path, fuse_file_info *file) {
    edits().last_kept.clear();
    int error = 0;
    platform_file opened = create_edited(tree(), edits(), edited_path(path), error);
    file->fh = handle_of(opened, true);
    if (opened != NO_FILE) {
        edits().writing.insert(opened);
    }
    return error;
}

int open_edited(const char *path, fuse_file_info *file) {
    int error = open_edited_file(path, file);
    if (error == 0) {
        count_open(path, 1);
    }
    return error;
}

int create_edited_file(const char *path, mode_t /*mode*/, fuse_file_info *file) {
    int error = create_edited(path, file);
    if (error == 0) {
        count_open(path, 1);
    }
    return error;
}

// A reply of the bytes of the hidden file at path, read into memory: its
// descriptor is closed before the library sends them. The library frees it.
int read_hidden_file(const std::string &path, fuse_bufvec **into, size_t size, off_t offset) {
    platform_file opened = open_for_reading(hidden_path(edits(), path).c_str());
    if (opened == NO_FILE) {
        return -errno;
    }
    auto *reply = static_cast<fuse_bufvec *>(std::malloc(sizeof(fuse_bufvec)));
    void *bytes = std::malloc(size > 0 ? size : 1);
    long long got = reply != nullptr && bytes != nullptr
                        ? read_at(opened, bytes, size, static_cast<std::uint64_t>(offset))
                        : -1;
    int error = got < 0 ? (reply != nullptr && bytes != nullptr ? -errno : -ENOMEM) : 0;
    close_file(opened); // only read
    if (error != 0) {
        std::free(reply);
        std::free(bytes);
        return error;
    }
    std::memset(reply, 0, sizeof *reply);
    reply->count = 1;
    reply->buf[0].size = static_cast<size_t>(got);
    reply->buf[0].mem = bytes;
    *into = reply;
    return 0;
}

// A file of the pair is read from the data file, unless it was written
// since this descriptor was opened: then, as every read sees the edits, from
// the hidden folder, by the path the file has now.
int read_edited(const char *path, fuse_bufvec **into, size_t size, off_t offset,
                fuse_file_info *file) {
    if ((file->fh & HIDDEN_FILE) == 0) {
        std::string at = path != nullptr ? file_path(path) : std::string();
        if (path != nullptr && kind_of(tree(), edits(), at) == edited_kind::written_file) {
            return read_hidden_file(at, into, size, offset);
        }
        const serving &now = context();
        return read_pair_file(now, now.served->tree->nodes[file->fh], into, size, offset);
    }
    fuse_bufvec *reply = descriptor_reply(static_cast<int>(file_of(file->fh)), size, offset);
    if (reply == nullptr) {
        return -ENOMEM;
    }
    *into = reply;
    return 0;
}

int write_edited(const char *path, const char *bytes, size_t size, off_t offset,
                 fuse_file_info *file) {
    if ((file->fh & HIDDEN_FILE) == 0) {
        return -EBADF;
    }
    forget_hash_of(path);
    bool written = write_all_at(file_of(file->fh), bytes, size, static_cast<std::uint64_t>(offset));
    return written ? static_cast<int>(size) : -errno;
}

int truncate_edited(const char *path, off_t size, fuse_file_info *file) {
    if (file != nullptr && (file->fh & HIDDEN_FILE) != 0) {
        forget_hash_of(path);
        bool cut = cut_file_to(file_of(file->fh), static_cast<std::uint64_t>(size));
        int error = cut ? 0 : -errno;
        settle_edits();
        return error;
    }
    if (path == nullptr) {
        return -EBADF; // open only for reading, and its path gone
    }
    int error = 0;
    platform_file opened =
        open_to_edit(tree(), *context().served->loaded, edits(), file_path(path), size == 0, error);
    if (opened == NO_FILE) {
        return error;
    }
    bool cut = cut_file_to(opened, static_cast<std::uint64_t>(size));
    error = cut ? 0 : -errno;
    close_file(opened);
    settle_edits();
    return error;
}

int release_edited(const char *path, fuse_file_info *file) {
    count_open(path, -1);
    if ((file->fh & HIDDEN_FILE) != 0) {
        edits().writing.erase(file_of(file->fh));
    }
    if ((file->fh & HIDDEN_FILE) != 0 && !close_written_file(file_of(file->fh))) {
        return -errno; // a write that failed late is told at the close
    }
    return 0;
}

int flush_edited(const char * /*path*/, int /*data_only*/, fuse_file_info *file) {
    if ((file->fh & HIDDEN_FILE) != 0 && !flush_file(file_of(file->fh))) {
        return -errno;
    }
    settle_edits();
    return 0;
}

// Each close of a descriptor that wrote: the manifest takes the file's bytes
// as they are now, before the close returns (the release comes later, on
// its own), so that what a program closed is in the mod.
int close_edited(const char * /*path*/, fuse_file_info *file) {
    if ((file->fh & WRITING) != 0) {
        settle_edits();
    }
    return 0;
}

int unlink_edited(const char *path) {
    edits().last_kept.clear();
    int error = remove_edited(tree(), *context().served->loaded, edits(), edited_path(path));
    if (error == 0) {
        settle_edits();
    }
    return error;
}

int mkdir_edited(const char *path, mode_t /*mode*/) {
    edits().last_kept.clear();
    return make_edited_folder(tree(), edits(), edited_path(path));
}

int rmdir_edited(const char *path) {
    edits().last_kept.clear();
    return remove_edited_folder(tree(), edits(), edited_path(path));
}

// Whether name is one the library gives a file removed (or renamed over)
// while open, which it keeps until the last descriptor closes:
// ".fuse_hidden" and 16 hexadecimal digits.
bool kept_while_open(const std::string &path) {
    static constexpr char PREFIX[] = ".fuse_hidden";
    constexpr std::size_t DIGITS = 16;
    std::string name = path.substr(path.rfind('/') + 1);
    return name.size() == sizeof PREFIX - 1 + DIGITS && name.rfind(PREFIX, 0) == 0 &&
           name.find_first_not_of("0123456789abcdef", sizeof PREFIX - 1) == std::string::npos;
}

int rename_edited_path(const char *from, const char *to, unsigned flags) {
    if (flags != 0) {
        return -EINVAL; // no exchange, and no refusal to replace: as a plain rename
    }
    std::string source = edited_path(from);
    std::string target = edited_path(to);
    // A file removed while open: gone from the folder, as on a disk, while
    // its descriptors read on. A file not open that is renamed so is only
    // renamed: the library keeps aside only an open one.
    if (kept_while_open(target) && kind_of(tree(), edits(), target) == edited_kind::none &&
        edits().open_counts.count(source) != 0) {
        int removed =
            remove_keeping_open(tree(), *context().served->loaded, edits(), source, target);
        if (removed == 0) {
            move_open_counts(source, target);
            settle_edits();
        }
        return removed;
    }
    int renamed = rename_edited(tree(), *context().served->loaded, edits(), source, target);
    if (renamed != 0) {
        undo_keeping_open(edits(), target); // the file it was to replace, if it was open
    } else {
        move_open_counts(source, target);
        settle_edits();
    }
    edits().last_kept.clear();
    return renamed;
}

// Times, modes and owners are taken and not kept: the archive holds none.
int accept_times(const char * /*path*/, const timespec * /*times*/, fuse_file_info * /*file*/) {
    return 0;
}

int accept_mode(const char * /*path*/, mode_t /*mode*/, fuse_file_info * /*file*/) {
    return 0;
}

int accept_owner(const char * /*path*/, uid_t /*owner*/, gid_t /*group*/,
                 fuse_file_info * /*file*/) {
    return 0;
}

} // namespace

fuse_operations edit_operations() {
    fuse_operations operations{};
    operations.getattr = edited_attributes;
    operations.opendir = open_edited_folder;
    operations.readdir = list_edited_folder;
    operations.open = open_edited;
    operations.create = create_edited_file;
    operations.read_buf = read_edited;
    operations.write = write_edited;
    operations.truncate = truncate_edited;
    operations.release = release_edited;
    operations.fsync = flush_edited;
    operations.flush = close_edited;
    operations.unlink = unlink_edited;
    operations.mkdir = mkdir_edited;
    operations.rmdir = rmdir_edited;
    operations.rename = rename_edited_path;
    operations.utimens = accept_times;
    operations.chmod = accept_mode;
    operations.chown = accept_owner;
    return operations;
}
