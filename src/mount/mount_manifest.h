// The manifest of a writable mount's hidden folder, kept current as the
// edits are made: written whole under another name and swapped with (or
// renamed over) the last one each time an edit changes the tree (a written file
// closed or flushed, a file truncated, removed or renamed), so that however
// the mount ends its hidden folder is a whole mod that archive_pack --from
// applies, or, before any edit, holds none. The commit writes it a last time.
#pragma once

#include "mount_edits.h"
#include "mount_tree.h"

// The manifest of the edits as they stand: a replacement for each written
// file the pair has, an addition for each other, a deletion for each record
// whose file was removed. With settled, a written file that holds its
// entry's bytes still changes nothing: its file goes and it is left out, as
// archive_pack leaves such an entry as it was. False (errno set) when a file
// could not be hashed.
bool manifest_of_edits(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits,
                       bool settled, mod_manifest &manifest);

// Puts manifest in the hidden folder in place of the last one, or takes the
// last one away when it holds no line; false (errno set) if that failed,
// path then what could not be written.
bool replace_manifest(mount_edits &edits, const mod_manifest &manifest, std::string &path);

// The manifest made again and put in place after an edit. A failure is left
// to the commit, which writes it once more and says why.
void keep_manifest_current(const mount_tree &tree, const loaded_index &loaded, mount_edits &edits);

// Removes the spare that the manifests were written into, if one was made.
void remove_spare(const mount_edits &edits);
