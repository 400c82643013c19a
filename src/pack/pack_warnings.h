// What archive_pack warns of once the plan is made: folders that hold no
// file of their own, which archive_unpack cannot recreate, files under the
// current folder that an update leaves out, and files that replace an entry
// of another sound format. Warnings leave the status at 0.
#pragma once

#include "pack/base/pack_record.h"

// Warns of the folders of the walked files stored that hold no file of their
// own, counting the other records' names as files too, and of the folders
// that --delete leaves without one: each on a line of its own where every
// one is asked for (-v), else one line with how many and the first.
void warn_of_bare_folders(const pack_plan &plan, bool every_one);

// Warns of each record's file that replaces the record's bytes with a sound
// of another type, rate or channels (as the core reads both), one line each
// naming both, then how many. False after reporting a file that can no
// longer be opened.
// Files are named by their entries where by_entry says so (a mount's
// commit, whose mod folder goes once it is applied).
bool warn_of_format_changes(const original_pair &original, const pack_plan &plan, bool by_entry);

// Says, in one warning line, how many files the quiet walk found under the
// current folder, and names the first few: files an update would leave out
// unless they are given as PATHs.
void warn_of_unlisted_files(const unlisted_files &found);
