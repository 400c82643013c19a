// The C interface of the page's WebAssembly module: the pair's index read and
// checked, names shown and matched, and a save planned and laid out, by the
// tools' own code. The page hands in bytes and small numbers and reads back
// tables from this module's memory; sizes up to 2^53 travel as doubles.
// Nothing here touches a file: the page reads and writes the user's files.
//
// A save is what archive_pack -f --like . makes in the pair's folder for the
// same edits (the replaced files in place of theirs, --delete for each
// deleted record, the added files as PATHs): the same plan and the same
// layout, and here the pieces the new data file is made of, in order, which
// the page joins into a Blob of slices.
#include "core/archive_names.h"
#include "core/entry_checks.h"
#include "core/escaped_text.h"
#include "core/index_record.h"
#include "core/name_pattern.h"
#include "core/name_search.h"
#include "core/path_names.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "core/sound_facts.h"
#include "core/sound_type.h"
#include "core/utf8_text.h"
#include "pack/pack_layout.h"
#include "pack/pack_plan.h"
#include "unpack/unpack_messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#define EXPORTED(name) extern "C" __attribute__((export_name(#name)))

namespace {

// Problems of a row, beyond the bits of name_problems.
constexpr unsigned PAST_THE_END = 16U;
constexpr unsigned RESERVED_SET = 32U;
constexpr const char *RESERVED_NOT_ZERO = "its reserved word is not 0";
constexpr const char *NOT_STORED_FORM = "empty or \".\" parts in its name";
constexpr const char *LONGER_THAN_STORED = "longer than 255 bytes";
constexpr const char *DAMAGED_NOT_SAVED =
    "the index is damaged: a save would lose the entries after the damage";

// Where the page writes entries: on the system it runs on, or into a zip,
// which may be opened on either system.
enum where_written { HERE_ON_POSIX = 0, HERE_ON_WINDOWS = 1, INTO_A_ZIP = 2 };

// One row of the table the page reads: eight little-endian 32-bit words.
struct row {
    std::uint32_t id;
    std::uint32_t start;
    std::uint32_t size;
    std::uint32_t reserved;
    std::uint32_t name_at; // into the names, each zero-terminated
    std::uint32_t name_length;
    std::uint32_t problems;
    std::uint32_t past_the_end; // bytes of the range past the data's end
};

// The last record that archive_unpack writes to the file of each name, by the
// name as stored, on one system.
using files_by_name = std::unordered_map<std::string, std::size_t>;

// The pair that is open.
struct open_pair {
    original_pair original;
    std::vector<row> rows;
    std::string names;
    std::string shown_names; // every name as shown, each zero-terminated, in the index's order
    index_read_result ended = index_read_result::index_end;
    files_by_name taking[2]; // on POSIX, on Windows: made when first asked for
    bool taking_made[2] = {false, false};
};

// A file the page added, and its slot: the page's number for the file.
struct added_file {
    tree_file file;
    std::size_t slot;
};

// What a save is made of so far, and what it made.
struct save_state {
    std::vector<record_file> files;      // one for each record: the changed ones take a file
    std::vector<std::size_t> file_slots; // the page's file for each record that takes one
    std::vector<bool> deleted;
    std::vector<added_file> added;
    std::string index;
    std::vector<double> pieces; // kind, slot, offset, size: four numbers a piece
    std::string error;
    std::string notes; // what archive_pack warns of the save, as one line
};

open_pair opened;
save_state saved;
std::string scratch;

// The last facts web_sound_facts read: rate, channels, duration (negative
// where not known), and the second read web_sound_second_read asked for.
double facts_read[3];
char duration_read[DURATION_TEXT_ROOM];
const char *type_read = "unknown";
double wanted_read[2];
double second_read[2];

enum piece_kind { ORIGINAL_BYTES = 0, ZEROS = 1, PAGE_FILE = 2 };

void add_row(const index_record &record, const char *name, std::uint64_t data_size) {
    std::uint64_t past = bytes_past_the_end(record, data_size);
    unsigned problems = name_problems(name) | (past > 0 ? PAST_THE_END : 0U) |
                        (record.reserved != 0 ? RESERVED_SET : 0U);
    opened.rows.push_back({record.entry_id, record.start, record.size, record.reserved,
                           static_cast<std::uint32_t>(opened.names.size()),
                           static_cast<std::uint32_t>(std::strlen(name)), problems,
                           static_cast<std::uint32_t>(past)});
    opened.names.append(name, std::strlen(name) + 1);
    char shown[escaped_room(MAX_NAME_LENGTH)];
    opened.shown_names.append(shown, escape_shown_name(name, shown) + 1);
}

// The problems that keep the page from writing a record's file there: a name
// archive_unpack refuses there, or one that names a file of the pair in any
// spelling, which the page never writes, not knowing where the pair lies.
unsigned refused_problems(where_written where) {
    unsigned refused = NAME_EMPTY | NAME_UNSAFE | NAME_IS_ARCHIVE;
    return where == HERE_ON_POSIX ? refused : refused | NAME_UNSAFE_ON_WINDOWS;
}

// The records' files by name on one system, made once for the pair.
const files_by_name &record_files(bool windows) {
    if (!opened.taking_made[windows ? 1 : 0]) {
        opened.taking[windows ? 1 : 0] = record_files_by_name(
            opened.original.records, windows ? WINDOWS_NAME_RULES : POSIX_NAME_RULES);
        opened.taking_made[windows ? 1 : 0] = true;
    }
    return opened.taking[windows ? 1 : 0];
}

bool index_damaged() {
    return opened.ended != index_read_result::record_read &&
           opened.ended != index_read_result::index_end;
}

void add_piece(piece_kind kind, std::size_t slot, std::uint64_t offset, std::uint64_t size) {
    if (size == 0) {
        return;
    }
    saved.pieces.insert(saved.pieces.end(),
                        {static_cast<double>(kind), static_cast<double>(slot),
                         static_cast<double>(offset), static_cast<double>(size)});
}

// The page's file slot of each record of the plan that takes a file, in the
// plan's order: the original's records but the deleted ones, then the added.
std::vector<std::size_t> slots_of_plan() {
    std::vector<std::size_t> slots;
    for (std::size_t which = 0; which < saved.files.size(); ++which) {
        if (!saved.deleted[which]) {
            slots.push_back(saved.files[which].takes_bytes ? saved.file_slots[which] : 0);
        }
    }
    for (const added_file &added : saved.added) {
        slots.push_back(added.slot);
    }
    return slots;
}

// The data file as archive_pack writes it: the original's bytes (with what
// an update by copy writes over its ranges), then each appended entry at its
// place, zeros before it. The index's records get their new starts and sizes.
void lay_out_pieces(pack_plan &plan, std::uint64_t data_size) {
    std::vector<std::size_t> slots = slots_of_plan();
    std::vector<std::pair<std::uint64_t, std::size_t>> over; // start, record of the plan
    std::vector<std::size_t> appended;                       // records of the plan
    for (std::size_t which = 0; which < plan.records.size(); ++which) {
        planned_record &planned = plan.records[which];
        index_record &record = planned.entry.record;
        if (planned.place == placement::kept) {
            continue;
        }
        record.size = static_cast<std::uint32_t>(planned.size);
        if (planned.place == placement::over_its_range) {
            over.emplace_back(record.start, which);
        } else if (planned.place == placement::appended) {
            record.start = static_cast<std::uint32_t>(planned.expected_start);
            appended.push_back(which);
        }
    }
    // The original's bytes, with each entry written over its range spliced in.
    std::sort(over.begin(), over.end());
    std::uint64_t at = 0;
    for (const auto &[start, which] : over) {
        add_piece(ORIGINAL_BYTES, 0, at, start - at);
        add_piece(PAGE_FILE, slots[which], 0, plan.records[which].size);
        at = start + plan.records[which].size;
    }
    add_piece(ORIGINAL_BYTES, 0, at, data_size - at);
    // Then each appended entry at its place: an empty one takes none.
    std::uint64_t end = data_size;
    for (std::size_t which : appended) {
        const planned_record &planned = plan.records[which];
        if (planned.size > 0) {
            add_piece(ZEROS, 0, 0, planned.expected_start - end);
            add_piece(PAGE_FILE, slots[which], 0, planned.size);
            end = planned.expected_start + planned.size;
        }
    }
}

// How an update in the pair's own folder goes, as archive_pack -f --like .
// there lays it out: in place, or by copy where a record runs past the end of
// the data or an entry would start past 4 GiB.
bool lay_out(pack_plan &plan) {
    std::uint64_t data_size = opened.original.data_size;
    update_facts facts;
    facts.replace = true;
    facts.same_folder = true;
    facts.same_file_standing = true;
    (void)lay_out_update(plan, facts, data_size, choose_alignment(0, &opened.original.records));
    if (first_past_4_gib(plan) != nullptr) {
        saved.error = "an entry would start past 4 GiB, which the index cannot hold";
        return false;
    }
    lay_out_pieces(plan, data_size);
    return true;
}

// Says of each kept record that ran past the end of the data which bytes it
// now reads, as archive_pack warns of it: "b.wav: warning: its range runs
// past ...: 10 of its bytes now read as zeros".
void note_new_bytes_read(const pack_plan &plan) {
    std::uint64_t end = 0;
    for (std::size_t piece = 3; piece < saved.pieces.size(); piece += 4) {
        end += static_cast<std::uint64_t>(saved.pieces[piece]);
    }
    for (const zeros_read &read :
         kept_records_reading_new_bytes(plan, opened.original.data_size, end)) {
        const char *name = plan.records[read.which].entry.as_path();
        std::string shown(escaped_room(std::strlen(name)), '\0');
        shown.resize(escape_shown_name(name, shown.data()));
        saved.notes += (saved.notes.empty() ? "" : "; ") + shown + ": " + new_bytes_read_text(read);
    }
}

} // namespace

