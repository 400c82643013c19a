// The plan of a new archive: which records it holds, in its order, and where
// each one's bytes come from. The plan reads and writes no file: what goes
// into the archive is decided here alone, for every mode, from the options,
// the original index and the walked tree as they were read.
#pragma once

#include "pack/base/pack_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Create: a record for each walked file, in the walk's order, ids counting up
// from first_id. False when the ids would pass 4294967295.
bool plan_create(std::uint32_t first_id, const std::vector<tree_file> &walked, pack_plan &plan);

// Update and compact: the original's records but the deleted ones, each
// taking its bytes from its file where it takes one and from its range
// otherwise, then a record for each added file, ids counting up after the
// largest of the original's. False when the ids would pass 4294967295.
bool plan_update(const original_pair &original, const std::vector<record_file> &files,
                 const std::vector<bool> &deleted, const std::vector<tree_file> &added,
                 pack_plan &plan);

// The new index as the file holds it: every record of the plan (but walked
// files left out), then the original's trailing bytes.
std::string index_bytes(const pack_plan &plan);

// One more than the largest id of records.
std::uint64_t next_free_id(const std::vector<new_record> &records);
