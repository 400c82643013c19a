#include "option_run.h"

#include "archive_check.h"
#include "archive_place.h"
#include "core/archive_names.h"
#include "core/entry_copy.h"
#include "core/json_listing.h"
#include "core/listing_output.h"
#include "core/output_file.h"
#include "core/path_names.h"
#include "core/progress_line.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "core/sound_facts.h"
#include "core/write_ahead.h"
#include "loaded_index.h"
#include "noted_index.h"
#include "pair_file.h"
#include "unpack_messages.h"
#include "unpack_options.h"
#include "unpacked_check.h"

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

// Where the entries of one pair go: -C's folder, a drop's new folder beside
// the pair, or here (asked null). The folder is made only once an entry is
// to be written into it, and a drop's is never one that stood there already.
struct output_target {
    const char *asked = nullptr; // -C's folder, or the drop's ".../soundgc"
    bool dropped = false;
    bool made = false;
    bool failed = false;
    char path[PLACE_ROOM] = {};
};

// The folder entries are written under, once made; null for here.
const char *target_path(const output_target &target) {
    return target.asked != nullptr ? target.path : nullptr;
}

// Where the run stands, for the progress line.
struct run_count {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// An entry's name for messages; an empty one by its label, as -l shows it.
void entry_label(const open_pair &pair, std::size_t which, char *out, std::size_t room) {
    const loaded_record &record = pair.loaded.records[which];
    const char *name = name_of(pair.loaded, record);
    if (*name != '\0') {
        (void)std::snprintf(out, room, "%s", name);
        return;
    }
    record_label(record.record.entry_id, name, out, room);
}

// Opens the index as a stream; null after reporting.
std::FILE *open_index_stream(const archive_place &place, open_pair &pair) {
    file_info info{};
    platform_file file = open_pair_file(place.index, place.given, info);
    if (file == NO_FILE) {
        return nullptr;
    }
    pair.identities.files[0] = info.identity;
    std::FILE *index = stream_of(file);
    if (index == nullptr) {
        report(place.index, error_text(errno));
        close_file(file); // open for reading only: nothing to lose
        return nullptr;
    }
    // Unchecked: setvbuf fails only on arguments that are not these.
    (void)std::setvbuf(index, index_buffer, _IOFBF, sizeof index_buffer);
    return index;
}

// Reads the index whole; false after reporting.
bool load_pair_index(const archive_place &place, open_pair &pair) {
    std::FILE *index = open_index_stream(place, pair);
    if (index == nullptr) {
        return false;
    }
    bool loaded = load_index(index, pair.loaded);
    (void)std::fclose(index); // read only: nothing to lose
    if (!loaded) {
        report_line(OUT_OF_MEMORY);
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

// Reads count bytes of the entry from offset into bytes, as far as the data
// file holds them; how many it read.
std::size_t read_of_entry(const open_pair &pair, const index_record &record, std::uint64_t offset,
                          unsigned char *bytes, std::size_t count) {
    long long got = count > 0 ? read_at(pair.data, bytes, count, record.start + offset) : 0;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// An entry of the data file, as the sound readers read it.
class entry_source : public sound_source {
  public:
    entry_source(const open_pair &pair, const index_record &record)
        : pair_(pair), record_(record) {}

    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        return read_of_entry(pair_, record_, offset, bytes, count);
    }

  private:
    const open_pair &pair_;
    const index_record &record_;
};

// The entry's JSON object: its type and what its sound's headers say.
void list_json_entry(const open_pair &pair, const index_record &record, const char *name) {
    entry_source source(pair, record);
    sound_reading reading = read_sound(source, record.size);
    output_json_entry(record, name, reading.type, reading.known ? &reading.facts : nullptr);
}

// The listing line of an entry, or its JSON object.
void list_entry(const unpack_options &chosen, const open_pair &pair, const index_record &record,
                const char *name) {
    if (chosen.quiet) {
        return;
    }
    if (chosen.json) {
        list_json_entry(pair, record, name);
        return;
    }
    output_listing_line(record.entry_id, name, record.start, record.size);
    if (record.reserved != 0) {
        output_text("***nonzero?\n");
        output_line_done();
    }
}

// A folder of an entry's path that could not be made: the length of its
// path, 0 for none, and why.
struct folder_failure {
    std::size_t length = 0;
    int error = 0;
};

// Makes every folder of path that is missing, from its first separator past
// from on, as mkdir -p does; notes the first that could not be made, where
// one is not there already, for the open that then fails to name it.
folder_failure make_folders_of(char *path, std::size_t from) {
    const char *separators = platform_name_rules().separators;
    folder_failure failed;
    for (std::size_t at = from; path[at] != '\0'; ++at) {
        if (at > 0 && std::strchr(separators, path[at]) != nullptr) {
            char separator = path[at];
            path[at] = '\0';
            file_info info{};
            bool made = make_folder(path);
            int error = errno;
            if (!made && failed.length == 0 && error != EEXIST && !look_up(path, info)) {
                failed = {at, error};
            }
            path[at] = separator;
        }
    }
    return failed;
}

// Opens the output at path, making its missing folders when the first
// attempt finds none. With keep_old, an existing file is never opened;
// existed tells whether the file stood there before, folder which folder
// could not be made.
open_outcome open_entry_file(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                             platform_file &output, bool &existed, folder_failure &folder) {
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
        folder = make_folders_of(path, from);
    }
}

// Opens the output of the stretch's entry at, the plain way. A file written
// ahead for a later entry may be what stood in the way, or what the open
// landed on (through a link, say, that the plain run finds dangling): with
// those removed, the open is tried once more.
open_outcome open_in_stretch(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                             std::size_t at, platform_file &output, folder_failure &folder) {
    bool existed = false;
    open_outcome outcome = open_entry_file(path, from, pair, keep_old, output, existed, folder);
    if (outcome == open_outcome::failed && undo_after(stretch, at)) {
        outcome = open_entry_file(path, from, pair, keep_old, output, existed, folder);
    }
    // A file made new cannot be one written ahead; one that stood there may.
    if (outcome == open_outcome::opened && existed && landed_on_made_ahead(stretch, at, output)) {
        close_file(output); // nothing written to it yet
        outcome = open_entry_file(path, from, pair, keep_old, output, existed, folder);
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
        report(label, reason);
    } else {
        report(label, text);
    }
    return false;
}

// What became of an entry's file: whether the open worked, and if so the
// copy's result; error is errno of what failed, folder the folder that
// could not be made.
struct file_outcome {
    open_outcome opened;
    copy_result copied;
    int error;
    folder_failure folder;
};

// Opens the output at path and copies the entry's bytes into it.
file_outcome write_entry_file(char *path, std::size_t from, const open_pair &pair, bool keep_old,
                              std::size_t at) {
    const loaded_record &entry = pair.loaded.records[stretch_records[at]];
    platform_file output = NO_FILE;
    folder_failure folder;
    // Noted as it is opened, until its bytes are all there: an interrupt
    // removes the file it copies into.
    hold_interrupts();
    open_outcome outcome = open_in_stretch(path, from, pair, keep_old, at, output, folder);
    int open_error = errno;
    if (outcome == open_outcome::opened) {
        note_entry_output(output, path, std::strlen(path));
    }
    release_interrupts();
    if (outcome != open_outcome::opened) {
        return {outcome, copy_result::copied, open_error, folder};
    }
    copy_result result = copy_entry_data(pair.data, output, entry.record.start, entry.record.size);
    int error = errno;
    // A failed write leaves no cut file under the entry's name.
    if (result == copy_result::output_unwritable) {
        remove_failed_entry_output();
    } else {
        forget_entry_output();
    }
    if (!close_written_file(output) && result == copy_result::copied) {
        result = copy_result::output_unwritable;
        error = errno;
    }
    return {outcome, result, error, {}};
}

// What -k found at path where it would make an entry's file: a file, which
// it keeps, or a folder or something else that is no file to keep.
const char *kept_words(const char *path) {
    file_info info{};
    if (!look_up(path, info)) {
        return KEPT_OTHER; // a dangling link
    }
    return info.kind == file_kind::regular  ? KEPT_OLD
           : info.kind == file_kind::folder ? KEPT_FOLDER
                                            : KEPT_OTHER;
}

// Says why an entry's file could not be opened: a folder on its way that
// could not be made is named with its own error.
void report_unopened(const unpack_options &chosen, const char *label, char *path,
                     const file_outcome &done) {
    if (done.opened == open_outcome::archive_file) {
        report(label, ARCHIVE_FILE_NAMED);
    } else if (chosen.keep_old && done.error == EEXIST) {
        report(label, kept_words(path));
    } else if (done.folder.length > 0 && done.error == ENOENT) {
        path[done.folder.length] = '\0';
        report(path, error_text(done.folder.error));
    } else {
        report(label, error_text(done.error));
    }
}

// Writes one entry, the stretch's at, under target; true when it is written
// whole.
bool write_entry(const unpack_options &chosen, const open_pair &pair, std::size_t at,
                 const char *target) {
    come_to_entry(stretch, at);
    if (written_ahead(stretch, at)) {
        return true;
    }
    std::size_t which = stretch_records[at];
    const loaded_record &entry = pair.loaded.records[which];
    const char *name = name_of(pair.loaded, entry);
    char label[MAX_NAME_LENGTH + 64];
    entry_label(pair, which, label, sizeof label);
    if (!is_safe_path(name)) {
        report(label, UNSAFE_NAME);
        return false;
    }
    char path[PLACE_ROOM];
    if (!join_path(target != nullptr ? target : ".", name, path, sizeof path)) {
        report(label, error_text(ENAMETOOLONG));
        return false;
    }
    std::size_t from = target != nullptr ? std::strlen(target) : 0;
    clear_way_for_plain(stretch, at);
    file_outcome done = write_entry_file(path, from, pair, chosen.keep_old, at);
    // Files written ahead for later entries may have taken the room this one
    // needed: with those removed, it is written once more.
    if (done.opened == open_outcome::opened && done.copied != copy_result::copied &&
        undo_after(stretch, at)) {
        if (chosen.keep_old && done.copied != copy_result::output_unwritable) {
            // Made new by the first try, which -k does not keep from the second
            // (a failed write removed it already).
            (void)remove_path(path, false); // if it stays, the second try says so
        }
        done = write_entry_file(path, from, pair, chosen.keep_old, at);
    }
    if (done.opened != open_outcome::opened) {
        report_unopened(chosen, label, path, done);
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
    return report_copy(result, output_broken ? STANDARD_OUTPUT : label, error);
}

// Whether the progress line is shown: as asked, but not unasked where the
// listing or the bytes go to the same terminal.
progress_choice progress_asked(const unpack_options &chosen) {
    bool output_on_terminal =
        standard_output_is_terminal() && (!chosen.quiet || chosen.mode == unpack_mode::to_stdout);
    return chosen.progress == progress_choice::on_a_terminal && output_on_terminal
               ? progress_choice::never
               : chosen.progress;
}

// Starts the progress line, as asked, unless the run only lists, which takes
// no time.
void start_progress(const unpack_options &chosen, const run_count &total) {
    progress_start(chosen.mode == unpack_mode::list ? progress_choice::never
                                                    : progress_asked(chosen),
                   total.entries, total.bytes);
}

// Makes the folder that entries go under, and its missing parents.
bool make_asked_target(const char *target) {
    char path[PLACE_ROOM];
    if (!join_path(target, "", path, sizeof path)) {
        report(target, error_text(ENAMETOOLONG));
        return false;
    }
    (void)make_folders_of(path, 0); // unchecked: the look that follows tells
    (void)make_folder(target);      // likewise
    file_info info{};
    if (!look_up(target, info) || info.kind != file_kind::folder) {
        report(target, error_text(info.kind == file_kind::folder ? errno : ENOTDIR));
        return false;
    }
    return true;
}

constexpr int MOST_DROPPED_FOLDERS = 1000;

// Makes a drop's folder new: "soundgc" beside the pair, or where anything
// stands there (an earlier drop's folder, holding edits, say), the next free
// one of "soundgc-2", "soundgc-3" and on. Never one that stood there.
bool make_dropped_target(output_target &target) {
    for (int number = 1; number <= MOST_DROPPED_FOLDERS; ++number) {
        int written =
            number == 1
                ? std::snprintf(target.path, sizeof target.path, "%s", target.asked)
                : std::snprintf(target.path, sizeof target.path, "%s-%d", target.asked, number);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof target.path) {
            report(target.asked, error_text(ENAMETOOLONG));
            return false;
        }
        if (make_folder(target.path)) {
            return true;
        }
        if (errno != EEXIST) {
            report(target.path, error_text(errno));
            return false;
        }
    }
    report(target.path, error_text(EEXIST));
    return false;
}

// Makes the target folder, once, before the first entry is written into it.
bool ensure_target(output_target &target) {
    if (target.asked == nullptr || target.made || target.failed) {
        return !target.failed;
    }
    bool made = target.dropped ? make_dropped_target(target) : make_asked_target(target.asked);
    if (made && !target.dropped) {
        (void)std::snprintf(target.path, sizeof target.path, "%s", target.asked); // it fits: made
    }
    target.made = made;
    target.failed = !made;
    return made;
}

// Fills the stretch with the picked records from record from on, and notes
// for writing ahead those an extraction may make new: a safe name, a path
// that fits, a range within the data file. Returns the record after it.
std::size_t fill_stretch(const unpack_options &chosen, const open_pair &pair, output_target &target,
                         std::size_t from) {
    bool extracting = chosen.mode == unpack_mode::extract;
    bool ahead = extracting && write_ahead_possible();
    start_stretch(stretch, ahead, folders_ahead::every_level);
    std::size_t which = from;
    for (; which < pair.loaded.count && !stretch_full(stretch); ++which) {
        const loaded_record &entry = pair.loaded.records[which];
        if (!entry.picked) {
            continue;
        }
        const char *name = name_of(pair.loaded, entry);
        bool safe = is_safe_path(name);
        if (extracting && safe && !ensure_target(target)) {
            return which; // the run stops: nothing can be written
        }
        char path[PLACE_ROOM];
        const char *under = target_path(target);
        stretch.standing =
            under != nullptr ? std::strlen(under) : 0; // made by now, or the current folder
        bool eligible = ahead && safe &&
                        join_path(under != nullptr ? under : ".", name, path, sizeof path) &&
                        std::uint64_t{entry.record.start} + entry.record.size <= pair.data_size;
        stretch_records[stretch.count] = which;
        add_to_stretch(stretch, eligible ? path : "", entry.record.start, entry.record.size,
                       eligible);
    }
    return which;
}

// The picked entries, one by one, in index order, as the mode says, a
// stretch at a time; false when one of them failed.
bool run_entries(const unpack_options &chosen, const open_pair &pair, output_target &target,
                 const run_count &total) {
    bool all_done = true;
    run_count done;
    start_progress(chosen, total);
    bool output_broken = false;
    for (std::size_t next = 0; next < pair.loaded.count && !output_broken && !target.failed;) {
        next = fill_stretch(chosen, pair, target, next);
        write_stretch_ahead(stretch, pair.data);
        for (std::size_t at = 0; at < stretch.count; ++at) {
            const loaded_record &entry = pair.loaded.records[stretch_records[at]];
            if (chosen.mode != unpack_mode::to_stdout) {
                list_entry(chosen, pair, entry.record, name_of(pair.loaded, entry));
            }
            if (chosen.mode == unpack_mode::extract &&
                !write_entry(chosen, pair, at, target_path(target))) {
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
    return all_done && !target.failed;
}

// Reports the patterns that picked nothing, saying how to unpack the pair of
// one that is the path of a pair here; whether there was none.
bool every_pattern_matched(char **patterns, int count, const bool *matched) {
    bool all = true;
    for (int which = 0; which < count; ++which) {
        if (!matched[which]) {
            report(patterns[which],
                   names_a_pair(patterns[which]) ? PAIR_FILE_OPERAND : NOT_IN_ARCHIVE);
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
        report(place.index, damage);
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
bool run_on_pair(const unpack_options &chosen, const open_pair &pair, output_target &target) {
    if (chosen.mode == unpack_mode::to_stdout) {
        file_info out{};
        // The kernel copy goes to files only: to a pipe or a terminal the
        // buffer copies, with no call tried in vain per entry.
        set_kernel_copy(describe_file(standard_output_file(), out) &&
                        out.kind == file_kind::regular);
    }
    return run_entries(chosen, pair, target, picked_total(pair.loaded));
}

// Says where a drop unpacked into, once its folder was made.
void report_dropped(const output_target &target) {
    if (!target.made) {
        if (!target.failed) {
            report_line(NOTHING_UNPACKED);
        }
        return;
    }
    char line[PLACE_ROOM + 32];
    (void)std::snprintf(line, sizeof line, "%s%s", UNPACKED_INTO, target.path);
    report_line(line);
}

// Lists, tests or unpacks the pair at place into target; whether everything
// asked for was done.
bool run_on_place(const unpack_options &chosen, const archive_place &place, output_target &target,
                  char **patterns, int pattern_count) {
    open_pair pair;
    auto *matched = static_cast<bool *>(std::malloc(static_cast<std::size_t>(pattern_count) + 1));
    bool opened =
        matched != nullptr && load_pair_index(place, pair) &&
        (!needs_data(chosen) || open_pair_data(place, pair)) &&
        pick_records(pair.loaded, patterns, pattern_count, matched, progress_asked(chosen));
    if (matched == nullptr) {
        report_line(OUT_OF_MEMORY);
    }
    bool done = opened && run_on_pair(chosen, pair, target);
    done = opened && every_pattern_matched(patterns, pattern_count, matched) && done;
    done = opened && index_was_whole(place, pair.loaded.end) && done;
    if (opened && place.dropped && chosen.mode == unpack_mode::extract) {
        report_dropped(target);
    }
    if (pair.data != NO_FILE) {
        close_file(pair.data); // read only: nothing to lose
    }
    free_index(pair.loaded);
    std::free(matched);
    return done;
}

// Lists the picked records for the test, as run_entries lists them: the
// names read from the index again, the progress by the noted records; false
// when the index read otherwise than it was noted.
bool list_noted(const unpack_options &chosen, const open_pair &pair, const noted_index &noted) {
    run_count total;
    for (std::size_t which = 0; which < noted.count; ++which) {
        if (is_picked(noted, which)) {
            total.entries += 1;
            total.bytes += noted.records[which].size;
        }
    }
    start_progress(chosen, total);
    index_pass pass;
    pass.noted = &noted;
    bool listing = !chosen.quiet && start_pass(pass);
    index_record record{};
    name_buffer name;
    run_count done;
    for (std::size_t which = 0; which < noted.count; ++which) {
        if (listing) {
            read_next(pass, record, name);
        }
        if (!is_picked(noted, which)) {
            continue;
        }
        if (listing) {
            list_entry(chosen, pair, record, name);
        }
        done.entries += 1;
        done.bytes += noted.records[which].size;
        progress_at(done.entries, done.bytes);
    }
    progress_end();
    if (pass.failed) {
        report_line(INDEX_CHANGED_IN_TEST);
    }
    return !pass.failed;
}

// Tests the pair at place: the index is read as a stream and kept open, its
// records noted in a few fields each, never whole, so that the test of a
// large index takes little memory; whether everything was sound.
bool test_on_place(const unpack_options &chosen, const archive_place &place, char **patterns,
                   int pattern_count) {
    open_pair pair;
    noted_index noted;
    name_picker picker;
    auto *matched = static_cast<bool *>(std::malloc(static_cast<std::size_t>(pattern_count) + 1));
    std::FILE *index = matched != nullptr ? open_index_stream(place, pair) : nullptr;
    bool opened = index != nullptr && open_pair_data(place, pair) &&
                  make_picker(patterns, pattern_count, matched, picker);
    if (matched == nullptr) {
        report_line(OUT_OF_MEMORY);
    }
    bool read = opened && note_index(index, picker, matched, noted, progress_asked(chosen));
    if (opened && !read) {
        report_line(OUT_OF_MEMORY);
    }
    bool listed = read && list_noted(chosen, pair, noted);
    bool changed = read && !listed;
    bool done = listed && test_picked_records(noted, pair.data, pair.data_size,
                                              {chosen.progress, chosen.verbose}, changed);
    // The files under DIR are not weighed against an index that was said to
    // have changed.
    if (read && !changed && chosen.directory != nullptr) {
        done = check_unpacked_sizes(noted, pair.identities, chosen.directory) && done;
    }
    done = read && every_pattern_matched(patterns, pattern_count, matched) && done;
    done = read && index_was_whole(place, noted.end) && done;
    if (index != nullptr) {
        (void)std::fclose(index); // read only: nothing to lose
    }
    if (pair.data != NO_FILE) {
        close_file(pair.data); // read only: nothing to lose
    }
    free_noted_index(noted);
    free_picker(picker);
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
    bool found = find_places(chosen, places);
    bool done = found;
    bool dropped = false;
    // Every pair named is run, whatever became of the one before.
    for (std::size_t which = 0; found && which < places.count; ++which) {
        const archive_place &place = places.places[which];
        output_target target;
        target.asked = chosen.directory != nullptr ? chosen.directory
                       : place.dropped             ? place.target
                                                   : nullptr;
        target.dropped = chosen.directory == nullptr && place.dropped;
        dropped = dropped || place.dropped;
        bool place_done =
            chosen.mode == unpack_mode::test
                ? test_on_place(chosen, place, places.patterns, places.pattern_count)
                : run_on_place(chosen, place, target, places.patterns, places.pattern_count);
        if (!place_done) {
            done = false;
        }
    }
    // A listing whose reader went away (| head) ends without a word, as one
    // that the broken pipe's signal ended would; the status still says it
    // was cut.
    bool listed = output_finish();
    if (!listed && output_error() != EPIPE) {
        report(STANDARD_OUTPUT, error_text(output_error()));
    }
    free_places(places);
    // Only a drop opens a window of its own, which would close before its
    // last line is read.
    if (dropped) {
        wait_for_key_before_the_console_closes();
    }
    return done && listed ? 0 : 1;
}