EXPORTED(web_alloc) void *web_alloc(std::size_t size) {
    return std::malloc(size != 0 ? size : 1);
}

EXPORTED(web_free) void web_free(void *bytes) {
    std::free(bytes);
}

// Reads an index of size bytes for a data file of data_size bytes; returns
// how many records it holds. A damaged index keeps the records before the
// damage, and web_damage tells what it was.
EXPORTED(web_open) int web_open(const unsigned char *index, std::size_t size, double data_size) {
    opened = {};
    opened.original.data_size = static_cast<std::uint64_t>(data_size);
    std::FILE *stream =
        size > 0 ? fmemopen(const_cast<unsigned char *>(index), size, "rb") : nullptr;
    index_record record{};
    name_buffer name{};
    std::uint64_t consumed = 0;
    while (stream != nullptr && (opened.ended = read_index_record(stream, record, name)) ==
                                    index_read_result::record_read) {
        opened.original.records.push_back({record, std::string(name, record.name_length)});
        add_row(record, name, opened.original.data_size);
        consumed += RECORD_HEADER_SIZE + record.name_length;
    }
    if (stream != nullptr) {
        (void)std::fclose(stream); // a stream over memory: nothing to lose
    }
    if (opened.ended == index_read_result::index_end && consumed < size) {
        opened.original.trailing.assign(reinterpret_cast<const char *>(index) + consumed,
                                        static_cast<std::size_t>(size - consumed));
    }
    return static_cast<int>(opened.rows.size());
}

