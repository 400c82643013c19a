/*
 * Works out where each record of a new archive gets its bytes and how many bytes writing it takes,
 * by arithmetic on the plan and the facts passed in. lay_out_update drives an update: it places
 * the records as if appending in place, chooses a way from the facts and that placement, and
 * places them again when the answer is a copy. Each placing rests on which old ranges overlap and
 * where the last of them ends. The placement lives in the plan itself, so the 4 GiB check, the
 * look at kept records and the byte count all need a plan that has been placed first.
 */
#include "pack_layout.h"

#include "pack/base/pack_messages.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Caps only the alignment derived from an original index; one that was asked for is returned as it
// is.
constexpr std::uint64_t LARGEST_KEPT_ALIGNMENT = 4096;

bool is_original(const planned_record &planned) {
    return planned.origin != byte_origin::walked_file;
}

// Whether a changed record's new bytes fit over its old range: no longer,
// no other record shares a byte of it, and the original data holds all of it.
bool fits_its_range(const planned_record &planned, bool overlapping, std::uint64_t data_size) {
    const index_record &record = planned.entry.record;
    // A range of 20 bytes at 90 in 100 bytes of data fails the last test even for 5 new bytes. The
    // overlap test keeps a record that shares its bytes with another from changing what the other
    // reads.
    return planned.size <= record.size && !overlapping &&
           std::uint64_t{record.start} + record.size <= data_size;
}

} // namespace

std::uint64_t choose_alignment(std::uint32_t asked, const std::vector<new_record> *original) {
    if (asked != 0) {
        return asked;
    }
    if (original == nullptr) {
        return 1;
    }
    // A bit set in any start stays set in the OR, so its lowest set bit is the largest power of
    // two that divides them all. Empty records are skipped, as their start points at no bytes.
    std::uint64_t starts =
        std::accumulate(original->begin(), original->end(), std::uint64_t{0},
                        [](std::uint64_t bits, const new_record &entry) {
                            return entry.record.size > 0 ? bits | entry.record.start : bits;
                        });
    // Isolates the lowest set bit: starts 0x1800 and 0x2400 give 0x3C00, and so 0x400, an
    // alignment of 1024.
    std::uint64_t lowest = starts & (~starts + 1);
    // With no bit set, lowest is 0, which is no alignment; every start is then 0 or there is no
    // non-empty record, and the cap divides them all.
    return starts == 0 ? LARGEST_KEPT_ALIGNMENT : std::min(lowest, LARGEST_KEPT_ALIGNMENT);
}

std::vector<bool> overlapping_ranges(const pack_plan &plan) {
    const std::vector<planned_record> &records = plan.records;
    std::vector<std::size_t> order;
    for (std::size_t which = 0; which < records.size(); ++which) {
        if (is_original(records[which]) && records[which].entry.record.size > 0) {
            order.push_back(which);
        }
    }
    // The sweep below needs the ranges by rising start: a range can then only overlap an earlier
    // one if it starts before the furthest end seen.
    std::sort(order.begin(), order.end(), [&records](std::size_t left, std::size_t right) {
        return records[left].entry.record.start < records[right].entry.record.start;
    });
    std::vector<bool> overlaps(records.size(), false);
    std::uint64_t furthest_end = 0;
    std::size_t furthest = 0;
    for (std::size_t which : order) {
        const index_record &record = records[which].entry.record;
        // Compares with the range that reaches furthest, not the one just before: after 0 to 100
        // and 10 to 20, a range at 50 still overlaps the first. Ranges that merely touch are not
        // marked. The first range never gets in here, as furthest_end is still 0, so furthest is
        // set before it is used.
        if (record.start < furthest_end) {
            overlaps[which] = true;
            overlaps[furthest] = true;
        }
        std::uint64_t end = std::uint64_t{record.start} + record.size;
        if (end > furthest_end) {
            furthest_end = end;
            furthest = which;
        }
    }
    return overlaps;
}

