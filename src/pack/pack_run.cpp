#include "pack_run.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"
#include "pack/base/pack_read_ahead.h"
#include "pack/mods/pack_diff.h"
#include "pack/mods/pack_mod.h"
#include "pack_changes.h"
#include "pack_commit.h"
#include "pack_deleted.h"
#include "pack_layout.h"
#include "pack_original.h"
#include "pack_plan.h"
#include "pack_report.h"
#include "pack_unlisted.h"
#include "pack_walk.h"
#include "pack_warnings.h"
#include "pack_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>

namespace {

// What an update finds before it writes anything: the original, which file
// each record takes its bytes from, the files PATHs add, and the plan made
// of them.
struct update_survey {
    original_pair original;
    std::vector<record_file> files;
    std::vector<file_identity> named; // the files the original's records name, sorted
    std::vector<tree_file> added;
    std::vector<bool> deleted; // by --delete, one for each of the original's records
    pack_plan plan;
    bool nothing_to_do = false; // every mod is applied already
};

std::string data_name_in(const output_pair &pair) {
    return joined_path(pair.folder_name, DATA_FILE_NAME);
}

// The files never packed: the output pair first, so that where a pair is
// both it is named as the output, then the original.
std::vector<never_packed_file> never_packed_files(const output_pair &pair,
                                                  const original_pair &original) {
    std::vector<never_packed_file> never_packed = pair.never_packed;
    never_packed.insert(never_packed.end(), original.never_packed.begin(),
                        original.never_packed.end());
    return never_packed;
}

// Stores the walked files of the plan, each opened in its folder where the
// walk found it, read ahead. One that turns out to be never packed, or a
// file the original names already, is left out, and the later ones' ids
// close up.
bool store_walked_files(data_writer &out, pack_plan &plan,
                        const std::vector<never_packed_file> &never_packed,
                        const std::vector<file_identity> &named) {
    walked_files files{plan, never_packed, named};
    files.ahead = true;
    std::uint32_t left_out = 0;
    bool done = true;
    while (done && next_walked_file(files)) {
        planned_record &planned = plan.records[files.which];
        planned.entry.record.entry_id -= left_out;
        left_out += files.opened == walked_open::left_out ? 1 : 0;
        planned.stored = files.opened == walked_open::to_store;
        done = files.opened != walked_open::failed &&
               (!planned.stored || append_entry(out, files.source, planned.entry.record));
    }
    finish_walked_files(files);
    return done;
}

// The added files of an update, after the original's entries: none stored
// once for another.
bool store_added(data_writer &out, update_survey &survey, const output_pair &pair, bool every_one) {
    share_identical_bytes(out, false);
    bool stored = store_walked_files(out, survey.plan, never_packed_files(pair, survey.original),
                                     survey.named);
    if (stored) {
        warn_of_bare_folders(survey.plan, every_one);
    }
    return stored;
}

// The data written out, the index written, the listing printed (before the
// renames: a run that cannot print it fails with the folder as it was), and
// the pair put in place.
bool finish_pair(data_writer &out, bool list, const pack_plan &plan, output_pair &pair) {
    return finish_data(out) && stored_bytes_as_expected(out, plan) &&
           write_index(pair.index, joined_path(pair.folder_name, INDEX_FILE_NAME),
                       index_bytes(plan)) &&
           (!list || list_records(plan)) && commit_output_pair(pair);
}

// Whether any walked file was stored.
bool any_stored(const pack_plan &plan) {
    return std::any_of(plan.records.begin(), plan.records.end(),
                       [](const planned_record &planned) { return planned.stored; });
}

// Every file an update takes bytes from fits an entry: one of 4 GiB or more
// is refused before anything is opened for writing. False after reporting.
bool files_fit_entries(const pack_plan &plan) {
    auto too_large =
        std::find_if(plan.records.begin(), plan.records.end(), [](const planned_record &planned) {
            return planned.origin != byte_origin::original_range &&
                   planned.size > LARGEST_INDEX_WORD;
        });
    if (too_large == plan.records.end()) {
        return true;
    }
    report(walked_name_shown(too_large->root, too_large->file), TOO_LARGE);
    return false;
}

// Walks the PATHs and plans a new archive of what they hold; the temporaries
// are made first, so that the walk knows them and never packs one, unless it
// is a dry run, which writes nothing.
bool plan_new_archive(const pack_options &options, const pattern_list &excluded, output_pair &pair,
                      pack_plan &plan) {
    std::vector<tree_file> files;
    if (!note_standing_pair(options.replace, pair) ||
        (!options.dry_run && !open_output_pair(pair)) ||
        !collect_tree(options.paths, excluded, files)) {
        return false;
    }
    if (files.empty()) {
        report_line(NOTHING_TO_PACK);
        return false;
    }
    if (!plan_create(options.first_id, files, plan)) {
        report(files.front().name, IDS_RUN_OUT);
        return false;
    }
    return true;
}

// A dry run of a create: what would be stored, as the files are now.
bool print_new_archive(pack_plan &plan, const output_pair &pair) {
    if (!probe_walked_files(plan, pair.never_packed, {})) {
        return false;
    }
    if (!any_stored(plan)) {
        report_line(NOTHING_TO_PACK);
        return false;
    }
    return print_changes(plan, bytes_to_write(plan, update_way::compact, true, 0), HOW_NEW);
}

bool run_create(const pack_options &options, const pattern_list &excluded, output_pair &pair) {
    pack_plan plan;
    if (!plan_new_archive(options, excluded, pair, plan)) {
        return false;
    }
    if (options.dry_run) {
        return print_new_archive(plan, pair);
    }
    data_writer out;
    begin_data(out, pair.data, data_name_in(pair), 0, choose_alignment(options.alignment, nullptr),
               true);
    show_progress(options.progress, plan.records.size(), 0);
    if (!store_walked_files(out, plan, pair.never_packed, {})) {
        return false;
    }
    if (!any_stored(plan)) {
        report_line(NOTHING_TO_PACK); // every file was one never packed
        return false;
    }
    warn_of_bare_folders(plan, options.list || options.each_bare_folder);
    return finish_pair(out, options.list, plan, pair);
}

// Which records --delete leaves out; false after reporting a pattern that
// picks none.
bool find_deleted(const pack_options &options, update_survey &survey) {
    pattern_list deleted(options.deleted);
    std::vector<bool> matched;
    survey.deleted = records_deleted(survey.original.records, deleted, matched, options.progress);
    bool all_matched = true;
    for (std::size_t which = 0; which < matched.size(); ++which) {
        if (!matched[which]) {
            const std::string &given = options.deleted[which];
            report(given.empty() ? EMPTY_DELETE : given, NOT_IN_ARCHIVE);
            all_matched = false;
        }
    }
    return all_matched;
}

// The names of the files an update knows: the original's records' (deleted
// ones too) and the added files', sorted.
std::vector<std::string> known_names(const update_survey &survey) {
    std::vector<std::string> known;
    known.reserve(survey.original.records.size() + survey.added.size());
    std::transform(survey.original.records.begin(), survey.original.records.end(),
                   std::back_inserter(known),
                   [](const new_record &entry) { return stored_form(entry.as_path()); });
    std::transform(survey.added.begin(), survey.added.end(), std::back_inserter(known),
                   [](const tree_file &file) { return file.name; });
    std::sort(known.begin(), known.end());
    return known;
}

// Plans the new archive from what the survey found; false after reporting
// ids that would run out.
bool plan_the_update(update_survey &survey) {
    if (!plan_update(survey.original, survey.files, survey.deleted, survey.added, survey.plan)) {
        report(survey.added.front().name, IDS_RUN_OUT);
        return false;
    }
    return true;
}

// The names of the records whose files are gone, each once, as many as a
// line holds, then how many in all; named gets how many names it gives.
std::string gone_names(const original_pair &original, const std::vector<std::size_t> &gone,
                       std::size_t &named) {
    constexpr std::size_t ROOM = 4000; // a report cuts a longer part
    std::set<std::string> said;
    std::string names;
    for (std::size_t which : gone) {
        std::string name = original.records[which].as_path();
        if (names.size() + name.size() > ROOM) {
            named = said.size() + 1;
            return names + MORE_FILES + GONE_IN_ALL_BEFORE + std::to_string(gone.size()) +
                   GONE_IN_ALL_AFTER;
        }
        if (said.insert(name).second) {
            names += (names.empty() ? "" : NAMES_BETWEEN) + name;
        }
    }
    named = said.size();
    return names;
}

// The records whose files are gone: with -A deleted, as --delete would; else
// named all on one line, with how to go on. False after reporting.
bool take_gone_records(const std::vector<std::size_t> &gone, bool all, update_survey &survey) {
    if (gone.empty()) {
        return true;
    }
    if (all) {
        for (std::size_t which : gone) {
            survey.deleted[which] = true;
        }
        return true;
    }
    std::size_t named = 0;
    std::string names = gone_names(survey.original, gone, named);
    report(names, std::string(error_text(ENOENT)) + (named == 1 ? TO_DELETE_IT : TO_DELETE_THEM));
    return false;
}

// Whether a walked file is named as a pair's file, at any depth: -A adds
// none (a backup of the pair kept in the tree, or an output pair there), as
// the files an update leaves out are never said to be one.
bool named_as_a_pair_file(const std::string &name) {
    const char *own = last_component(name.c_str());
    return std::strcmp(own, INDEX_FILE_NAME) == 0 || std::strcmp(own, DATA_FILE_NAME) == 0;
}

// -A's files to add: those of the walk a create makes of the current folder
// that no record names and no PATH adds, listed with the PATHs' files in the
// order a create lists them.
bool collect_unnamed_files(const pattern_list &excluded, update_survey &survey) {
    std::vector<tree_file> walked;
    if (!collect_tree({"."}, excluded, walked)) {
        return false;
    }
    std::vector<std::string> known = known_names(survey);
    for (tree_file &file : walked) {
        if (!std::binary_search(known.begin(), known.end(), file.name) &&
            !named_as_a_pair_file(file.name)) {
            survey.added.push_back(std::move(file));
        }
    }
    sort_in_tree_order(survey.added);
    return true;
}

// The update from the files here: the original's records' files, compared
// as they are looked up unless the update copies them all (--compact), and
// the files added from PATHs; with -A, the tree as it stands.
bool plan_tree_update(const pack_options &options, const pattern_list &excluded,
                      const std::vector<never_packed_file> &never_packed, update_survey &survey) {
    std::vector<std::size_t> gone;
    if (!find_record_files(survey.original, never_packed, survey.deleted, !options.compact,
                           survey.files, survey.named, gone) ||
        !take_gone_records(gone, options.all, survey) ||
        (!options.paths.empty() && !collect_tree(options.paths, excluded, survey.added)) ||
        (options.all && !collect_unnamed_files(excluded, survey))) {
        return false;
    }
    if (!survey.added.empty()) {
        sort_identities(survey.named); // for the walked files, the only ones to look in it
    }
    if (!measure_tree(survey.added) || !plan_the_update(survey)) {
        return false;
    }
    if (!options.all) {
        warn_of_unlisted_files(find_unlisted_files(known_names(survey), excluded));
    }
    return true;
}

// Walks each mod's folder and reads its manifest, where it has one. --exclude
// leaves out files of a plain folder only: a manifest's files are taken as it
// lists them.
bool read_mods(const std::vector<std::string> &names, const pattern_list &excluded,
               const std::vector<never_packed_file> &never_packed, std::vector<mod_folder> &mods) {
    const pattern_list none(std::vector<std::string>{});
    for (const std::string &name : names) {
        mods.push_back({name, {}, has_a_manifest(name), {}});
        mod_folder &mod = mods.back();
        if (mod.has_manifest && !excluded.texts.empty()) {
            report(name, EXCLUDE_NOT_FOR_MODS);
        }
        if (!is_mod_folder(name) ||
            !collect_folder(name, mod.has_manifest ? none : excluded, mod.files) ||
            !take_mod_files(mod, never_packed)) {
            return false;
        }
    }
    return true;
}

// The update from mod folders, checked against what each was made for; one
// applied already is left out, and with none left there is nothing to do.
bool plan_mod_update(const pack_options &options, const pattern_list &excluded,
                     const std::vector<never_packed_file> &never_packed, update_survey &survey) {
    std::vector<mod_folder> mods;
    if (!read_mods(options.mods, excluded, never_packed, mods)) {
        return false;
    }
    for (mod_folder &mod : mods) {
        mod.files_as_entries = options.mod_files_as_entries;
    }
    if (options.ignore_base) {
        warn_of_unchecked_bases(mods);
    } else if (!check_mod_bases(survey.original, mods)) {
        return false;
    }
    survey.nothing_to_do = mods.empty();
    apply_mods(survey.original, mods, survey.files, survey.deleted, survey.added);
    return plan_the_update(survey);
}

// Whether the original's index stands in folder; false after saying, where
// it does not, in which folder to run or what to give --like.
bool original_index_stands(const std::string &folder) {
    std::string index_name = joined_path(folder, INDEX_FILE_NAME);
    file_info info{};
    if (look_up(index_name.c_str(), info) || errno != ENOENT) {
        return true; // the open says what else is wrong
    }
    report(index_name,
           std::string(error_text(ENOENT)) + (folder == "." ? RUN_IN_ITS_FOLDER : GIVE_ITS_FOLDER));
    return false;
}

// Reads the original pair in folder, finds what changes it, and plans the
// new archive; pair is the output pair, if one is written.
bool plan_update_of(const pack_options &options, const pattern_list &excluded,
                    const std::string &folder, output_pair *pair, update_survey &survey) {
    if (!original_index_stands(folder) || !read_original(folder, survey.original) ||
        (pair != nullptr && !note_standing_pair(options.replace, *pair)) ||
        !find_deleted(options, survey)) {
        return false;
    }
    std::vector<never_packed_file> never_packed = pair != nullptr
                                                      ? never_packed_files(*pair, survey.original)
                                                      : files_never_in_a_mod(survey.original);
    if (!options.mods.empty()) {
        return plan_mod_update(options, excluded, never_packed, survey);
    }
    return plan_tree_update(options, excluded, never_packed, survey);
}

// Plans the update and tells which records' files changed.
bool survey_update(const pack_options &options, const pattern_list &excluded, output_pair &pair,
                   update_survey &survey) {
    // A compacted run writes every entry anew and need not compare; its dry
    // run compares, to count what the run changes.
    return plan_update_of(options, excluded, options.like, &pair, survey) &&
           ((options.compact && !options.dry_run) ||
            find_changes(survey.original, survey.plan, options.progress)) &&
           warn_of_format_changes(survey.original, survey.plan, options.mod_files_as_entries) &&
           files_fit_entries(survey.plan);
}

// Progress of an update: the entries it writes, and their bytes.
void show_update_progress(progress_choice progress, bool compact, const pack_plan &plan) {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (const planned_record &planned : plan.records) {
        if (compact || planned.place == placement::appended) {
            ++entries;
            bytes += planned.origin == byte_origin::original_range ? planned.entry.record.size
                                                                   : planned.size;
        }
    }
    show_progress(progress, entries, bytes);
}

// Whether the update appends in place, and why not; in_place then holds the
// original data file, open for appending. Appending in place can change
// neither what the old pair means nor any other file: the output is the
// original's folder, soundgc.big there is the very file read, with no other
// name, no record reaches past its end, and no entry would start past 4 GiB.
// The data file is opened for writing only when all else allows it.
update_choice choose_way(const pack_options &options, update_survey &survey,
                         const output_pair &pair, std::uint64_t alignment,
                         platform_file &in_place) {
    const original_pair &original = survey.original;
    file_info standing{};
    update_facts facts;
    facts.compact = options.compact;
    facts.replace = options.replace;
    facts.same_folder = same_file(original.folder, pair.folder_identity);
    facts.same_file_standing = look_up_in(pair.folder, DATA_FILE_NAME, false, standing) &&
                               standing.kind == file_kind::regular &&
                               same_file(standing.identity, original.data_file);
    facts.links = standing.links;
    update_choice choice = lay_out_update(survey.plan, facts, original.data_size, alignment);
    if (choice.way == update_way::in_place) {
        in_place = open_data_in_place(original);
        facts.writable = in_place != NO_FILE;
        choice = facts.writable ? choice
                                : lay_out_update(survey.plan, facts, original.data_size, alignment);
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
    data_writer out;
    begin_data(out, pair.data, data_name_in(pair), survey.original.data_size, alignment, false);
    show_update_progress(options.progress, options.compact, survey.plan);
    return rewrite_changed(out, survey.plan) &&
           store_added(out, survey, pair, options.list || options.each_bare_folder) &&
           finish_pair(out, options.list, survey.plan, pair);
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
    data_writer out;
    begin_data(out, pair.data, data_name_in(pair), 0, alignment, false);
    show_update_progress(options.progress, options.compact, survey.plan);
    byte_source whole = data_range(original.data, 0, original.data_size, original.data_name);
    if (!copy_data_file(out, whole, end_of_ranges(survey.plan, original.data_size)) ||
        !rewrite_changed(out, survey.plan) ||
        !store_added(out, survey, pair, options.list || options.each_bare_folder)) {
        return false;
    }
    warn_of_zeros(out, survey.plan, original.data_size);
    return finish_pair(out, options.list, survey.plan, pair);
}

bool update_compacted(const pack_options &options, update_survey &survey, output_pair &pair,
                      std::uint64_t alignment) {
    if (!open_output_pair(pair)) {
        return false;
    }
    data_writer out;
    begin_data(out, pair.data, data_name_in(pair), 0, alignment, true);
    show_update_progress(options.progress, options.compact, survey.plan);
    return write_compacted(out, survey.original, survey.plan) &&
           store_added(out, survey, pair, options.list || options.each_bare_folder) &&
           finish_pair(out, options.list, survey.plan, pair);
}

// A dry run of an update: what would change, and how.
bool print_update(const update_survey &survey, update_choice choice) {
    const char *how = choice.way == update_way::in_place  ? HOW_IN_PLACE
                      : choice.way == update_way::by_copy ? HOW_BY_COPY
                                                          : HOW_COMPACTED;
    bool new_data_file = choice.way == update_way::compact;
    return print_changes(
        survey.plan,
        bytes_to_write(survey.plan, choice.way, new_data_file, survey.original.data_size), how);
}

// The last line of an update that writes its pair elsewhere than the
// original's folder: where it went, and how to update the original instead,
// the folder quoted as a shell takes it back.
void say_where_the_pair_went(const pack_options &options) {
    report_line((options.dry_run ? WOULD_WRITE_PAIR_IN : WROTE_PAIR_IN) + options.output_folder +
                ORIGINAL_UNCHANGED + options.like + IS_UNCHANGED + shell_word(options.like) +
                UPDATES_IT);
}

// Runs the update the way chosen.
bool run_update_way(const pack_options &options, update_survey &survey, output_pair &pair,
                    update_choice choice, platform_file in_place, std::uint64_t alignment) {
    if (options.dry_run) {
        if (in_place != NO_FILE) {
            close_file(in_place); // nothing written through it
        }
        return print_update(survey, choice);
    }
    switch (choice.way) {
    case update_way::in_place:
        return update_in_place(options, survey, pair, in_place, alignment);
    case update_way::by_copy:
        return update_by_copy(options, survey, pair, alignment,
                              choice.why == copy_reason::would_pass_4_gib);
    case update_way::compact:
        return update_compacted(options, survey, pair, alignment);
    }
    return false;
}

bool run_update(const pack_options &options, const pattern_list &excluded, output_pair &pair) {
    update_survey survey;
    bool done =
        survey_update(options, excluded, pair, survey) &&
        (!options.dry_run ||
         probe_walked_files(survey.plan, never_packed_files(pair, survey.original), survey.named));
    if (done && !survey.nothing_to_do) {
        std::uint64_t alignment = choose_alignment(options.alignment, &survey.original.records);
        platform_file in_place = NO_FILE;
        update_choice choice = choose_way(options, survey, pair, alignment, in_place);
        done = run_update_way(options, survey, pair, choice, in_place, alignment);
        if (done && !same_file(survey.original.folder, pair.folder_identity)) {
            say_where_the_pair_went(options);
        }
    }
    if (survey.original.data != NO_FILE) {
        close_file(survey.original.data); // read only: nothing to lose
    }
    return done;
}

// Makes a mod of what changed here against the pair in --diff's folder, or
// says what it would hold.
bool run_diff(const pack_options &options, const pattern_list &excluded) {
    update_survey survey;
    bool done = plan_update_of(options, excluded, options.diff, nullptr, survey) &&
                find_changes(survey.original, survey.plan, options.progress) &&
                warn_of_format_changes(survey.original, survey.plan, false);
    std::vector<never_packed_file> never_packed = files_never_in_a_mod(survey.original);
    mod_contents mod;
    if (done && options.dry_run) {
        done = probe_walked_files(survey.plan, never_packed, survey.named) &&
               print_changes(survey.plan, mod_bytes(survey.original, survey.plan), HOW_INTO_MOD);
    } else if (done) {
        done = gather_mod(survey.original, survey.plan, survey.deleted, never_packed, survey.named,
                          mod) &&
               write_mod(options.output_folder, mod);
        if (done && mod.manifest.lines.empty()) {
            report(options.diff, MOD_HOLDS_NOTHING);
        }
    }
    if (survey.original.data != NO_FILE) {
        close_file(survey.original.data); // read only: nothing to lose
    }
    return done;
}

} // namespace

int run_pack(const pack_options &options) {
    if (!options.directory.empty() && !change_folder(options.directory.c_str())) {
        report_errno(options.directory);
        return 1;
    }
    const pattern_list excluded(options.excluded);
    if (!options.diff.empty()) {
        return run_diff(options, excluded) ? 0 : 1; // a mod folder, not a pair: nothing to lock
    }
    // The folder is locked before the original is read, which may be the
    // pair in it that another run is replacing.
    output_pair pair;
    bool done = lock_output_folder(options.output_folder, pair) &&
                (options.like.empty() ? run_create(options, excluded, pair)
                                      : run_update(options, excluded, pair));
    close_output_pair(pair);
    return done ? 0 : 1;
}
