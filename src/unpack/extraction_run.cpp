#include "extraction_run.h"

#include "core/archive_names.h"
#include "core/entry_copy.h"
#include "core/index_record.h"
#include "core/listing_output.h"
#include "core/output_file.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "core/write_ahead.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every line the tool prints but the listing line. These are printed whole:
constexpr const char *INDEX_OPEN_FAILED = "error opening soundgc.fat\n";
constexpr const char *DATA_OPEN_FAILED = "error opening soundgc.big\n";
constexpr const char *RESERVED_NOT_ZERO = "***nonzero?\n";
constexpr const char *DATA_CUT_SHORT = "unexpected end of soundgc.big\n";
constexpr const char *DATA_UNREADABLE = "error reading soundgc.big\n";
// (and those about a damaged index, in archive_names.h, are followed by a line feed;)
// and these are followed by a name and a line feed:
constexpr const char *CREATING_DIRECTORY = "create dir ";
constexpr const char *OUTPUT_OPEN_FAILED = "error opening ";
constexpr const char *UNSAFE_PATH = "unsafe path ";
constexpr const char *ARCHIVE_FILE_NAMED = "refusing to overwrite ";
constexpr const char *OUTPUT_WRITE_FAILED = "error writing ";

constexpr std::size_t INDEX_BUFFER_SIZE = std::size_t{64} * 1024;

// These serve the whole run; nothing is allocated per entry.
char index_buffer[INDEX_BUFFER_SIZE];

// The entries of the stretch being extracted, read from the index ahead of
// the run, and those of them written ahead.
struct stretch_entry {
    index_record record;
    name_buffer name;
};
stretch_entry entries[NEW_FILES_MOST];
write_ahead stretch;

void print_line(const char *line) {
    output_text(line);
    output_line_done();
}

// A text shared with archive_pack, which has no line feed of its own.
void print_message(const char *text) {
    output_text(text);
    output_text("\n");
    output_line_done();
}

void print_with_name(const char *message, const char *name) {
    output_text(message);
    output_text(name);
    output_text("\n");
    output_line_done();
}

const copy_failure_words COPY_WORDS = {DATA_CUT_SHORT, DATA_UNREADABLE, OUTPUT_WRITE_FAILED};

// Prints what went wrong with an entry's copy, if anything; true when nothing did.
bool report_copy(copy_result result, const char *name) {
    const char *text = copy_failure_text(result, 0, COPY_WORDS);
    if (text == nullptr) {
        return true;
    }
    if (result == copy_result::output_unwritable) {
        print_with_name(text, name);
    } else {
        print_line(text);
    }
    return false;
}

// Opens name as open_output_file does, and notes the file for an interrupt to
// remove once it is open: the interrupt waits for the open alone, never for
// a line printed to a pipe that may be full.
open_outcome open_noted(const char *name, const archive_files &archive, platform_file &output,
                        bool &existed) {
    hold_interrupts();
    open_outcome outcome = open_output_file(name, archive, output, &existed);
    int error = errno;
    if (outcome == open_outcome::opened) {
        note_entry_output(output, name, std::strlen(name));
    }
    release_interrupts();
    errno = error;
    return outcome;
}

// After a failed open of the output for the entry named in name: makes its
// parent folder (one level), with a line that says so when announce is set,
// and opens it once more; existed tells whether the file stood there before.
// name is changed during the call and restored before it returns.
open_outcome open_after_making_folder(name_buffer &name, const archive_files &archive,
                                      bool announce, platform_file &output, bool &existed) {
    const char *last_slash = std::strrchr(name, '/');
    if (last_slash == nullptr) {
        return open_outcome::failed;
    }
    std::size_t slash = static_cast<std::size_t>(last_slash - name);
    // Whatever made the first attempt fail, the parent directory is made and
    // the open tried once more: trying first keeps the common case, where
    // the directory exists, at one call. Only the immediate parent is made,
    // so "a/b/c" needs "a" to exist already, perhaps from an earlier entry.
    name[slash] = '\0';
    if (announce) {
        print_with_name(CREATING_DIRECTORY, name);
    }
    (void)make_folder(name); // unchecked: the second attempt tells
    name[slash] = '/';
    return open_noted(name, archive, output, existed);
}

