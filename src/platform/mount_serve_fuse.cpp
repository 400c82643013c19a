// The mount through libfuse3's path interface. The pair never changes while
// it is mounted, so the kernel may keep names, attributes and pages as long
// as it likes; a read is answered with the data file's own descriptor, which
// the library splices into the reply without a copy through a buffer of ours.
#include "mount_fuse.h"

#include "core/report.h"
#include "mount/mount_messages.h"
#include "mount/mount_unmount.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double FOREVER_SECONDS = 86400.0 * 365;
constexpr unsigned LARGEST_REQUEST = 1U << 20U;
constexpr off_t BLOCK_SIZE = 512; // what st_blocks counts in

// The later of the two files' modification times.
timespec pair_modified(const mount_served &served) {
    struct stat data {};
    struct stat index {};
    timespec later{};
    if (fstat(static_cast<int>(served.data), &data) == 0) {
        later = data.st_mtim;
    }
    if (served.index != NO_FILE && fstat(static_cast<int>(served.index), &index) == 0 &&
        (index.st_mtim.tv_sec > later.tv_sec ||
         (index.st_mtim.tv_sec == later.tv_sec && index.st_mtim.tv_nsec > later.tv_nsec))) {
        later = index.st_mtim;
    }
    return later;
}

// A read-only mount lets the kernel keep everything. One that takes edits
// lets it keep names, attributes and pages as long too: every edit comes
// through the kernel, which changes what it keeps as it sends the edit (a
// write puts its bytes in the page cache and drops the size and times, an
// entry made or removed drops its folder's listing). Only names not found
// are asked again, as the library makes names of its own (the
// .fuse_hidden ones of files removed while open) behind the kernel.
void *init_mount(fuse_conn_info *connection, fuse_config *config) {
    bool writable = context().served->edits != nullptr;
    config->kernel_cache = writable ? 0 : 1;
    config->entry_timeout = FOREVER_SECONDS;
    config->attr_timeout = FOREVER_SECONDS;
    config->negative_timeout = writable ? 0.0 : FOREVER_SECONDS;
    connection->max_readahead = UINT_MAX;    // the kernel caps it at what it allows
    connection->max_write = LARGEST_REQUEST; // also sets how much a read may ask for
    // Listings without attributes: the kernel keeps each listing whole
    // (cache_readdir), and measured, a find over the mount took 0.12-0.26 s
    // against 0.31-0.37 s with each name's attributes in the listing.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS);
    if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
        connection->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
    }
    return fuse_get_context()->private_data;
}

} // namespace

