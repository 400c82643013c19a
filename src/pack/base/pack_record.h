// What the steps of archive_pack pass on to one another: the options, the
// original pair as read, the files a walk found, the new records with where
// their bytes come from (the plan), and the files that are never packed.
// The steps of src/pack include none of one another: what one step hands
// the next is one of these, passed on by the driver in pack_run.cpp.
#pragma once

#include "core/entry_checks.h"
#include "core/index_record.h"
#include "core/path_names.h"
#include "core/pattern_set.h"
#include "core/progress_line.h"
#include "core/safe_name.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

struct pack_options {
    bool replace = false;              // -f: an existing pair in the output folder may be replaced
    bool list = false;                 // -v: print the new index's listing lines
    std::string output_folder = ".";   // -o
    std::uint32_t alignment = 0;       // --align; 0: the default of the mode
    std::uint32_t first_id = 0;        // --first-id
    std::string like;                  // --like: the folder of the original pair, or empty
    bool compact = false;              // --compact
    bool dry_run = false;              // -n: say what would change, write nothing
    bool all = false;                  // -A: add every file here no record names, delete
                                       // every record whose file is gone
    std::string directory;             // -C: the folder to work in, or empty
    std::vector<std::string> deleted;  // --delete: patterns of the records to leave out
    std::vector<std::string> excluded; // --exclude: patterns of the walked files to leave out
    std::vector<std::string> mods;     // --from: mod folders to apply, each later one winning
    bool ignore_base = false;          // --ignore-base: apply mods made for another archive
    // Not an option: a writable mount's commit names its mod's files by their
    // entries, since the mod's folder goes once it is applied.
    bool mod_files_as_entries = false;
    // Not an option: a line for each folder that holds no file of its own, as
    // -v gives, without the listing (a mount, whose log is read whole).
    bool each_bare_folder = false;
    std::string diff; // --diff: the pair a mod is made against, or empty
    progress_choice progress = progress_choice::on_a_terminal;
    std::vector<std::string> paths;
};

// One record of the new index: its words and its whole name field.
struct new_record {
    index_record record;
    std::string name_field; // record.name_length bytes, zeros and all

    // The name as a path: its bytes up to the first zero, as archive_unpack takes it.
    const char *as_path() const {
        return name_field.c_str();
    }
};

// A file that is never packed, wherever the walk meets it: a file of the
// output pair or of the original, or one of the run's temporary files.
struct never_packed_file {
    file_identity file;
    file_identity folder; // the folder where it stands under name
    std::string name;
    std::string what; // "the output out/soundgc.big"; empty for a temporary
};

// The XXH3 that a mod's manifest gives a file's bytes, which the bytes
// stored from it must have.
struct expected_hash {
    bool given = false;
    std::uint64_t hash = 0;
};

// A file that a walk found.
struct tree_file {
    std::string name;   // as stored: relative, '/'-separated, no empty or "." components
    std::uint64_t size; // when it was looked at; 0 until then
    std::string root{}; // the folder the walk began in, as given; empty for the current one
    expected_hash expected{};
    file_identity identity{}; // when it was looked at
};

// The file that archive_unpack wrote for one record of the original, if it
// takes the record's bytes.
struct record_file {
    bool takes_bytes = false; // the record's bytes come from it
    file_identity identity{};
    std::uint64_t size = 0;
    std::string path{}; // the file's name in root: the record's name, or its name in a mod
    expected_hash expected{};
    std::string root{}; // the folder it is found in, as given: a mod's; empty for the current one
    bool holds_its_range = false; // compared when it was looked up: it holds the record's bytes
};

// The original pair of an update, as read.
struct original_pair {
    std::string folder_name; // as given, --like's
    std::string index_name;  // for messages
    std::string data_name;
    platform_file data = NO_FILE;
    std::uint64_t data_size = 0;
    std::vector<new_record> records;
    std::string trailing;                        // the 1 to 3 bytes after the last record, if any
    std::vector<never_packed_file> never_packed; // its own two files
    file_identity folder{};
    file_identity data_file{};
};

