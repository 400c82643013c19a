// What archive_pack warns of once the plan is made: folders that hold no
// file of their own, which archive_unpack cannot recreate, and files under
// the current folder that an update leaves out. Warnings leave the status
// at 0.
#pragma once

#include "pack/base/pack_record.h"

// Warns of every folder of the walked files stored that holds no file of its
// own, counting the other records' names as files too; and of every folder
// that --delete leaves without one.
void warn_of_bare_folders(const pack_plan &plan);

// Says, in one warning line, how many files the quiet walk found under the
// current folder, and names the first few: files an update would leave out
// unless they are given as PATHs.
void warn_of_unlisted_files(const unlisted_files &found);