void fill_attributes(const serving &now, const mount_node &node, struct stat *attributes) {
    bool writable = now.served->edits != nullptr;
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_mode =
        is_folder(node) ? S_IFDIR | (writable ? 0755 : 0555) : S_IFREG | (writable ? 0644 : 0444);
    attributes->st_nlink = is_folder(node) ? 2 : 1;
    attributes->st_size = is_folder(node) ? 0 : static_cast<off_t>(record_of(now, node).size);
    // Every byte is there: a copy that skips what it takes for holes (tar
    // -S, cp --sparse) reads them all.
    attributes->st_blocks = (attributes->st_size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    attributes->st_uid = now.owner;
    attributes->st_gid = now.group;
    attributes->st_mtim = attributes->st_ctim = attributes->st_atim = now.modified;
}

bool is_cut(const serving &now, const mount_node &node) {
    const index_record &record = record_of(now, node);
    return std::uint64_t{record.start} + record.size > now.served->data_size;
}

// The entry's bytes from offset, as far as the data file holds them: once
// its range runs past the data's end, a read there fails with EIO rather
// than give bytes that are not in the archive.
int read_pair_file(const serving &now, const mount_node &node, fuse_bufvec **into, size_t size,
                   off_t offset) {
    const index_record &record = record_of(now, node);
    auto from = static_cast<std::uint64_t>(offset);
    std::uint64_t wanted = from >= record.size ? 0 : record.size - from;
    wanted = wanted < size ? wanted : size;
    std::uint64_t at = std::uint64_t{record.start} + from;
    std::uint64_t there = at >= now.served->data_size ? 0 : now.served->data_size - at;
    std::uint64_t count = wanted < there ? wanted : there;
    if (wanted > 0 && count == 0) {
        return -EIO;
    }
    fuse_bufvec *reply =
        descriptor_reply(static_cast<int>(now.served->data), count, static_cast<off_t>(at));
    if (reply == nullptr) {
        return -ENOMEM;
    }
    *into = reply;
    return 0;
}

int pair_file_system(const char * /*path*/, struct statvfs *figures) {
    return fstatvfs(static_cast<int>(context().served->data), figures) == 0 ? 0 : -errno;
}

fuse_bufvec *descriptor_reply(int fd, size_t size, off_t pos) {
    auto *reply = static_cast<fuse_bufvec *>(std::malloc(sizeof(fuse_bufvec)));
    if (reply == nullptr) {
        return nullptr;
    }
    std::memset(reply, 0, sizeof *reply);
    reply->count = 1;
    reply->buf[0].size = size;
    reply->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    reply->buf[0].fd = fd;
    reply->buf[0].pos = pos;
    return reply;
}

namespace {

int attributes_of(const char *path, struct stat *attributes, fuse_file_info * /*file*/) {
    const serving &now = context();
    std::uint32_t at = find_node(*now.served->tree, path);
    if (at == NO_NODE) {
        return -ENOENT;
    }
    fill_attributes(now, now.served->tree->nodes[at], attributes);
    return 0;
}

// A folder's listing is kept by the kernel too: the pair does not change.
int open_folder(const char *path, fuse_file_info *file) {
    const mount_tree &tree = *context().served->tree;
    std::uint32_t at = find_node(tree, path);
    if (at == NO_NODE) {
        return -ENOENT;
    }
    if (!is_folder(tree.nodes[at])) {
        return -ENOTDIR;
    }
    file->keep_cache = 1;
    file->cache_readdir = 1;
    return 0;
}

// Every name of a folder with its kind, so that find needs no stat to tell
// files from folders.
int list_folder(const char *path, void *listing, fuse_fill_dir_t fill, off_t /*offset*/,
                fuse_file_info * /*file*/, fuse_readdir_flags /*flags*/) {
    const serving &now = context();
    const mount_tree &tree = *now.served->tree;
    std::uint32_t at = find_node(tree, path);
    if (at == NO_NODE) {
        return -ENOENT;
    }
    if (!is_folder(tree.nodes[at])) {
        return -ENOTDIR;
    }
    struct stat attributes {};
    fill_attributes(now, tree.nodes[at], &attributes);
    auto plain = static_cast<fuse_fill_dir_flags>(0);
    (void)fill(listing, ".", &attributes, 0, plain); // a full listing is never cut short
    (void)fill(listing, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (std::uint32_t child = tree.nodes[at].first_child; child != NO_NODE;
         child = tree.nodes[child].next_sibling) {
        fill_attributes(now, tree.nodes[child], &attributes);
        (void)fill(listing, name_of_node(tree, tree.nodes[child]), &attributes, 0, plain);
    }
    return 0;
}

int open_entry(const char *path, fuse_file_info *file) {
    const mount_tree &tree = *context().served->tree;
    std::uint32_t at = find_node(tree, path);
    if (at == NO_NODE) {
        return -ENOENT;
    }
    if (is_folder(tree.nodes[at])) {
        return -EISDIR;
    }
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    file->fh = at;
    // An entry cut short by the data's end is read past the page cache, so
    // that the read at the cut fails with EIO rather than end the file there.
    bool cut = is_cut(context(), tree.nodes[at]);
    file->direct_io = cut ? 1 : 0;
    file->keep_cache = cut ? 0 : 1;
    return 0;
}

int read_entry(const char * /*path*/, fuse_bufvec **into, size_t size, off_t offset,
               fuse_file_info *file) {
    const serving &now = context();
    return read_pair_file(now, now.served->tree->nodes[file->fh], into, size, offset);
}

// The control file (MOUNT_CONTROL_NAME at the root), which no pair shows:
// its handle is no node's and no hidden file's.
constexpr std::uint64_t CONTROL_HANDLE = ~std::uint64_t{0} >> 2U; // no bit the edits take

bool is_control(const char *path) {
    return path != nullptr && path[0] == '/' && std::strcmp(path + 1, MOUNT_CONTROL_NAME) == 0;
}

std::string control_now() {
    const mount_served &served = *context().served;
    return served.control != nullptr ? control_text(*served.control) : std::string();
}

int control_or_attributes(const char *path, struct stat *attributes, fuse_file_info *file) {
    const serving &now = context();
    if (!is_control(path) || now.served->control == nullptr) {
        return now.inner.getattr(path, attributes, file);
    }
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_mode = S_IFREG | 0600; // a write is refused here, as for the pair's names
    attributes->st_nlink = 1;
    attributes->st_size = static_cast<off_t>(control_now().size());
    attributes->st_uid = now.owner;
    attributes->st_gid = now.group;
    attributes->st_mtim = attributes->st_ctim = attributes->st_atim = now.modified;
    return 0;
}

// Opened, the control file marks the mount as one whose unmount is waited
// for: archive_mount -u opens it, and nothing else knows its name.
int control_or_open(const char *path, fuse_file_info *file) {
    const serving &now = context();
    if (!is_control(path) || now.served->control == nullptr) {
        return now.inner.open(path, file);
    }
    if ((file->flags & O_ACCMODE) != O_RDONLY || (file->flags & O_TRUNC) != 0) {
        return -EPERM;
    }
    now.served->control->asked = true;
    file->fh = CONTROL_HANDLE;
    file->direct_io = 1;
    return 0;
}

int control_or_read(const char *path, fuse_bufvec **into, size_t size, off_t offset,
                    fuse_file_info *file) {
    const serving &now = context();
    if (file->fh != CONTROL_HANDLE) {
        return now.inner.read_buf(path, into, size, offset, file);
    }
    std::string text = control_now();
    auto from = static_cast<std::size_t>(offset) < text.size() ? static_cast<std::size_t>(offset)
                                                               : text.size();
    std::size_t count = text.size() - from < size ? text.size() - from : size;
    auto *reply = static_cast<fuse_bufvec *>(std::malloc(sizeof(fuse_bufvec)));
    void *bytes = std::malloc(count > 0 ? count : 1);
    if (reply == nullptr || bytes == nullptr) {
        std::free(reply);
        std::free(bytes);
        return -ENOMEM;
    }
    text.copy(static_cast<char *>(bytes), count, from);
    std::memset(reply, 0, sizeof *reply);
    reply->count = 1;
    reply->buf[0].size = count;
    reply->buf[0].mem = bytes;
    *into = reply;
    return 0;
}

fuse_operations mount_operations() {
    fuse_operations operations{};
    operations.init = init_mount;
    operations.getattr = attributes_of;
    operations.opendir = open_folder;
    operations.readdir = list_folder;
    operations.open = open_entry;
    operations.read_buf = read_entry;
    return operations;
}

// Mounts, becomes the serving process (unless in the foreground) and serves
// until unmounted; a signal (Ctrl-C) unmounts.
int run_session(fuse *session, const char *mountpoint, bool foreground) {
    if (fuse_mount(session, mountpoint) != 0) {
        report(mountpoint, MOUNT_FAILED);
        return 1;
    }
    // The serving process keeps the current folder, where relative paths
    // lead, and standard error, where what its commit says goes: the
    // library's daemon goes to "/" and leaves its standard streams to
    // /dev/null.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int errors = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int status = 1;
    bool serving_now = fuse_daemonize(foreground ? 1 : 0) == 0;
    if (here >= 0) {
        (void)fchdir(here); // failing, paths from the root are still right
        (void)close(here);  // only a place to go back to
    }
    if (errors >= 0) {
        (void)dup2(errors, 2); // failing, the messages go unseen, as the library left them
        (void)close(errors);   // dup2 made 2 its copy
    }
    if (serving_now && fuse_set_signal_handlers(fuse_get_session(session)) == 0) {
        // The loop ends with the signal that ended it: an unmount asked for.
        int ended = fuse_loop(session);
        status = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP ? 0 : 1;
        fuse_remove_signal_handlers(fuse_get_session(session));
        // The library put SIGPIPE back to its default, which ends the process
        // at the commit's first line to a standard error nobody reads any
        // more (a background mount's pipe): the edits then never went in.
        prepare_process();
    }
    fuse_unmount(session);
    return status;
}

} // namespace

void keep_new_files_private() {
    (void)umask(077); // it always succeeds, and gives the mask it replaces
}

bool make_private_folder(const char *name) {
    if (mkdir(name, 0700) != 0) {
        return false;
    }
    // Most folders have no default ACL (ENODATA), or the file system takes
    // none (ENOTSUP): then there is nothing to take away.
    if (removexattr(name, "system.posix_acl_default") != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        int error = errno;
        (void)rmdir(name); // just made, and empty
        errno = error;
        return false;
    }
    return true;
}

int serve_mount(const mount_served &served, const char *mountpoint, bool foreground) {
    serving now{&served, pair_modified(served), getuid(), getgid()};
    char program[] = "archive_mount";
    char option[] = "-o";
    char read_only[] = "ro,default_permissions,fsname=archive_mount,subtype=archive";
    char writable[] = "default_permissions,fsname=archive_mount,subtype=archive";
    char *arguments[] = {program, option, served.edits != nullptr ? writable : read_only, nullptr};
    fuse_args parsed = FUSE_ARGS_INIT(3, arguments);
    fuse_operations operations = served.edits != nullptr ? edit_operations() : mount_operations();
    now.inner = operations;
    operations.getattr = control_or_attributes;
    operations.open = control_or_open;
    operations.read_buf = control_or_read;
    operations.init = init_mount;
    operations.statfs = pair_file_system;
    fuse *session = fuse_new(&parsed, &operations, sizeof operations, &now);
    fuse_opt_free_args(&parsed); // what fuse_new added to them
    if (session == nullptr) {
        report(mountpoint, MOUNT_FAILED);
        return 1;
    }
    int status = run_session(session, mountpoint, foreground);
    fuse_destroy(session);
    return status;
}

std::string folder_from_the_root(const char *path) {
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return "";
    }
    std::string folder = resolved;
    std::free(resolved);
    return folder;
}

bool unmount_folder(const char *mountpoint) {
    char program[] = "fusermount3";
    char unmount[] = "-u";
    char end[] = "--";
    std::string point = mountpoint;
    char *arguments[] = {program, unmount, end, point.data(), nullptr};
    pid_t child = 0;
    int failed = posix_spawnp(&child, program, nullptr, nullptr, arguments, environ); // ours
    if (failed != 0) {
        report(program, error_text(failed));
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            report_errno(program);
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool process_runs(std::uint64_t process) {
    // A process that ended and is not yet waited for is a zombie ('Z' in
    // the state after the name's closing parenthesis): it has done all.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) {
        return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
    }
    std::size_t closing = line.rfind(')');
    return closing == std::string::npos || closing + 2 >= line.size() ||
           (line[closing + 2] != 'Z' && line[closing + 2] != 'X');
}

void wait_a_moment() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
