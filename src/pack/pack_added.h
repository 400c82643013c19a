// New records from the files that a walk found: each opened in its folder,
// described once it is open, and stored unless it is kept out.
#pragma once

#include "pack_data.h"
#include "pack_original.h"
#include "pack_tree.h"

#include <cstdint>
#include <vector>

// Where the files that PATHs add go: new records with ids counting up from
// next_id, less the files that are kept out, and those the original names
// already (in named, sorted).
struct adding {
    std::uint64_t next_id;
    const std::vector<kept_out> &kept;
    const std::vector<file_identity> &named;
};

// Whether left comes before right, in an order to search identities in.
bool identity_before(const file_identity &left, const file_identity &right);

// Appends the files as new records, in their order, marking those stored.
// Returns false after reporting.
bool append_files(std::vector<tree_file> &files, adding &to, data_layout &layout,
                  std::vector<new_record> &records);
