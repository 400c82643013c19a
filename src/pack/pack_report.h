// What archive_pack says of a plan on standard output: the listing line of
// every record of the new index (-v), and a dry run's lines.
#pragma once

#include "pack/base/pack_record.h"

#include <cstdint>

// How many records a plan changes, adds and deletes, as a dry run counts
// them: a changed record is one whose file takes its bytes and differs, an
// added one a walked file that is stored.
struct plan_changes {
    std::size_t changed = 0;
    std::size_t added = 0;
    std::size_t deleted = 0;
};
plan_changes count_changes(const pack_plan &plan);

// Prints the listing line of every record of the plan (-v); false after
// reporting that standard output could not be written.
bool list_records(const pack_plan &plan);

// A dry run: prints a line for each record that would change, be added or be
// deleted, then how many of each, and bytes, the bytes that would be
// written, how. False after reporting that standard output could not be
// written.
bool print_changes(const pack_plan &plan, std::uint64_t bytes, const char *how);