// What a search came to: what it looked for was found, there was none, or
// it failed (and that was reported).
enum class search_result {
    found,
    none,
    failed,
};

// Where a planned record's bytes come from.
enum class byte_origin {
    original_range, // the range the original index gives it, as it stands
    record_file,    // the file archive_unpack wrote for it, which may have changed
    walked_file,    // a file that a walk found: a new entry
};

// Where an update puts a record's bytes, once the layout has said.
enum class placement {
    kept,           // its range as it stands
    emptied,        // its file is empty now: its start stays, with no byte
    over_its_range, // written over its old range, where it fits (a copy only)
    appended,       // after the end of the data and of every range
};

// One record of the new archive, and where its bytes come from.
struct planned_record {
    new_record entry;
    byte_origin origin;
    std::string file;     // record_file and walked_file: the file's name in root
    std::uint64_t size;   // the bytes it takes, as far as they are known
    bool changed = false; // record_file: once compared, its bytes differ from its range's
    bool stored = false;  // walked_file: stored (not kept out when it was opened)
    placement place = placement::kept; // set by the layout of an update
    std::uint64_t expected_start = 0;  // appended: where the layout expects it
    std::string root{};       // record_file and walked_file: the folder the file is found in, as
                              // given; empty for the current one
    expected_hash expected{}; // the hash its stored bytes must have, where a mod gives one
    file_identity identity{}; // record_file: the file looked at, which is the one read
    bool holds_its_range = false; // record_file: compared when it was looked up, and the same
};

// What goes into the new archive, in its order, with what the original index
// had after its last record, and the names of the original's records that
// --delete leaves out.
struct pack_plan {
    std::vector<planned_record> records;
    std::string trailing;
    std::vector<std::string> deleted;
};

// Patterns made ready to match names (--delete, --exclude), all at once
// (pattern_set.h). The sets are the run's room to match in: matching changes
// only that room, not which names are picked, so a const list matches too.
struct pattern_list {
    std::vector<std::string> texts;
    mutable pattern_set all;         // every pattern but the empty ones, for --delete
    std::vector<std::size_t> in_all; // which text each pattern of all is
    mutable pattern_set whole;       // those with a separator, for --exclude
    mutable pattern_set own;         // those without one

    explicit pattern_list(const std::vector<std::string> &given) : texts(given) {
        std::vector<const char *> not_empty;
        std::vector<const char *> with_separator;
        std::vector<const char *> without;
        for (std::size_t which = 0; which < texts.size(); ++which) {
            const std::string &text = texts[which];
            // As given, before a Windows '\' became a '/': either separator
            // makes a pattern of the whole name there.
            bool separated = text.find_first_of(WINDOWS_PATHS ? "/\\" : "/") != std::string::npos;
            (separated ? with_separator : without).push_back(text.c_str());
            if (!text.empty()) {
                not_empty.push_back(text.c_str());
                in_all.push_back(which);
            }
        }
        if (!make_pattern_set(not_empty.data(), not_empty.size(), all) ||
            !make_pattern_set(with_separator.data(), with_separator.size(), whole) ||
            !make_pattern_set(without.data(), without.size(), own)) {
            std::terminate(); // out of memory, as a failed new ends the run
        }
    }
    pattern_list(const pattern_list &) = delete;
    pattern_list &operator=(const pattern_list &) = delete;
    ~pattern_list() = default;
};

// Whether --exclude leaves out the file or folder that a walk met as name,
// stored as path: a pattern with a '/' picks it by its whole stored name, one
// without by its own name, at any depth.
inline bool is_excluded(const pattern_list &excluded, const std::string &path,
                        const std::string &name) {
    return set_picks(excluded.whole, path.c_str(), nullptr) ||
           set_picks(excluded.own, name.c_str(), nullptr);
}

// Where an entry's bytes are read from: a file to pack (from its first byte),
// or a range of the original data file.
struct byte_source {
    platform_file file = NO_FILE;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool is_file = false; // a file must still have exactly size bytes when it is read
    std::string name;     // for messages
    // A file's size bytes, read already (and it had no byte more), or null.
    const unsigned char *bytes = nullptr;
};

