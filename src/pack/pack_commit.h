// The new archive pair in the output folder: written to temporary files there,
// flushed, then renamed into place, "soundgc.big" first and "soundgc.fat" last.
// Until then the folder holds what it held before; on failure it still does.
// Where the system can, the temporaries have no name until right before the
// renames, so that however the run ends before, nothing of them is left.
//
// In place, the data file is the original's, already in the folder: new
// bytes are appended to it, past every byte its index references, and only
// the index is replaced. Until then the folder holds the original pair; on
// failure or an interrupt the data file is cut back to its old size, with the
// modification time it had.
#pragma once

#include "pack/base/pack_record.h"

#include <string>
#include <vector>

struct output_pair {
    std::string folder_name;       // as given, for messages
    open_folder folder;            // open, and locked, for the whole run
    bool replace = false;          // -f
    bool in_place = false;         // the data file is the original's, appended to
    platform_file index = NO_FILE; // the temporary index, open for reading and writing
    platform_file data = NO_FILE;  // the temporary data file, the same; or the original's
    std::string index_temporary;   // their names, empty while they have none
    std::string data_temporary;
    std::string data_replaced;      // where the data file it replaced is kept until the end
    std::uint64_t original_end = 0; // in place: the data file's size before the run
    file_time original_time{};      // and its modification time, given back with a cut
    bool committed = false;
    file_identity folder_identity{};
    file_identity data_identity{};               // the new data file's, unless in place
    std::vector<never_packed_file> never_packed; // the pair already there and both temporaries
    file_info replaced[2] = {}; // the index and data files there, to take permissions from
    bool replacing[2] = {};
};

// Opens the folder and takes its lock, waiting while another run holds it:
// one run at a time writes into a folder, so that two can never leave one's
// index beside the other's data file. The lock ends with the run. Returns
// false after reporting.
bool lock_output_folder(const std::string &folder_name, output_pair &pair);

// Notes the pair that stands in the locked folder already, whose files the
// walk never packs. Without replace that pair (or either half) is an error,
// and so is, with it, a folder or anything but a file at either name.
// Returns false after reporting.
bool note_standing_pair(bool replace, output_pair &pair);

// Makes the temporary files in the locked folder, after note_standing_pair.
// New files take the permissions of the files they replace. Returns false
// after reporting.
bool open_output_pair(output_pair &pair);

// The same in place: only the index is new; original_data is the original's
// data file, open for reading and writing, of original_end bytes, which the
// pair now owns. False after reporting.
bool open_output_pair_in_place(platform_file original_data, std::uint64_t original_end,
                               output_pair &pair);

// The original's data file, opened for appending to it in place, when it is
// still the very file that was read; NO_FILE otherwise.
platform_file open_data_in_place(const original_pair &original);

// Flushes the new files to the disk and renames them into place. Returns
// false after reporting; the folder then holds the pair it held before.
bool commit_output_pair(output_pair &pair);

// Removes the temporaries (and cuts an appended data file back) and closes
// everything; after a commit, just closes.
void close_output_pair(output_pair &pair);
