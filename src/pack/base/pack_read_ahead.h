// The walked files of one folder read ahead, side by side, before they are
// stored one by one in the archive's order. What comes of each file is what
// open_walked_file makes of it: a file read ahead is only opened, described
// and read, and whatever did not go well there is done again the plain way,
// which reports it in its turn.
#pragma once

#include "pack_files.h"

// Opens the walked file of plan record which as open_walked_file does, taking
// what was read ahead for it where that went well; source then holds its
// bytes when they were read. When it was not read ahead, the next walked
// files of its folder are read ahead first.
walked_open open_walked_file_ahead(const pack_plan &plan, std::size_t which, walked_folder &in,
                                   const std::vector<never_packed_file> &never_packed,
                                   const std::vector<file_identity> &named, byte_source &source);

// Closes the files read ahead that were not taken, after a run's last file
// or its first failure.
void drop_read_ahead();

// An update's record file read ahead: still open (or NO_FILE when it was
// read whole and closed), its facts, and its bytes when it was read whole.
struct record_file_read {
    platform_file file = NO_FILE;
    file_info info{};
    const unsigned char *bytes = nullptr; // valid until the next call
};

// Takes what was read ahead of the file of plan record which, a record's
// file, opened in its root as open_tree_file opens it (no link followed);
// false where that did not go well, for the caller to open it the plain way,
// which says why. Reading ahead goes on through the plan's record files from
// there, side by side, while the caller compares them; drop_read_ahead ends
// it.
bool take_record_file_ahead(const pack_plan &plan, std::size_t which, record_file_read &read);

// The walked files of a plan, opened one after another in its order, each
// where its walk found it: read ahead (as open_walked_file_ahead does) or
// the plain way (as open_walked_file does). Set the first three, and ahead;
// the next three tell of the file now open.
struct walked_files {
    const pack_plan &plan;
    const std::vector<never_packed_file> &never_packed;
    const std::vector<file_identity> &named;
    bool ahead = false;
    std::size_t which = 0;                    // its record of the plan
    walked_open opened = walked_open::failed; // what became of it
    byte_source source{};                     // reads it, when it is to be stored
    walked_folder in{};
    std::size_t next = 0;
};

// Closes the walked file now open, if any, and opens the next one; false
// when none is left.
bool next_walked_file(walked_files &files);

// Closes what the walked files kept open: the last file, their folder, and
// the files read ahead that were not taken.
void finish_walked_files(walked_files &files);

// A dry run's look at the walked files of the plan, each opened where the
// walk found it: which would be stored, and their sizes now. False after
// reporting one that cannot be opened.
bool probe_walked_files(pack_plan &plan, const std::vector<never_packed_file> &never_packed,
                        const std::vector<file_identity> &named);