// What is wrong with the index, as archive_unpack says it ("unexpected end
// of soundgc.fat"); empty for a whole one.
EXPORTED(web_damage_text) const char *web_damage_text() {
    const char *text = index_damage_text(opened.ended);
    return text != nullptr ? text : "";
}

// What keeps a record from unpacking, in archive_unpack -t's words, "; "
// between them; empty when nothing does.
EXPORTED(web_problem_text) const char *web_problem_text(int which) {
    const row &shown = opened.rows[static_cast<std::size_t>(which)];
    const std::pair<unsigned, const char *> WORDS[] = {
        {NAME_EMPTY, TEST_EMPTY_NAME},
        {NAME_UNSAFE, TEST_UNSAFE},
        {NAME_UNSAFE_ON_WINDOWS, TEST_UNSAFE_ON_WINDOWS},
        {NAME_IS_ARCHIVE, TEST_NAMES_ARCHIVE},
        {PAST_THE_END, TEST_PAST_THE_END},
        {RESERVED_SET, RESERVED_NOT_ZERO},
    };
    scratch.clear();
    for (const auto &[bit, words] : WORDS) {
        if ((shown.problems & bit) != 0 &&
            !(bit == NAME_UNSAFE_ON_WINDOWS && (shown.problems & NAME_UNSAFE) != 0)) {
            scratch += (scratch.empty() ? "" : "; ") + std::string(words);
        }
    }
    return scratch.c_str();
}