// Opens the output file for the entry named in name, creating it or emptying
// an existing one, and creating its parent folder (one level) when the first
// attempt fails, as open_after_making_folder does.
open_outcome open_with_folder(name_buffer &name, const archive_files &archive, bool announce,
                              platform_file &output, bool &existed) {
    existed = false;
    open_outcome outcome = open_noted(name, archive, output, existed);
    if (outcome == open_outcome::failed) {
        outcome = open_after_making_folder(name, archive, announce, output, existed);
    }
    return outcome;
}

// Opens the output of the stretch's entry which as the plain run would,
// whatever the files written ahead for later entries do: where they may be
// what stands in the way, they are removed and the open made again, and the
// "create dir" line is printed once, as the plain run prints it. announce:
// as for open_after_making_folder.
open_outcome open_as_plain_run(std::size_t which, const archive_files &archive, bool announce,
                               platform_file &output) {
    name_buffer &name = entries[which].name;
    bool existed = false;
    bool announced = false;
    open_outcome outcome = open_noted(name, archive, output, existed);
    // They may have taken the last free room or inodes where no folder is
    // missing: the plain run's first open would have worked.
    if (outcome == open_outcome::failed && errno != ENOENT && errno != ENOTDIR &&
        undo_after(stretch, which)) {
        outcome = open_noted(name, archive, output, existed);
    }
    if (outcome == open_outcome::failed) {
        outcome = open_after_making_folder(name, archive, announce, output, existed);
        announced = announce;
    }
    if (outcome == open_outcome::failed && undo_after(stretch, which)) {
        outcome = open_with_folder(name, archive, false, output, existed);
    }
    // A file made new cannot be one written ahead; one that stood there may,
    // reached by another spelling or through a link the plain run finds
    // dangling.
    if (outcome == open_outcome::opened && existed &&
        landed_on_made_ahead(stretch, which, output)) {
        forget_entry_output();
        close_file(output); // nothing written to it yet
        outcome = open_with_folder(name, archive, announce && !announced, output, existed);
    }
    return outcome;
}

// Opens the output of the stretch's entry which, the plain way; returns the
// open file, or NO_FILE after printing why not. announce: as for
// open_after_making_folder.
platform_file open_entry_output(std::size_t which, const archive_files &archive, bool announce) {
    const name_buffer &name = entries[which].name;
    if (!is_safe_path(name)) {
        print_with_name(UNSAFE_PATH, name);
        return NO_FILE;
    }
    clear_way_for_plain(stretch, which);
    platform_file output = NO_FILE;
    // Noted as it is opened: an interrupt removes the file it copies into.
    open_outcome outcome = open_as_plain_run(which, archive, announce, output);
    if (outcome == open_outcome::archive_file) {
        print_with_name(ARCHIVE_FILE_NAMED, name);
        return NO_FILE;
    }
    if (outcome == open_outcome::failed) {
        print_with_name(OUTPUT_OPEN_FAILED, name);
        return NO_FILE;
    }
    return output;
}

// Copies the entry's bytes into output and closes it. Once they are all
// there, an interrupt no longer removes it; a failed write removes it, so
// that no cut file is left under the entry's name.
copy_result copy_and_close(platform_file data, platform_file output, const index_record &record) {
    copy_result result = copy_entry_data(data, output, record.start, record.size);
    if (result == copy_result::output_unwritable) {
        remove_failed_entry_output();
    } else {
        forget_entry_output();
    }
    if (!close_written_file(output) && result == copy_result::copied) {
        result = copy_result::output_unwritable;
    }
    return result;
}

bool extract_entry(std::size_t which, platform_file data, const archive_files &archive) {
    const index_record &record = entries[which].record;
    char *name = entries[which].name;
    come_to_entry(stretch, which);
    output_listing_line(record.entry_id, name, record.start, record.size);
    if (record.reserved != 0) {
        print_line(RESERVED_NOT_ZERO);
    }
    // Its folder made ahead: the plain run would make it now, and say so.
    std::size_t made = folder_made_ahead(stretch, which);
    if (made > 0) {
        name[made] = '\0';
        print_with_name(CREATING_DIRECTORY, name);
        name[made] = '/';
    }
    if (written_ahead(stretch, which)) {
        return true;
    }
    platform_file output = open_entry_output(which, archive, made == 0);
    if (output == NO_FILE) {
        return false;
    }
    copy_result result = copy_and_close(data, output, record);
    // Files written ahead for later entries may have taken the room this one
    // needed: with those removed, it is written once more, as the plain run
    // would have written it.
    if (result != copy_result::copied && undo_after(stretch, which)) {
        output = open_entry_output(which, archive, false);
        if (output == NO_FILE) {
            return false;
        }
        result = copy_and_close(data, output, record);
    }
    return report_copy(result, name);
}

