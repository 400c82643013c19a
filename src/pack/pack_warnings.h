// What archive_pack warns of once the plan is made: folders that hold no
// file of their own, which archive_unpack cannot recreate, and files under
// the current folder that an update leaves out. Warnings leave the status
// at 0.
#pragma once

#include "pack/base/pack_record.h"

// Warns of the folders of the walked files stored that hold no file of their
// own, counting the other records' names as files too, and of the folders
// that --delete leaves without one: each on a line of its own where every
// one is asked for (-v), else one line with how many and the first.
void warn_of_bare_folders(const pack_plan &plan, bool every_one);

// Says, in one warning line, how many files the quiet walk found under the
// current folder, and names the first few: files an update would leave out
// unless they are given as PATHs.
void warn_of_unlisted_files(const unlisted_files &found);