EXPORTED(web_rows) const row *web_rows() {
    return opened.rows.data();
}

EXPORTED(web_names) const char *web_names() {
    return opened.names.data();
}

// A record's name as the page shows it: well-formed UTF-8 as it is, control
// bytes and every other byte escaped, as the tools' messages show them.
EXPORTED(web_shown_name) const char *web_shown_name(int which) {
    const char *name = opened.names.data() + opened.rows[static_cast<std::size_t>(which)].name_at;
    scratch.assign(escaped_room(std::strlen(name)), '\0');
    scratch.resize(escape_shown_name(name, &scratch[0]));
    return scratch.c_str();
}

// A record's name as archive_unpack writes it: without empty or "." parts.
EXPORTED(web_stored_name) const char *web_stored_name(int which) {
    const char *name = opened.names.data() + opened.rows[static_cast<std::size_t>(which)].name_at;
    scratch.assign(MAX_NAME_LENGTH + 1, '\0');
    scratch.resize(stored_name_form(name, &scratch[0]));
    return scratch.c_str();
}

// Why the page does not write the record's file where (a where_written), in
// archive_unpack -t's words: a name it refuses there, or one of the pair's
// own files, which it never writes over. Empty when it writes it.
EXPORTED(web_refusal) const char *web_refusal(int which, int where) {
    unsigned problems = opened.rows[static_cast<std::size_t>(which)].problems &
                        refused_problems(static_cast<where_written>(where));
    const std::pair<unsigned, const char *> WORDS[] = {
        {NAME_EMPTY, TEST_EMPTY_NAME},
        {NAME_UNSAFE, TEST_UNSAFE},
        {NAME_IS_ARCHIVE, TEST_NAMES_ARCHIVE},
        {NAME_UNSAFE_ON_WINDOWS, TEST_UNSAFE_ON_WINDOWS},
    };
    for (const auto &[bit, words] : WORDS) {
        if ((problems & bit) != 0) {
            return words;
        }
    }
    return "";
}

// Why the page does not download the record's file alone, on the system it
// runs on (windows 1 or 0): a name it refuses there, or one whose last part,
// the download's name, is a file of the pair in any spelling a browser or
// Windows reads as one. Empty when it downloads it.
EXPORTED(web_download_refusal) const char *web_download_refusal(int which, int windows) {
    const char *why = web_refusal(which, windows != 0 ? HERE_ON_WINDOWS : HERE_ON_POSIX);
    if (*why != '\0') {
        return why;
    }
    const char *name = opened.names.data() + opened.rows[static_cast<std::size_t>(which)].name_at;
    return last_part_names_the_pair(name) ? TEST_NAMES_ARCHIVE : "";
}