std::uint64_t end_of_ranges(const pack_plan &plan, std::uint64_t data_size) {
    // Starts from data_size, so a plan without original ranges gives the end of the data.
    std::uint64_t end = data_size;
    for (const planned_record &planned : plan.records) {
        const index_record &record = planned.entry.record;
        if (is_original(planned) && record.size > 0) {
            end = std::max(end, std::uint64_t{record.start} + record.size);
        }
    }
    return end;
}

std::vector<zeros_read> kept_records_reading_new_bytes(const pack_plan &plan,
                                                       std::uint64_t data_size, std::uint64_t end) {
    std::vector<zeros_read> found;
    for (std::size_t which = 0; which < plan.records.size(); ++which) {
        const planned_record &planned = plan.records[which];
        const index_record &record = planned.entry.record;
        std::uint64_t record_end = std::uint64_t{record.start} + record.size;
        // Only kept records still read their old range, and only the part past data_size can
        // change, so nothing is found when the file did not grow.
        if (planned.place != placement::kept || record.size == 0 || record_end <= data_size ||
            end <= data_size) {
            continue;
        }
        found.push_back(
            {which, std::min(record_end, end) - std::max<std::uint64_t>(record.start, data_size)});
    }
    return found;
}

std::string new_bytes_read_text(const zeros_read &read) {
    return READS_AS_ZEROS_BEFORE + std::to_string(read.bytes) + READS_AS_ZEROS_AFTER;
}

void place_update(pack_plan &plan, bool by_copy, std::uint64_t data_size, std::uint64_t alignment) {
    std::vector<bool> overlaps = overlapping_ranges(plan);
    std::uint64_t end = end_of_ranges(plan, data_size);
    // Sets place for every record, so a second call replaces the first one's choices. A record
    // that moves from appended to its old range keeps its earlier expected_start, which is why
    // readers of that field test place first.
    for (std::size_t which = 0; which < plan.records.size(); ++which) {
        planned_record &planned = plan.records[which];
        bool new_bytes = planned.origin == byte_origin::walked_file || planned.changed;
        if (!new_bytes) {
            planned.place = placement::kept;
        } else if (planned.origin != byte_origin::walked_file && planned.size == 0) {
            planned.place = placement::emptied; // no byte to write, so none of the range changes
        } else if (by_copy && planned.origin != byte_origin::walked_file &&
                   fits_its_range(planned, overlaps[which], data_size)) {
            planned.place = placement::over_its_range;
        } else {
            planned.place = placement::appended;
            planned.expected_start = round_up(end, alignment);
            // An empty entry leaves end alone, so it costs no padding. From end 110 at alignment
            // 16, a 5-byte entry starts at 112 and moves end to 117, and the next one starts at
            // 128.
            end = planned.size > 0 ? planned.expected_start + planned.size : end;
        }
    }
}

const planned_record *first_past_4_gib(const pack_plan &plan) {
    auto found =
        std::find_if(plan.records.begin(), plan.records.end(), [](const planned_record &planned) {
            // Only the start is tested: an entry may begin at the largest index word and run on
            // past it. The pointer returned leads into plan.records and lasts only while that
            // vector is unchanged.
            return planned.place == placement::appended &&
                   planned.expected_start > LARGEST_INDEX_WORD;
        });
    return found != plan.records.end() ? &*found : nullptr;
}

namespace {

// The first thing that keeps an update from appending in place, if any.
copy_reason reason_to_copy(const update_facts &facts) {
    // The order decides which reason is reported when several apply, as the loop stops at the
    // first.
    const std::pair<bool, copy_reason> REASONS[] = {
        {!facts.replace, copy_reason::not_forced},
        {!facts.same_folder, copy_reason::another_folder},
        {!facts.same_file_standing, copy_reason::not_the_data_file},
        {facts.links != 1, copy_reason::data_file_has_other_names},
        {facts.record_past_the_end, copy_reason::record_past_the_end},
        {!facts.writable, copy_reason::not_writable},
        {!facts.fits_in_place, copy_reason::would_pass_4_gib},
    };
    for (const auto &[applies, reason] : REASONS) {
        if (applies) {
            return reason;
        }
    }
    return copy_reason::none;
}

} // namespace

