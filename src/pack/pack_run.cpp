#include "pack_run.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "pack_commit.h"
#include "pack_layout.h"
#include "pack_messages.h"
#include "pack_original.h"
#include "pack_plan.h"
#include "pack_walk.h"
#include "pack_write.h"

namespace {

// What an update finds before it writes anything: the original, which file
// each record takes its bytes from, the files PATHs add, and the plan made
// of them.
struct update_survey {
    original_pair original;
    std::vector<record_file> files;
    std::vector<file_identity> named; // the files the original's records name, sorted
    std::vector<tree_file> added;
    pack_plan plan;
};

std::string data_name_in(const output_pair &pair) {
    return joined_path(pair.folder_name, DATA_FILE_NAME);
}

// The files never packed: the output pair first, so that where a pair is
// both it is named as the output, then the original.
std::vector<kept_out> untouchable_files(const output_pair &pair, const original_pair &original) {
    std::vector<kept_out> untouchable = pair.files;
    untouchable.insert(untouchable.end(), original.files.begin(), original.files.end());
    return untouchable;
}

// Stores the walked files of the plan, each opened in its folder where the
// walk found it. One that turns out to be never packed, or a file the
// original names already, is left out, and the later ones' ids close up.
bool store_walked_files(pack_plan &plan, const std::vector<kept_out> &kept,
                        const std::vector<file_identity> &named) {
    walked_folder in;
    std::uint32_t left_out = 0;
    bool done = true;
    for (auto planned = plan.records.begin(); done && planned != plan.records.end(); ++planned) {
        if (planned->origin != byte_origin::walked_file) {
            continue;
        }
        byte_source source{};
        walked_open opened = open_walked_file(planned->file, in, kept, named, source);
        planned->entry.record.entry_id -= left_out;
        left_out += opened == walked_open::left_out ? 1 : 0;
        planned->stored = opened == walked_open::to_store;
        done = opened != walked_open::failed &&
               (!planned->stored || append_entry(source, planned->entry.record));
        if (source.file != NO_FILE) {
            close_file(source.file); // read only: nothing to lose
        }
    }
    close_walked_folder(in);
    return done;
}

// Opens a record's file to write its bytes, which must still be as many as
// the layout placed.
bool open_record_file(const planned_record &planned, byte_source &source) {
    file_identity identity{};
    source = {NO_FILE, 0, 0, true, planned.file};
    source.file = open_regular_file(planned.file, identity, source.size);
    if (source.file != NO_FILE && source.size != planned.size) {
        report(planned.file, CHANGED_WHILE_READ);
        close_file(source.file); // read only: nothing to lose
        source.file = NO_FILE;
    }
    return source.file != NO_FILE;
}

// Writes each changed record of an update where the layout placed it.
bool rewrite_changed(pack_plan &plan) {
    for (planned_record &planned : plan.records) {
        index_record &record = planned.entry.record;
        if (planned.origin != byte_origin::record_file || planned.place == placement::kept) {
            continue;
        }
        byte_source source{};
        if (planned.place == placement::emptied) {
            record.size = 0; // no byte to write, so none of the range changes: its start stays
            continue;
        }
        bool done = open_record_file(planned, source) && (planned.place == placement::over_its_range
                                                              ? write_entry_at(source, record.start)
                                                              : append_entry(source, record));
        record.size = done ? static_cast<std::uint32_t>(source.size) : record.size;
        if (source.file != NO_FILE) {
            close_file(source.file); // read only: nothing to lose
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

// Compact: every original record's bytes, from its file or from its range,
// laid out anew in index order.
bool write_compacted(const original_pair &original, pack_plan &plan) {
    for (planned_record &planned : plan.records) {
        if (planned.origin == byte_origin::walked_file) {
            continue;
        }
        index_record &record = planned.entry.record;
        byte_source source = original_bytes(original, record);
        if (planned.origin == byte_origin::record_file && !open_record_file(planned, source)) {
            return false;
        }
        bool done = append_entry(source, record);
        if (source.is_file) {
            close_file(source.file); // read only: nothing to lose
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

// The added files of an update, after the original's entries: none stored
// once for another.
bool store_added(update_survey &survey, const output_pair &pair) {
    share_identical_bytes(false);
    bool stored =
        store_walked_files(survey.plan, untouchable_files(pair, survey.original), survey.named);
    if (stored) {
        warn_of_bare_folders(survey.plan);
    }
    return stored;
}

// The data written out, the index written, the listing printed (before the
// renames: a run that cannot print it fails with the folder as it was), and
// the pair put in place.
bool finish_pair(const pack_options &options, const pack_plan &plan, output_pair &pair) {
    return finish_data() &&
           write_index(pair.index, joined_path(pair.folder_name, INDEX_FILE_NAME), plan) &&
           (!options.list || list_records(plan)) && commit_output_pair(pair);
}

bool run_create(const pack_options &options, output_pair &pair) {
    std::vector<tree_file> files;
    pack_plan plan;
    if (!note_standing_pair(options.replace, pair) || !open_output_pair(pair) ||
        !collect_tree(options.paths, files)) {
        return false;
    }
    if (!plan_create(options.first_id, files, plan)) {
        report(files.front().name, IDS_RUN_OUT);
        return false;
    }
    begin_data(pair.data, data_name_in(pair), 0, choose_alignment(options.alignment, plan, true),
               true);
    if (!store_walked_files(plan, pair.files, {})) {
        return false;
    }
    warn_of_bare_folders(plan);
    return finish_pair(options, plan, pair);
}

// Reads the original, finds its records' files and the files added, plans
// the new archive and tells which records' files changed.
bool survey_update(const pack_options &options, output_pair &pair, update_survey &survey) {
    if (!read_original(options.like, survey.original) ||
        !note_standing_pair(options.replace, pair) ||
        !find_record_files(survey.original, untouchable_files(pair, survey.original), survey.files,
                           survey.named) ||
        (!options.paths.empty() && !collect_tree(options.paths, survey.added))) {
        return false;
    }
    sort_identities(survey.named);
    measure_tree(survey.added);
    if (!plan_update(survey.original, survey.files, survey.added, survey.plan)) {
        report(survey.added.front().name, IDS_RUN_OUT);
        return false;
    }
    return options.compact || find_changes(survey.original, survey.plan);
}

// The original's data file, opened for appending to it in place, when it is
// still the very file that was read; NO_FILE otherwise.
platform_file open_data_in_place(const original_pair &original) {
    platform_file data = open_for_reading_and_writing(original.data_name.c_str());
    file_info opened{};
    if (data != NO_FILE &&
        (!describe_file(data, opened) || !same_file(opened.identity, original.data_file) ||
         opened.size != original.data_size)) {
        close_file(data); // nothing written through it
        data = NO_FILE;
    }
    return data;
}

// Whether the update appends in place, and why not; in_place then holds the
// original data file, open for appending. Appending in place can change
// neither what the old pair means nor any other file: the output is the
// original's folder, soundgc.big there is the very file read, with no other
// name, no record reaches past its end, and no entry would start past 4 GiB.
update_choice choose_way(const pack_options &options, update_survey &survey,
                         const output_pair &pair, std::uint64_t alignment,
                         platform_file &in_place) {
    const original_pair &original = survey.original;
    file_info standing{};
    update_facts facts{options.compact,
                       options.replace,
                       same_file(original.folder, pair.folder_identity),
                       look_up_in(pair.folder, DATA_FILE_NAME, false, standing) &&
                           standing.kind == file_kind::regular &&
                           same_file(standing.identity, original.data_file),
                       standing.links,
                       end_of_ranges(survey.plan, original.data_size) > original.data_size,
                       true,
                       false};
    place_update(survey.plan, false, original.data_size, alignment);
    facts.fits_in_place = first_past_4_gib(survey.plan) == nullptr;
    update_choice choice = choose_update_way(facts);
    if (choice.way == update_way::in_place) {
        in_place = open_data_in_place(original);
        facts.writable = in_place != NO_FILE;
        choice = choose_update_way(facts);
    }
    if (choice.way == update_way::by_copy) {
        place_update(survey.plan, true, original.data_size, alignment);
    }
    return choice;
}

bool update_in_place(const pack_options &options, update_survey &survey, output_pair &pair,
                     platform_file data, std::uint64_t alignment) {
    if (!open_output_pair_in_place(data, survey.original.data_size, pair)) {
        return false;
    }
    // Every byte the original index references stays as it is: changed
    // entries go after the end of the data file.
    begin_data(pair.data, data_name_in(pair), survey.original.data_size, alignment, false);
    return rewrite_changed(survey.plan) && store_added(survey, pair) &&
           finish_pair(options, survey.plan, pair);
}

bool update_by_copy(const pack_options &options, update_survey &survey, output_pair &pair,
                    std::uint64_t alignment, bool instead_of_in_place) {
    const planned_record *too_far = first_past_4_gib(survey.plan);
    if (too_far != nullptr) {
        report(too_far->file, PAST_4_GIB_EVEN_COPIED);
        return false;
    }
    if (instead_of_in_place) {
        report(survey.original.data_name, COPIED_NOT_APPENDED);
    }
    const original_pair &original = survey.original;
    if (!open_output_pair(pair)) {
        return false;
    }
    // The copy is made in the kernel: where the file system shares extents,
    // the new data file stores nothing twice.
    begin_data(pair.data, data_name_in(pair), 0, alignment, false);
    byte_source whole{original.data, 0, original.data_size, false, original.data_name};
    return copy_data_file(whole, end_of_ranges(survey.plan, original.data_size)) &&
           rewrite_changed(survey.plan) && store_added(survey, pair) &&
           finish_pair(options, survey.plan, pair);
}

bool update_compacted(const pack_options &options, update_survey &survey, output_pair &pair,
                      std::uint64_t alignment) {
    if (!open_output_pair(pair)) {
        return false;
    }
    begin_data(pair.data, data_name_in(pair), 0, alignment, true);
    return write_compacted(survey.original, survey.plan) && store_added(survey, pair) &&
           finish_pair(options, survey.plan, pair);
}

bool run_update(const pack_options &options, output_pair &pair) {
    update_survey survey;
    bool done = survey_update(options, pair, survey);
    std::uint64_t alignment = choose_alignment(options.alignment, survey.plan, false);
    platform_file in_place = NO_FILE;
    update_choice choice = done ? choose_way(options, survey, pair, alignment, in_place)
                                : update_choice{update_way::compact, copy_reason::none};
    if (done && choice.way == update_way::in_place) {
        done = update_in_place(options, survey, pair, in_place, alignment);
    } else if (done && choice.way == update_way::by_copy) {
        done = update_by_copy(options, survey, pair, alignment,
                              choice.why == copy_reason::would_pass_4_gib);
    } else if (done) {
        done = update_compacted(options, survey, pair, alignment);
    }
    if (survey.original.data != NO_FILE) {
        close_file(survey.original.data); // read only: nothing to lose
    }
    return done;
}

} // namespace

int run_pack(const pack_options &options) {
    // The folder is locked before the original is read, which may be the
    // pair in it that another run is replacing.
    output_pair pair;
    bool done = lock_output_folder(options.output_folder, pair) &&
                (options.like.empty() ? run_create(options, pair) : run_update(options, pair));
    close_output_pair(pair);
    return done ? 0 : 1;
}