// Why a file picked to be written under name (UTF-8, as the browser gives a
// picked file's name) is refused: named like a file of the pair in any
// spelling a browser or Windows reads as one. Empty when it may be written.
EXPORTED(web_file_name_refusal) const char *web_file_name_refusal(const char *name) {
    return last_part_names_the_pair(name) ? TEST_NAMES_ARCHIVE : "";
}

// How many bytes of the record's range the data file holds, all a file must
// hold, and nothing else, to leave the record as it is, as archive_pack
// compares it.
EXPORTED(web_held_size) double web_held_size(int which) {
    const row &shown = opened.rows[static_cast<std::size_t>(which)];
    index_record record{};
    record.start = shown.start;
    record.size = shown.size;
    return static_cast<double>(held_size(record, opened.original.data_size));
}

// Any name as the page shows it, as web_shown_name shows a record's.
EXPORTED(web_shown_text) const char *web_shown_text(const char *name) {
    scratch.assign(escaped_room(std::strlen(name)), '\0');
    scratch.resize(escape_shown_name(name, &scratch[0]));
    return scratch.c_str();
}

// A file's path as the browser gives it, with '/' between its parts as
// archive_pack stores a walked file's name on the page's system: a '\\' is
// a separator on Windows, a byte of the name on POSIX.
EXPORTED(web_slashed_path) const char *web_slashed_path(const char *path, int windows) {
    scratch = slashed_under(path, windows != 0 ? WINDOWS_NAME_RULES : POSIX_NAME_RULES);
    return scratch.c_str();
}

// Whether the index was read to its end: a damaged one holds only the records
// before the damage, and a save of it would lose the rest, so the page does
// not save it, as archive_pack does not.
EXPORTED(web_damaged) int web_damaged() {
    return index_damaged() ? 1 : 0;
}

// Every record's name as shown (see web_shown_name), each zero-terminated, in
// the index's order; web_shown_names_size bytes in all.
EXPORTED(web_shown_names) const char *web_shown_names() {
    return opened.shown_names.data();
}

EXPORTED(web_shown_names_size) double web_shown_names_size() {
    return static_cast<double>(opened.shown_names.size());
}

EXPORTED(web_is_utf8) int web_is_utf8(const char *text) {
    return is_utf8(text) ? 1 : 0;
}

// The pair's own names: 0 the index, 1 the data file.
EXPORTED(web_pair_name) const char *web_pair_name(int which) {
    return which == 0 ? INDEX_FILE_NAME : DATA_FILE_NAME;
}

// What archive_unpack -t says of a record that runs past the data's end.
EXPORTED(web_past_the_end_text) const char *web_past_the_end_text() {
    return TEST_PAST_THE_END;
}

// How many of an entry's first bytes web_sound_type looks at.
EXPORTED(web_sound_type_bytes) double web_sound_type_bytes() {
    return static_cast<double>(SOUND_TYPE_BYTES);
}

EXPORTED(web_sound_type) const char *web_sound_type(const unsigned char *bytes, std::size_t count) {
    return sound_type(bytes, count);
}

// How many of an entry's first bytes the sound facts are read from.
EXPORTED(web_sound_head_bytes) double web_sound_head_bytes() {
    return static_cast<double>(SOUND_HEAD_BYTES);
}

// The second stretch of an entry of size bytes that its facts need, past
// its head (count bytes at head): two numbers, its offset in the entry and
// its length, 0 for none.
EXPORTED(web_sound_second_read)
const double *web_sound_second_read(const unsigned char *head, std::size_t count, double size) {
    sound_read read = sound_second_read(head, count, static_cast<std::uint64_t>(size));
    second_read[0] = static_cast<double>(read.offset);
    second_read[1] = static_cast<double>(read.count);
    return second_read;
}

