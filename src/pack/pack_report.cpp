/*
 * Prints a plan for the user, either as a listing of its records or as a dry run of its changes.
 * Both printers bracket their lines between output_start and output_finish, and return false after
 * reporting a failed finish. The counts and lines rest on the changed and stored flags of the
 * planned records, which must be set beforehand.
 */
#include "pack_report.h"

#include "core/escaped_text.h"
#include "core/listing_output.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "pack/base/pack_messages.h"

#include <cstdio>
#include <string>

// A record that takes its file's bytes counts only if they changed, and a walked file only if
// stored; kept ranges add nothing.
plan_changes count_changes(const pack_plan &plan) {
    plan_changes counted;
    for (const planned_record &planned : plan.records) {
        counted.changed += planned.origin == byte_origin::record_file && planned.changed ? 1 : 0;
        counted.added += planned.origin == byte_origin::walked_file && planned.stored ? 1 : 0;
    }
    counted.deleted = plan.deleted.size();
    return counted;
}

bool list_records(const pack_plan &plan) {
    output_start();
    for (const planned_record &planned : plan.records) {
        // The same test as in index_bytes, so the listing shows just the records the index gets.
        if (planned.origin == byte_origin::walked_file && !planned.stored) {
            continue;
        }
        const index_record &record = planned.entry.record;
        output_listing_line(record.entry_id, planned.entry.as_path(), record.start, record.size);
    }
    if (!output_finish()) {
        report(STANDARD_OUTPUT, error_text(output_error()));
        return false;
    }
    return true;
}

namespace {

// A name on a line of the dry run, control bytes shown escaped.
void print_change(const char *what, const std::string &name) {
    output_text(what);
    // Sized by escaped_room for the escaped form, then cut to the length actually written.
    std::string escaped(escaped_room(name.size()), '\0');
    escaped.resize(escape_control_bytes(name.data(), name.size(), escaped.data()));
    output_text(escaped.c_str());
    output_text("\n");
    output_line_done();
}

} // namespace

// Goes over the plan once per kind, so changes come first, then additions, then deletions, each in
// plan order. The summary takes its counts from count_changes, whose tests match these loops.
bool print_changes(const pack_plan &plan, std::uint64_t bytes, const char *how) {
    output_start();
    for (const planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::record_file && planned.changed) {
            print_change(WOULD_CHANGE, planned.entry.as_path());
        }
    }
    for (const planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::walked_file && planned.stored) {
            print_change(WOULD_ADD, planned.file);
        }
    }
    for (const std::string &name : plan.deleted) {
        print_change(WOULD_DELETE, name);
    }
    plan_changes counted = count_changes(plan);
    // snprintf cuts a summary longer than 255 characters but still ends it with a zero byte.
    char summary[256];
    (void)std::snprintf(summary, sizeof summary, DRY_RUN_SUMMARY,
                        static_cast<unsigned long long>(counted.changed),
                        static_cast<unsigned long long>(counted.added),
                        static_cast<unsigned long long>(counted.deleted),
                        static_cast<unsigned long long>(bytes), how);
    output_text(summary);
    // Nothing checks the separate writes above, so a failed one can only be noticed here.
    if (!output_finish()) {
        report(STANDARD_OUTPUT, error_text(output_error()));
        return false;
    }
    return true;
}
