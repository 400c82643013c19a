// What the mount's two sets of operations through libfuse3 share: the
// serving context, a node's attributes, and the read of a pair's file.
#pragma once

#define FUSE_USE_VERSION 31
#include "mount_serve.h"

#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

struct serving {
    const mount_served *served;
    timespec modified;
    uid_t owner;
    gid_t group;
    fuse_operations inner{}; // those the control file's are put before
};

inline serving &context() {
    return *static_cast<serving *>(fuse_get_context()->private_data);
}

inline const index_record &record_of(const serving &now, const mount_node &node) {
    return now.served->loaded->records[node.record].record;
}

// The attributes of a node of the pair, as stat gives them: read-only, or
// writable where the mount takes edits.
void fill_attributes(const serving &now, const mount_node &node, struct stat *attributes);

// Whether the file's range runs past the data's end.
bool is_cut(const serving &now, const mount_node &node);

// Answers a read of a pair's file with the data file's descriptor.
int read_pair_file(const serving &now, const mount_node &node, fuse_bufvec **into, size_t size,
                   off_t offset);

// The figures of the file system that holds the pair, for statfs: a copy
// into the mount sees the room there is.
int pair_file_system(const char *path, struct statvfs *figures);

// A reply of size bytes at pos of the open file fd, for the library to
// splice; null when memory runs out. The library frees it.
fuse_bufvec *descriptor_reply(int fd, size_t size, off_t pos);

// The operations of a mount that takes edits (-w).
fuse_operations edit_operations();