update_choice choose_update_way(const update_facts &facts) {
    // Compacting wins over every other fact, even when appending in place would be possible.
    if (facts.compact) {
        return {update_way::compact, copy_reason::compact_asked};
    }
    copy_reason why = reason_to_copy(facts);
    return {why == copy_reason::none ? update_way::in_place : update_way::by_copy, why};
}

update_choice lay_out_update(pack_plan &plan, update_facts facts, std::uint64_t data_size,
                             std::uint64_t alignment) {
    facts.record_past_the_end = end_of_ranges(plan, data_size) > data_size;
    // Placed in place first because whether the entries fit under 4 GiB can only be read from
    // their expected starts.
    place_update(plan, false, data_size, alignment);
    facts.fits_in_place = first_past_4_gib(plan) == nullptr;
    update_choice choice = choose_update_way(facts);
    if (choice.way == update_way::by_copy) {
        // A copy may write changed records over their old ranges, so fewer entries may be appended
        // than in the first placing. When the way is compact, the plan keeps the in-place placing.
        place_update(plan, true, data_size, alignment);
    }
    return choice;
}

namespace {

// The new index's size; a walked file left out has no record in it.
std::uint64_t index_size(const pack_plan &plan) {
    return std::accumulate(
        plan.records.begin(), plan.records.end(), std::uint64_t{plan.trailing.size()},
        [](std::uint64_t size, const planned_record &planned) {
            bool left_out = planned.origin == byte_origin::walked_file && !planned.stored;
            return size + (left_out ? 0 : RECORD_HEADER_SIZE + planned.entry.record.name_length);
        });
}

// The bytes of every entry of the plan, each counted once.
std::uint64_t entry_bytes(const pack_plan &plan) {
    return std::accumulate(plan.records.begin(), plan.records.end(), std::uint64_t{0},
                           [](std::uint64_t bytes, const planned_record &planned) {
                               return bytes + (planned.origin == byte_origin::original_range
                                                   ? planned.entry.record.size
                                                   : planned.size);
                           });
}

// The bytes written over their old ranges.
std::uint64_t bytes_over_ranges(const pack_plan &plan) {
    return std::accumulate(
        plan.records.begin(), plan.records.end(), std::uint64_t{0},
        [](std::uint64_t bytes, const planned_record &planned) {
            return bytes + (planned.place == placement::over_its_range ? planned.size : 0);
        });
}

// Where the appended entries are expected to end, from where they may start.
std::uint64_t appended_end(const pack_plan &plan, std::uint64_t start) {
    // With nothing appended the result is start itself, so the caller's difference is 0.
    std::uint64_t end = start;
    for (const planned_record &planned : plan.records) {
        if (planned.place == placement::appended) {
            end = std::max(end, planned.expected_start + planned.size);
        }
    }
    return end;
}

} // namespace

std::uint64_t bytes_to_write(const pack_plan &plan, update_way way, bool new_data_file,
                             std::uint64_t data_size) {
    if (new_data_file) {
        return entry_bytes(plan) + index_size(plan);
    }
    std::uint64_t start = end_of_ranges(plan, data_size);
    // The difference includes the padding between appended entries. With 1000 bytes of data, 200
    // appended, 50 written over old ranges and an index of 30, in place gives 230 and a copy 1280.
    std::uint64_t data = appended_end(plan, start) - start;
    if (way == update_way::by_copy) {
        data += data_size + bytes_over_ranges(plan);
    }
    return data + index_size(plan);
}