// Reads the next stretch of records, each noted for writing ahead where it
// may be: a safe name and a range within the data file. Returns what ended
// it: record_read when the stretch is full.
index_read_result read_stretch(std::FILE *index, std::uint64_t data_size) {
    bool ahead = write_ahead_possible();
    start_stretch(stretch, ahead, folders_ahead::last_level);
    index_read_result result = index_read_result::record_read;
    while (!stretch_full(stretch)) {
        stretch_entry &entry = entries[stretch.count];
        result = read_index_record(index, entry.record, entry.name);
        if (result != index_read_result::record_read) {
            return result;
        }
        bool eligible = ahead && is_safe_path(entry.name) &&
                        std::uint64_t{entry.record.start} + entry.record.size <= data_size;
        add_to_stretch(stretch, entry.name, entry.record.start, entry.record.size, eligible);
    }
    return result;
}

// Walks the index to its end, a stretch at a time; false when a record or an
// entry stopped the run.
bool extract_entries(std::FILE *index, platform_file data, std::uint64_t data_size,
                     const archive_files &archive) {
    index_read_result result = index_read_result::record_read;
    while (result == index_read_result::record_read) {
        result = read_stretch(index, data_size);
        write_stretch_ahead(stretch, data);
        for (std::size_t which = 0; which < stretch.count; ++which) {
            if (!extract_entry(which, data, archive)) {
                undo_after(stretch, which);
                return false;
            }
        }
    }
    const char *damage = index_damage_text(result);
    if (damage != nullptr) {
        print_message(damage);
    }
    return damage == nullptr;
}

// Opens one archive file for reading and notes which file it is. Only a
// regular file holds an archive: anything else counts as a file that cannot
// be opened, and the open never waits, as on a FIFO it would.
platform_file open_input(const char *name, file_identity &identity, std::uint64_t &size) {
    platform_file input = open_for_reading_now(name);
    if (input == NO_FILE) {
        return NO_FILE;
    }
    file_info info{};
    if (!describe_file(input, info) || info.kind != file_kind::regular) {
        close_file(input); // open for reading only: nothing to lose
        return NO_FILE;
    }
    identity = info.identity;
    size = info.size;
    return input;
}

std::FILE *open_index(archive_files &archive) {
    std::uint64_t size = 0;
    platform_file input = open_input(INDEX_FILE_NAME, archive.files[0], size);
    if (input == NO_FILE) {
        return nullptr;
    }
    std::FILE *index = stream_of(input);
    if (index == nullptr) {
        close_file(input); // open for reading only: nothing to lose
        return nullptr;
    }
    // Unchecked: setvbuf fails only on arguments that are not these.
    (void)std::setvbuf(index, index_buffer, _IOFBF, sizeof index_buffer);
    return index;
}

// Opens both archive files and extracts every entry; true when all went well.
bool extract_archive() {
    archive_files archive{};
    std::FILE *index = open_index(archive);
    if (index == nullptr) {
        print_line(INDEX_OPEN_FAILED);
        return false;
    }
    std::uint64_t data_size = 0;
    platform_file data = open_input(DATA_FILE_NAME, archive.files[1], data_size);
    if (data == NO_FILE) {
        (void)std::fclose(index); // open for reading only: nothing to lose
        print_line(DATA_OPEN_FAILED);
        return false;
    }
    bool complete = extract_entries(index, data, data_size, archive);
    // Both are open for reading only: closing them cannot lose anything.
    (void)std::fclose(index);
    close_file(data);
    return complete;
}

} // namespace

int run_extraction() {
    // Past a file-size limit a write then fails with EFBIG and is reported like
    // a full disk, instead of a signal ending the run with its listing unwritten.
    prepare_process();
    output_start();
    bool extracted = extract_archive();
    bool listed = output_finish();
    return extracted && listed ? 0 : 1;
}