// Reads the type and facts of an entry of size bytes from its head and one
// more stretch, count bytes that lie at offset in the entry: 1 if the
// headers gave facts (web_facts, web_facts_duration), 0 if not; the type in
// web_facts_type and the stretch still wanted in web_facts_wanted either way.
EXPORTED(web_sound_facts)
int web_sound_facts(const unsigned char *head, std::size_t head_count, double offset,
                    const unsigned char *more, std::size_t more_count, double size) {
    sound_read place{static_cast<std::uint64_t>(offset), more_count};
    sound_reading reading = read_sound_stretches(head, head_count, place, more, more_count,
                                                 static_cast<std::uint64_t>(size));
    const sound_facts &facts = reading.facts;
    type_read = reading.type;
    wanted_read[0] = static_cast<double>(reading.wanted.offset);
    wanted_read[1] = static_cast<double>(reading.wanted.count);
    facts_read[0] = facts.rate;
    facts_read[1] = facts.channels;
    facts_read[2] = facts.duration;
    duration_read[0] = '\0';
    if (reading.known && facts.duration >= 0) {
        (void)duration_text(facts.duration, duration_read); // its length is not needed
    }
    return reading.known ? 1 : 0;
}

// The stretch the last facts still want, as web_sound_second_read gives
// one: its offset and its length, 0 for none.
EXPORTED(web_facts_wanted) const double *web_facts_wanted() {
    return wanted_read;
}

// The type of the entry the last facts were read of: sound_type's, with a
// FLAC stream behind an ID3 tag as "flac".
EXPORTED(web_facts_type) const char *web_facts_type() {
    return type_read;
}

EXPORTED(web_facts) const double *web_facts() {
    return facts_read;
}

// The duration of the last facts as archive_unpack --json writes it; empty
// where not known.
EXPORTED(web_facts_duration) const char *web_facts_duration() {
    return duration_read;
}

// Marks in picks (one byte a record) the records that pattern picks, as
// archive_unpack's NAME and PATTERN operands do; returns how many, or -1 if
// memory ran out.
EXPORTED(web_filter) int web_filter(const char *pattern, unsigned char *picks) {
    name_pattern made;
    if (!make_pattern(pattern, made)) {
        return -1;
    }
    int count = 0;
    for (std::size_t which = 0; which < opened.rows.size(); ++which) {
        picks[which] =
            pattern_picks(made, opened.names.data() + opened.rows[which].name_at) ? 1 : 0;
        count += picks[which];
    }
    free_pattern(made);
    return count;
}

// Marks in picks the records the search box's text finds: a word anywhere
// in the name, whatever its case, or, with any of '*', '?' or '[', the
// records the pattern picks; returns how many, or -1 if memory ran out.
EXPORTED(web_search) int web_search(const char *text, unsigned char *picks) {
    if (is_search_pattern(text)) {
        return web_filter(text, picks);
    }
    int count = 0;
    for (std::size_t which = 0; which < opened.rows.size(); ++which) {
        picks[which] = name_holds(opened.names.data() + opened.rows[which].name_at, text) ? 1 : 0;
        count += picks[which];
    }
    return count;
}

// Why name (as the page got it, '/' between its parts) may not be stored as
// an added file on the page's system, or empty when it may: it must be in
// stored form, at most 255 bytes, a name archive_unpack writes there, and
// not a file of the pair there, which archive_pack never stores.
EXPORTED(web_add_refusal) const char *web_add_refusal(const char *name, int windows) {
    char stored[MAX_NAME_LENGTH + 1];
    std::size_t length = std::strlen(name);
    if (length > LONGEST_STORED_NAME) {
        return LONGER_THAN_STORED;
    }
    unsigned problems = name_problems(name);
    if ((problems & NAME_EMPTY) != 0) {
        return TEST_EMPTY_NAME;
    }
    if ((problems & NAME_UNSAFE) != 0) {
        return TEST_UNSAFE;
    }
    if (stored_name_form(name, stored) != length || std::strcmp(stored, name) != 0) {
        return NOT_STORED_FORM;
    }
    if (windows != 0 && (problems & NAME_UNSAFE_ON_WINDOWS) != 0) {
        return TEST_UNSAFE_ON_WINDOWS;
    }
    return names_the_pair_under(name, windows != 0 ? WINDOWS_NAME_RULES : POSIX_NAME_RULES)
               ? TEST_NAMES_ARCHIVE
               : "";
}

