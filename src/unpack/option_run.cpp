#include "option_run.h"

#include "archive_place.h"
#include "archive_test.h"
#include "core/archive_names.h"
#include "core/entry_copy.h"
#include "core/json_listing.h"
#include "core/listing_output.h"
#include "core/output_file.h"
#include "core/path_names.h"
#include "core/progress_line.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "core/sound_type.h"
#include "core/write_ahead.h"
#include "loaded_index.h"
#include "unpack_messages.h"
#include "unpack_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t INDEX_BUFFER_SIZE = std::size_t{64} * 1024;

// These serve each index in turn; nothing is allocated per entry.
char index_buffer[INDEX_BUFFER_SIZE];

// The stretch of picked entries being run, and which record each one is.
write_ahead stretch;
std::size_t stretch_records[NEW_FILES_MOST];

// The pair open for one run: the index read whole, the data file when the
// run needs it, and which files they are, so that no entry is written over
// them.
struct open_pair {
    loaded_index loaded;
    platform_file data = NO_FILE;
    std::uint64_t data_size = 0;
    archive_files identities{};
};

// Where the run stands, for the progress line.
struct run_count {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// An entry's name for messages; an empty one by its place in the index.
void entry_label(const open_pair &pair, std::size_t which, char *out, std::size_t room) {
    const char *name = name_of(pair.loaded, pair.loaded.records[which]);
    if (*name != '\0') {
        (void)std::snprintf(out, room, "%s", name);
        return;
    }
    record_label(which + 1, "empty name", out, room);
}

// Opens one file of the pair for reading; a folder counts as a file that
// cannot be opened. The hint says where the tool looked when the user did
// not say.
platform_file open_pair_file(const char *path, bool given, file_info &info) {
    platform_file file = open_for_reading(path);
    int error = errno;
    if (file != NO_FILE && (!describe_file(file, info) || info.kind == file_kind::folder)) {
        error = info.kind == file_kind::folder ? EISDIR : errno;
        close_file(file); // open for reading only: nothing to lose
        file = NO_FILE;
    }
    if (file == NO_FILE) {
        char reason[256];
        (void)std::snprintf(reason, sizeof reason, "%s%s", error_text(error),
                            given ? "" : RUN_IN_ITS_FOLDER);
        report_problem(path, reason);
    }
    return file;
}

// Reads the index whole; false after reporting.
bool load_pair_index(const archive_place &place, open_pair &pair) {
    file_info info{};
    platform_file file = open_pair_file(place.index, place.given, info);
    if (file == NO_FILE) {
        return false;
    }
    pair.identities.files[0] = info.identity;
    std::FILE *index = stream_of(file);
    if (index == nullptr) {
        report_error(place.index, errno);
        close_file(file); // open for reading only: nothing to lose
        return false;
    }
    // Unchecked: setvbuf fails only on arguments that are not these.
    (void)std::setvbuf(index, index_buffer, _IOFBF, sizeof index_buffer);
    bool loaded = load_index(index, pair.loaded);
    (void)std::fclose(index); // read only: nothing to lose
    if (!loaded) {
        report_text(OUT_OF_MEMORY);
    }
    return loaded;
}

bool open_pair_data(const archive_place &place, open_pair &pair) {
    file_info info{};
    pair.data = open_pair_file(place.data, place.given, info);
    pair.identities.files[1] = info.identity;
    pair.data_size = info.size;
    return pair.data != NO_FILE;
}

// The listing line of an entry, or its JSON object, whose type is read from
// the first bytes of its range.
void list_entry(const unpack_options &chosen, const open_pair &pair, const loaded_record &entry) {
    const char *name = name_of(pair.loaded, entry);
    if (chosen.quiet) {
        return;
    }
    if (!chosen.json) {
        output_listing_line(entry.record.entry_id, name, entry.record.start, entry.record.size);
        if (entry.record.reserved != 0) {
            output_text("***nonzero?\n");
            output_line_done();
        }
        return;
    }
    unsigned char first[SOUND_TYPE_BYTES];
    std::size_t wanted = entry.record.size < sizeof first ? entry.record.size : sizeof first;
    long long got = wanted > 0 ? read_at(pair.data, first, wanted, entry.record.start) : 0;
    std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    output_json_entry(entry.record, name, sound_type(first, count));
}

// Makes every folder of path that is missing, from its first separator past
// from on: what mkdir -p does.
void make_folders_of(char *path, std::size_t from) {
    const char *separators = platform_name_rules().separators;
    for (std::size_t at = from; path[at] != '\0'; ++at) {
        if (at > 0 && std::strchr(separators, path[at]) != nullptr) {
            char separator = path[at];
            path[at] = '\0';
            make_folder(path); // unchecked: the open that follows tells
            path[at] = separator;
        }
    }
}

// Opens the output at path, making its missing folders when the first
// attempt finds none. With keep_old, an existing file is never opened;
// existed tells whether the file stood there before.
open_outcome open_entry_file(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                             platform_file &output, bool &existed) {
    existed = false;
    for (int attempt = 0;; ++attempt) {
        open_outcome outcome = open_outcome::opened;
        if (keep_old) {
            output = create_file(path);
            outcome = output != NO_FILE ? open_outcome::opened : open_outcome::failed;
        } else {
            outcome = open_output_file(path, pair.identities, output, &existed);
        }
        if (outcome != open_outcome::failed || errno != ENOENT || attempt > 0) {
            return outcome;
        }
        make_folders_of(path, from);
    }
}

// Opens the output of the stretch's entry at, the plain way. A file written
// ahead for a later entry may be what stood in the way: with those removed,
// the open is tried once more.
open_outcome open_in_stretch(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                             std::size_t at, platform_file &output) {
    bool existed = false;
    open_outcome outcome = open_entry_file(path, from, pair, keep_old, output, existed);
    if (outcome == open_outcome::failed && undo_after(stretch, at)) {
        outcome = open_entry_file(path, from, pair, keep_old, output, existed);
    }
    if (outcome == open_outcome::opened && existed) {
        // A file made new cannot be one written ahead; one that stood there may.
        opened_in_stretch(stretch, at, output);
    }
    return outcome;
}

const copy_failure_words COPY_WORDS = {DATA_CUT_SHORT_HERE, nullptr, nullptr};

// Says what went wrong with an entry's copy, if anything; true when nothing did.
bool report_copy(copy_result result, const char *label, int error) {
    const char *text = copy_failure_text(result, error, COPY_WORDS);
    if (text == nullptr) {
        return true;
    }
    if (result == copy_result::data_unreadable) {
        char reason[128];
        (void)std::snprintf(reason, sizeof reason, "%s: %s", DATA_UNREADABLE_HERE, text);
        report_problem(label, reason);
    } else {
        report_problem(label, text);
    }
    return false;
}

// What became of an entry's file: whether the open worked, and if so the
// copy's result; error is errno of what failed.
struct file_outcome {
    open_outcome opened;
    copy_result copied;
    int error;
};

// Opens the output at path and copies the entry's bytes into it.
file_outcome write_entry_file(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                              std::size_t at) {
    const loaded_record &entry = pair.loaded.records[stretch_records[at]];
    platform_file output = NO_FILE;
    open_outcome outcome = open_in_stretch(path, from, pair, keep_old, at, output);
    if (outcome != open_outcome::opened) {
        return {outcome, copy_result::copied, errno};
    }
    copy_result result = copy_entry_data(pair.data, output, entry.record.start, entry.record.size);
    int error = errno;
    if (!close_written_file(output) && result == copy_result::copied) {
        result = copy_result::output_unwritable;
        error = errno;
    }
    return {outcome, result, error};
}

// Writes one entry, the stretch's at, under target; true when it is written
// whole.
bool write_entry(const unpack_options &chosen, const open_pair &pair, std::size_t at,
                 const char *target) {
    if (written_ahead(stretch, at)) {
        return true;
    }
    std::size_t which = stretch_records[at];
    const loaded_record &entry = pair.loaded.records[which];
    const char *name = name_of(pair.loaded, entry);
    char label[MAX_NAME_LENGTH + 64];
    entry_label(pair, which, label, sizeof label);
    if (!is_safe_path(name)) {
        report_problem(label, UNSAFE_NAME);
        return false;
    }
    char path[PLACE_ROOM];
    if (!join_path(target != nullptr ? target : ".", name, path, sizeof path)) {
        report_error(label, ENAMETOOLONG);
        return false;
    }
    std::size_t from = target != nullptr ? std::strlen(target) : 0;
    file_outcome done = write_entry_file(path, from, pair, chosen.keep_old, at);
    // Files written ahead for later entries may have taken the room this one
    // needed: with those removed, it is written once more.
    if (done.opened == open_outcome::opened && done.copied != copy_result::copied &&
        undo_after(stretch, at)) {
        if (chosen.keep_old) {
            // Made new by the first try, which -k does not keep from the second.
            (void)remove_path(path, false); // if it stays, the second try says so
        }
        done = write_entry_file(path, from, pair, chosen.keep_old, at);
    }
    if (done.opened != open_outcome::opened) {
        report_problem(label, done.opened == open_outcome::archive_file ? ARCHIVE_FILE_NAMED
                              : chosen.keep_old && done.error == EEXIST ? KEPT_OLD
                                                                        : error_text(done.error));
        return false;
    }
    return report_copy(done.copied, label, done.error);
}

// Writes one entry's bytes to standard output; false after reporting. A
// failure to write there ends the run.
bool write_entry_out(const open_pair &pair, std::size_t which, bool &output_broken) {
    const loaded_record &entry = pair.loaded.records[which];
    copy_result result =
        copy_entry_data(pair.data, standard_output_file(), entry.record.start, entry.record.size);
    int error = errno;
    char label[MAX_NAME_LENGTH + 64];
    entry_label(pair, which, label, sizeof label);
    output_broken = result == copy_result::output_unwritable;
    return report_copy(result, output_broken ? "standard output" : label, error);
}

// Starts the progress line, unless the listing or the bytes go to the same
// terminal (unasked), or the run only lists, which takes no time.
void start_progress(const unpack_options &chosen, const run_count &total) {
    bool output_on_terminal =
        standard_output_is_terminal() && (!chosen.quiet || chosen.mode == unpack_mode::to_stdout);
    progress_choice progress = chosen.progress;
    if (chosen.mode == unpack_mode::list ||
        (progress == progress_choice::on_a_terminal && output_on_terminal)) {
        progress = progress_choice::never;
    }
    progress_start(progress, total.entries, total.bytes);
}

// Fills the stretch with the picked records from record from on, and notes
// for writing ahead those an extraction may make new: a safe name, a path
// that fits, a range within the data file. Returns the record after it.
std::size_t fill_stretch(const unpack_options &chosen, const open_pair &pair, const char *target,
                         std::size_t from) {
    bool ahead = chosen.mode == unpack_mode::extract && write_ahead_possible();
    start_stretch(stretch, ahead);
    std::size_t which = from;
    for (; which < pair.loaded.count && !stretch_full(stretch); ++which) {
        const loaded_record &entry = pair.loaded.records[which];
        if (!entry.picked) {
            continue;
        }
        const char *name = name_of(pair.loaded, entry);
        char path[PLACE_ROOM];
        bool eligible = ahead && is_safe_path(name) &&
                        join_path(target != nullptr ? target : ".", name, path, sizeof path) &&
                        std::uint64_t{entry.record.start} + entry.record.size <= pair.data_size;
        stretch_records[stretch.count] = which;
        add_to_stretch(stretch, eligible ? path : "", entry.record.start, entry.record.size,
                       eligible);
    }
    return which;
}

// The picked entries, one by one, in index order, as the mode says, a
// stretch at a time; false when one of them failed.
bool run_entries(const unpack_options &chosen, const open_pair &pair, const char *target,
                 const run_count &total) {
    bool all_done = true;
    run_count done;
    start_progress(chosen, total);
    bool output_broken = false;
    for (std::size_t next = 0; next < pair.loaded.count && !output_broken;) {
        next = fill_stretch(chosen, pair, target, next);
        write_stretch_ahead(stretch, pair.data);
        for (std::size_t at = 0; at < stretch.count; ++at) {
            const loaded_record &entry = pair.loaded.records[stretch_records[at]];
            if (chosen.mode != unpack_mode::to_stdout) {
                list_entry(chosen, pair, entry);
            }
            if (chosen.mode == unpack_mode::extract && !write_entry(chosen, pair, at, target)) {
                all_done = false;
            }
            if (chosen.mode == unpack_mode::to_stdout &&
                !write_entry_out(pair, stretch_records[at], output_broken)) {
                all_done = false;
            }
            if (output_broken) {
                break;
            }
            done.entries += 1;
            done.bytes += entry.record.size;
            progress_at(done.entries, done.bytes);
        }
    }
    progress_end();
    return all_done;
}

// Makes the folder that entries go under, and its missing parents.
bool make_target(const char *target) {
    char path[PLACE_ROOM];
    if (!join_path(target, "", path, sizeof path)) {
        report_error(target, ENAMETOOLONG);
        return false;
    }
    make_folders_of(path, 0);
    make_folder(target); // unchecked: the look that follows tells
    file_info info{};
    if (!look_up(target, info) || info.kind != file_kind::folder) {
        report_error(target, info.kind == file_kind::folder ? errno : ENOTDIR);
        return false;
    }
    return true;
}

// Reports the patterns that picked nothing; whether there was none.
bool every_pattern_matched(char **patterns, int count, const bool *matched) {
    bool all = true;
    for (int which = 0; which < count; ++which) {
        if (!matched[which]) {
            report_problem(patterns[which], NOT_IN_ARCHIVE);
            all = false;
        }
    }
    return all;
}

// Reports a damaged index, after the records before the damage were dealt
// with; whether it was whole.
bool index_was_whole(const archive_place &place, index_read_result end) {
    const char *damage = index_damage_text(end);
    if (damage != nullptr) {
        report_problem(place.index, damage);
    }
    return damage == nullptr;
}

run_count picked_total(const loaded_index &loaded) {
    run_count total;
    for (std::size_t which = 0; which < loaded.count; ++which) {
        if (loaded.records[which].picked) {
            total.entries += 1;
            total.bytes += loaded.records[which].record.size;
        }
    }
    return total;
}

bool needs_data(const unpack_options &chosen) {
    return chosen.mode != unpack_mode::list || chosen.json;
}

// What the run asks of one pair, once it is open and its records picked.
bool run_on_pair(const unpack_options &chosen, const open_pair &pair, const char *target) {
    if (chosen.mode == unpack_mode::extract && target != nullptr && !make_target(target)) {
        return false;
    }
    if (chosen.mode == unpack_mode::to_stdout) {
        file_info out{};
        // The kernel copy goes to files only: to a pipe or a terminal the
        // buffer copies, with no call tried in vain per entry.
        set_kernel_copy(describe_file(standard_output_file(), out) &&
                        out.kind == file_kind::regular);
    }
    choose_copy_method(pair.data);
    bool done = run_entries(chosen, pair, target, picked_total(pair.loaded));
    if (chosen.mode == unpack_mode::test) {
        done = test_picked_records(pair.loaded, pair.data, pair.data_size) && done;
    }
    return done;
}

// Lists, tests or unpacks the pair at place into target; whether everything
// asked for was done.
bool run_on_place(const unpack_options &chosen, const archive_place &place, const char *target,
                  char **patterns, int pattern_count) {
    open_pair pair;
    auto *matched = static_cast<bool *>(std::malloc(static_cast<std::size_t>(pattern_count) + 1));
    bool opened = matched != nullptr && load_pair_index(place, pair) &&
                  (!needs_data(chosen) || open_pair_data(place, pair)) &&
                  pick_records(pair.loaded, patterns, pattern_count, matched);
    if (matched == nullptr) {
        report_text(OUT_OF_MEMORY);
    }
    bool done = opened && run_on_pair(chosen, pair, target);
    done = opened && every_pattern_matched(patterns, pattern_count, matched) && done;
    done = opened && index_was_whole(place, pair.loaded.end) && done;
    if (opened && place.dropped) {
        char line[PLACE_ROOM + 32];
        (void)std::snprintf(line, sizeof line, "%s%s", UNPACKED_INTO, target);
        report_text(line);
    }
    if (pair.data != NO_FILE) {
        close_file(pair.data); // read only: nothing to lose
    }
    free_index(pair.loaded);
    std::free(matched);
    return done;
}

} // namespace

int run_with_options(int argc, char **argv) {
    prepare_process();
    unpack_options chosen;
    int status = parse_unpack_options(argc, argv, chosen);
    if (status >= 0) {
        return status;
    }
    output_start();
    archive_places places;
    bool done = find_places(chosen, places);
    for (std::size_t which = 0; done && which < places.count; ++which) {
        const archive_place &place = places.places[which];
        const char *target = chosen.directory != nullptr ? chosen.directory
                             : place.dropped             ? place.target
                                                         : nullptr;
        if (!run_on_place(chosen, place, target, places.patterns, places.pattern_count)) {
            done = false;
        }
    }
    bool listed = output_finish();
    if (!listed) {
        report_error("standard output", output_error());
    }
    free_places(places);
    wait_for_key_before_the_console_closes();
    return done && listed ? 0 : 1;
}
