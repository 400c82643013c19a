/*
 * Builds the record list of a new archive in memory and encodes it as index bytes. A create and an
 * update number walked files through the same helper; an update first carries over the original's
 * surviving records in their order, so added files follow them. The encoding leaves out walked
 * files not marked stored, so it has to run after they have been stored.
 */
#include "pack_plan.h"

#include <algorithm>

namespace {

// Appends a record for each walked file, with ids from first_id; false when
// they would pass the largest.
bool plan_walked(std::uint64_t first_id, const std::vector<tree_file> &walked, pack_plan &plan) {
    // Checked on the last id before anything is appended, so the 32-bit cast below cannot
    // truncate. From 4294967295 one file fits and two do not; an empty list passes whatever
    // first_id is.
    if (!walked.empty() && first_id + walked.size() - 1 > LARGEST_INDEX_WORD) {
        return false;
    }
    std::uint64_t id = first_id;
    for (const tree_file &file : walked) {
        index_record record{static_cast<std::uint32_t>(id++), 0, 0, 0,
                            static_cast<std::uint32_t>(file.name.size() + 1)};
        // The extra byte is the name's terminating zero, which the length in the record counts
        // too.
        new_record entry{record, std::string(file.name.c_str(), file.name.size() + 1)};
        plan.records.push_back({entry, byte_origin::walked_file, file.name, file.size});
        plan.records.back().root = file.root;
        plan.records.back().expected = file.expected;
    }
    return true;
}

} // namespace

bool plan_create(std::uint32_t first_id, const std::vector<tree_file> &walked, pack_plan &plan) {
    plan.records.reserve(walked.size());
    return plan_walked(first_id, walked, plan);
}

bool plan_update(const original_pair &original, const std::vector<record_file> &files,
                 const std::vector<bool> &deleted, const std::vector<tree_file> &added,
                 pack_plan &plan) {
    plan.trailing = original.trailing;
    plan.records.reserve(original.records.size() + added.size());
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        const new_record &entry = original.records[which];
        if (which < deleted.size() && deleted[which]) {
            plan.deleted.emplace_back(entry.as_path());
            continue;
        }
        // A record beyond the end of files keeps its original range, as one beyond deleted is
        // kept.
        bool from_file = which < files.size() && files[which].takes_bytes;
        plan.records.push_back({entry,
                                from_file ? byte_origin::record_file : byte_origin::original_range,
                                from_file ? files[which].path : std::string(),
                                from_file ? files[which].size : entry.record.size});
        if (from_file) {
            plan.records.back().expected = files[which].expected;
            plan.records.back().root = files[which].root;
            plan.records.back().identity = files[which].identity;
            plan.records.back().holds_its_range = files[which].holds_its_range;
        }
    }
    // Deleted records count here too, so their ids are not reused: with ids 1, 2 and 9, and 9
    // deleted, the first added file gets 10.
    return plan_walked(next_free_id(original.records), added, plan);
}

std::uint64_t next_free_id(const std::vector<new_record> &records) {
    std::uint64_t next = 0;
    for (const new_record &entry : records) {
        // Widened before adding, so 4294967295 gives 4294967296 instead of wrapping to 0. Without
        // records the result is 0.
        next = std::max<std::uint64_t>(next, std::uint64_t{entry.record.entry_id} + 1);
    }
    return next;
}

std::string index_bytes(const pack_plan &plan) {
    std::string bytes;
    unsigned char record[RECORD_HEADER_SIZE + MAX_NAME_LENGTH];
    for (const planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::walked_file && !planned.stored) {
            continue;
        }
        const new_record &entry = planned.entry;
        std::size_t count = encode_index_record(entry.record, entry.name_field.data(), record);
        bytes.append(reinterpret_cast<const char *>(record), count);
    }
    return bytes + plan.trailing;
}