// A range of a data file as it stands: the original's, or the one written.
inline byte_source data_range(platform_file file, std::uint64_t offset, std::uint64_t size,
                              const std::string &name) {
    byte_source source{};
    source.file = file;
    source.offset = offset;
    source.size = size;
    source.name = name;
    return source;
}

// A file to pack, read from its first byte: it must still hold exactly size
// bytes when it is read. NO_FILE until it is opened.
inline byte_source file_bytes(platform_file file, std::uint64_t size, const std::string &name) {
    byte_source source = data_range(file, 0, size, name);
    source.is_file = true;
    return source;
}

// What the quiet walk for files no one asked for found: how many, and the
// first few, in the archive's order.
struct unlisted_files {
    std::size_t count = 0;
    std::vector<std::string> first;
};

// A few words about these types that every step needs alike.

// The archive's order of the files of one tree: at every level a folder's
// own files first, in byte order of their names, then its subfolders in
// byte order, each the same way.
inline bool in_tree_order(const tree_file &left, const tree_file &right) {
    const std::string &a = left.name;
    const std::string &b = right.name;
    std::size_t from = 0;
    for (;;) {
        std::size_t a_end = std::min(a.find('/', from), a.size());
        std::size_t b_end = std::min(b.find('/', from), b.size());
        bool a_file = a_end == a.size();
        bool b_file = b_end == b.size();
        int order = a.compare(from, a_end - from, b, from, b_end - from);
        if (order != 0 || a_file || b_file) {
            if (a_file != b_file) {
                return a_file;
            }
            return order < 0;
        }
        from = a_end + 1;
    }
}

inline void sort_in_tree_order(std::vector<tree_file> &files) {
    std::sort(files.begin(), files.end(), in_tree_order);
}

// How many bytes of a record's range a data file of data_size bytes holds: a
// record may run past the end of a damaged original's data. A file replacing
// the record changes it unless it holds exactly these bytes.
inline std::uint64_t held_size(const index_record &record, std::uint64_t data_size) {
    return record.start >= data_size
               ? 0
               : std::min<std::uint64_t>(record.size, data_size - record.start);
}

// The bytes of a record's range that the original data file holds, as a
// source.
inline byte_source original_bytes(const original_pair &original, const index_record &record) {
    return data_range(original.data, record.start, held_size(record, original.data_size),
                      original.data_name);
}

// The entry of kept that is file, or null.
inline const never_packed_file *
never_packed_entry(const file_identity &file, const std::vector<never_packed_file> &never_packed) {
    auto found = std::find_if(
        never_packed.begin(), never_packed.end(),
        [&file](const never_packed_file &entry) { return same_file(entry.file, file); });
    return found != never_packed.end() ? &*found : nullptr;
}

// The last record that takes the file of each name as archive_unpack writes
// it on a system of rules, in the pair's folder, by the file's stored name:
// of two records of one name, the later's. Records it writes no file for
// there (a name refused there, or one of the pair's own files) take none.
inline std::unordered_map<std::string, std::size_t>
record_files_by_name(const std::vector<new_record> &records, const name_rules &rules) {
    std::unordered_map<std::string, std::size_t> taking;
    for (std::size_t which = 0; which < records.size(); ++which) {
        if (has_a_file_under(records[which].as_path(), rules)) {
            taking[stored_form(records[which].as_path())] = which;
        }
    }
    return taking;
}

// A walked or record's file's name in messages: its name in the folder it
// is found in (root, empty for the current one).
inline std::string walked_name_shown(const std::string &root, const std::string &name) {
    return root.empty() ? (name.empty() ? "." : name) : joined_path(root, name);
}

// offset, moved on to the next multiple of alignment: where an entry
// appended after offset starts. The one round-up of archive_pack.
inline std::uint64_t round_up(std::uint64_t offset, std::uint64_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}
