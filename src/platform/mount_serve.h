// Serving a mount: the tree of a pair shown as a read-only folder, through
// the system's file systems in user space (libfuse3 on Linux). The tree and
// its lookups are the mount's own (mount/mount_tree.h); only the serving is
// the system's.
#pragma once

#include "mount/mount_edits.h"
#include "mount/mount_tree.h"
#include "platform.h"

#include <cstdint>
#include <string>

// What a mount tells archive_mount -u through its control file (see
// mount/mount_unmount.h): read, it marks the mount as one whose unmount is
// waited for, so that the commit's outcome is written for the waiter.
struct mount_control {
    std::string folder; // the pair's folder, from the root; empty for a read-only mount
    bool asked = false;
};

struct mount_served {
    const mount_tree *tree;
    const loaded_index *loaded;
    platform_file data; // read at the records' ranges
    std::uint64_t data_size;
    platform_file index; // for the pair's modification time; NO_FILE gives the data file's
    mount_edits *edits;  // where a writable mount keeps its edits; null for a read-only one
    mount_control *control = nullptr;
};

// Mounts at mountpoint and serves until unmounted (with edits, into
// served.edits, when it is set): in the foreground, or,
// once the mount is ready, in a process of its own while this one returns.
// Returns the status to exit with; reports what failed.
int serve_mount(const mount_served &served, const char *mountpoint, bool foreground);

// What this process makes from now on is its owner's alone (the hidden
// folder of the edits and every file in it, which hold the edited bytes):
// the commit gives the new pair the old pair's permissions itself.
void keep_new_files_private();

// Makes a folder that is its owner's alone (0700), whose files are made as
// this process makes them: a default ACL of the folder above, which would
// override the umask (0777, 0666), is not passed on. False (errno set) when
// no folder was made, as where one stands already (EEXIST).
bool make_private_folder(const char *name);

// The folder at path, from the root, links resolved; empty (errno set) if
// it cannot be told.
std::string folder_from_the_root(const char *path);

// Unmounts the folder mounted at mountpoint (through fusermount3 -u); false
// when that failed, after fusermount3 said why.
bool unmount_folder(const char *mountpoint);

// Whether the process still runs (one that ended but was not yet waited
// for does not).
bool process_runs(std::uint64_t process);

// Waits a little: between two looks at what is awaited.
void wait_a_moment();