// The record whose file a file of that stored name is, as archive_unpack
// wrote it on the page's system: the last record of the name, or -1.
EXPORTED(web_record_of_file) int web_record_of_file(const char *name, int windows) {
    const files_by_name &taking = record_files(windows != 0);
    auto found = taking.find(name);
    return found != taking.end() ? static_cast<int>(found->second) : -1;
}

EXPORTED(web_save_reset) void web_save_reset() {
    saved = {};
    saved.files.assign(opened.original.records.size(), {});
    saved.file_slots.assign(opened.original.records.size(), 0);
    saved.deleted.assign(opened.original.records.size(), false);
}

// The record takes the page's file slot, of size bytes, when changed: its
// bytes differ from the record's (the page compares them). A file that holds
// the record's bytes changes nothing, as for archive_pack.
EXPORTED(web_save_replace) void web_save_replace(int which, int slot, double size, int changed) {
    auto at = static_cast<std::size_t>(which);
    saved.files[at] = {changed != 0, {}, static_cast<std::uint64_t>(size), {}};
    saved.file_slots[at] = static_cast<std::size_t>(slot);
}

EXPORTED(web_save_delete) void web_save_delete(int which) {
    saved.deleted[static_cast<std::size_t>(which)] = true;
}

EXPORTED(web_save_add) void web_save_add(const char *name, int slot, double size) {
    saved.added.push_back(
        {{name, static_cast<std::uint64_t>(size), {}}, static_cast<std::size_t>(slot)});
}

// Plans the save: returns how many pieces the data file is made of, or -1
// with web_save_error saying why.
EXPORTED(web_save_plan) int web_save_plan() {
    if (index_damaged()) {
        saved.error = DAMAGED_NOT_SAVED;
        return -1;
    }
    // Added files go after the original's entries in the archive's order,
    // as PATHs do.
    std::stable_sort(saved.added.begin(), saved.added.end(),
                     [](const added_file &left, const added_file &right) {
                         return in_tree_order(left.file, right.file);
                     });
    std::vector<tree_file> added;
    for (const added_file &file : saved.added) {
        added.push_back(file.file);
    }
    pack_plan plan;
    if (!plan_update(opened.original, saved.files, saved.deleted, added, plan)) {
        saved.error = "entry ids would pass 4294967295";
        return -1;
    }
    for (planned_record &planned : plan.records) {
        planned.changed = planned.origin == byte_origin::record_file; // the page compared them
        planned.stored = planned.origin == byte_origin::walked_file;
    }
    if (!lay_out(plan)) {
        return -1;
    }
    note_new_bytes_read(plan);
    saved.index = index_bytes(plan);
    return static_cast<int>(saved.pieces.size() / 4);
}

EXPORTED(web_save_notes) const char *web_save_notes() {
    return saved.notes.c_str();
}

EXPORTED(web_save_error) const char *web_save_error() {
    return saved.error.c_str();
}

EXPORTED(web_save_index) const char *web_save_index() {
    return saved.index.data();
}

EXPORTED(web_save_index_size) double web_save_index_size() {
    return static_cast<double>(saved.index.size());
}

// Four numbers a piece: its kind (0 the original data's bytes at offset, 1
// zeros, 2 the page's file slot whole), the slot, the offset and the size.
EXPORTED(web_save_pieces) const double *web_save_pieces() {
    return saved.pieces.data();
}
