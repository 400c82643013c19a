// Where the new archive's bytes go: the alignment of new entries, the ranges
// kept and those appended, and whether an update is made in place (appending
// to the original data file) or by copy, with why. It reads and writes no
// file: it decides from what the other steps found.
#pragma once

#include "pack/base/pack_record.h"

#include <cstdint>
#include <string>
#include <vector>

// The alignment new entries start at: asked (--align) when it is not 0,
// otherwise 1 for a new archive (no original) and, for an update, the
// largest power of two up to a page that divides the start of every
// non-empty record of the original index: the records --delete drops too,
// so that a deletion keeps the original's alignment.
std::uint64_t choose_alignment(std::uint32_t asked, const std::vector<new_record> *original);

// Which records' ranges share a byte with another record's range.
std::vector<bool> overlapping_ranges(const pack_plan &plan);

// Where new bytes may start: past the end of the data and of every record's
// range, so that no record that runs past the end of the data ever takes the
// bytes of an entry written after it.
std::uint64_t end_of_ranges(const pack_plan &plan, std::uint64_t data_size);

// Places the bytes of every changed and added record of an update, in place
// or by copy, from the end of every range on; data_size is the original data
// file's.
void place_update(pack_plan &plan, bool by_copy, std::uint64_t data_size, std::uint64_t alignment);

// A record kept where it was whose range runs past the end of the original
// data, once the data file grew: how many of its bytes it now reads from what
// was written there (zeros, or an entry's bytes) where it had none.
struct zeros_read {
    std::size_t which; // in the plan's records
    std::uint64_t bytes;
};

// The kept records that now read bytes they did not have, once the data
// file, of data_size bytes before, ends at end.
std::vector<zeros_read> kept_records_reading_new_bytes(const pack_plan &plan,
                                                       std::uint64_t data_size, std::uint64_t end);

// What archive_pack warns of such a record: "warning: its range runs past
// the end of the original data: 10 of its bytes now read as zeros".
std::string new_bytes_read_text(const zeros_read &read);

// The first record that place_update expects to start past 4 GiB, which the
// index cannot hold, or null.
const planned_record *first_past_4_gib(const pack_plan &plan);

enum class update_way {
    in_place, // append to the original data file, replace only the index
    by_copy,  // copy the data file, then change it
    compact,  // lay the data out anew
};

// Why an update is not made in place.
enum class copy_reason {
    none,
    compact_asked,             // --compact
    not_forced,                // without -f the original pair may not be replaced
    another_folder,            // the output is not the original's folder
    not_the_data_file,         // what stands at soundgc.big there is not the file that was read
    data_file_has_other_names, // appending would change what its other names hold
    record_past_the_end,       // a record that runs past the end would take appended bytes
    not_writable,              // it cannot be opened for writing
    would_pass_4_gib,          // appended there, an entry would start past 4 GiB
};

// What the update's choice rests on: what a look at the output folder and
// the original data file tells, filled by field name; lay_out_update adds
// what the plan tells.
struct update_facts {
    bool compact = false;
    bool replace = false;
    bool same_folder = false;         // the output folder is the original's
    bool same_file_standing = false;  // a plain file stands at soundgc.big there, the one read
    std::uint64_t links = 1;          // how many names it has
    bool writable = true;             // it opens for reading and writing, still the one read
    bool record_past_the_end = false; // a record's range runs past the end of the data
    bool fits_in_place = true;        // appended there, no entry would start past 4 GiB
};

struct update_choice {
    update_way way;
    copy_reason why;
};

update_choice choose_update_way(const update_facts &facts);

// Lays an update out, for archive_pack and the page alike: places the bytes
// of every changed and added record in place, from what the plan tells of
// the ranges and of 4 GiB, chooses the way with facts, and places them
// anew for a copy when that is the way. data_size is the original data
// file's.
update_choice lay_out_update(pack_plan &plan, update_facts facts, std::uint64_t data_size,
                             std::uint64_t alignment);

// How many bytes writing the plan would write: the new index, and the data
// file's bytes: in place those appended; by copy the whole original data
// file and what changes in it; for a new data file (create, compact) every
// entry's, at the most, as entries with the same bytes share them. Walked
// files count as a dry run found them: those not stored take nothing.
std::uint64_t bytes_to_write(const pack_plan &plan, update_way way, bool new_data_file,
                             std::uint64_t data_size);
