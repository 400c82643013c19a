#include "pack_run.h"

#include "core/archive_names.h"
#include "core/index_record.h"
#include "core/listing_output.h"
#include "core/safe_name.h"
#include "pack_data.h"
#include "pack_messages.h"
#include "pack_pair.h"
#include "pack_tree.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <numeric>

namespace {

constexpr std::uint64_t LARGEST_KEPT_ALIGNMENT = 4096;
constexpr std::uint32_t LARGEST_ID = 0xFFFFFFFFU;

// One record of the new index: its words and its whole name field.
struct new_record {
    index_record record;
    std::string name_field; // record.name_length bytes, zeros and all

    // The name as a path: its bytes up to the first zero, as archive_unpack takes it.
    const char *path() const {
        return name_field.c_str();
    }
};

struct original_pair {
    std::string index_name; // for messages
    std::string data_name;
    platform_file data = NO_FILE;
    std::uint64_t data_size = 0;
    std::vector<new_record> records;
    std::string trailing; // the 1 to 3 bytes after the last record, if any
    std::vector<kept_out> files;
    file_identity folder{};
    file_identity data_file{};
};

// How each original record gets its bytes: from its file, or as they are.
struct record_source {
    bool from_file = false;
    file_identity identity{};
    std::uint64_t size = 0; // the file's, when it has one
};

// Opens a regular file for reading; NO_FILE after reporting anything else. A
// FIFO is opened without waiting for a writer, then refused like any non-file.
platform_file open_input(const std::string &name, file_identity &identity, std::uint64_t &size) {
    platform_file file = open_for_reading_now(name.c_str());
    if (file == NO_FILE) {
        report_errno(name);
        return NO_FILE;
    }
    file_info info{};
    bool regular = false;
    if (!describe_file(file, info)) {
        report_errno(name);
    } else if (info.kind == file_kind::folder) {
        report(name, error_text(EISDIR));
    } else if (info.kind != file_kind::regular) {
        report(name, NOT_REGULAR);
    } else {
        regular = true;
    }
    if (!regular) {
        close_file(file); // read only: nothing to lose
        return NO_FILE;
    }
    identity = info.identity;
    size = info.size;
    return file;
}

bool read_records(std::FILE *index, original_pair &original, std::uint64_t &consumed) {
    index_record record{};
    name_buffer name{};
    for (;;) {
        switch (read_index_record(index, record, name)) {
        case index_read_result::record_read:
            original.records.push_back({record, std::string(name, record.name_length)});
            consumed += RECORD_HEADER_SIZE + record.name_length;
            break;
        case index_read_result::index_end:
            return true;
        case index_read_result::name_too_long:
            report(original.index_name, NAME_TOO_LONG);
            return false;
        case index_read_result::index_cut_short:
            report(original.index_name, INDEX_CUT_SHORT);
            return false;
        case index_read_result::index_unreadable:
            report(original.index_name, INDEX_UNREADABLE);
            return false;
        }
    }
}

// The 1 to 3 bytes after the last whole record, if the index has them.
bool read_trailing_bytes(platform_file index, std::uint64_t index_size, std::uint64_t consumed,
                         original_pair &original) {
    if (consumed >= index_size) {
        return true;
    }
    char trailing[3];
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(index_size - consumed, 3));
    if (read_at(index, trailing, count, consumed) != static_cast<long long>(count)) {
        report(original.index_name, INDEX_UNREADABLE);
        return false;
    }
    original.trailing.assign(trailing, count);
    return true;
}

// Reads the original index whole and opens its data file, which stays open.
bool read_original(const std::string &folder, original_pair &original) {
    original.index_name = path_in(folder, INDEX_FILE_NAME);
    original.data_name = path_in(folder, DATA_FILE_NAME);
    file_info folder_info{};
    if (!look_up(folder.c_str(), folder_info)) {
        folder_info.identity = {};
    }
    file_identity identity{};
    std::uint64_t index_size = 0;
    platform_file index_file = open_input(original.index_name, identity, index_size);
    if (index_file == NO_FILE) {
        return false;
    }
    original.files.push_back(
        {identity, folder_info.identity, INDEX_FILE_NAME, "the original " + original.index_name});
    std::FILE *index = stream_of(index_file);
    if (index == nullptr) {
        report_errno(original.index_name);
        close_file(index_file); // read only: nothing to lose
        return false;
    }
    std::uint64_t consumed = 0;
    bool read = read_records(index, original, consumed) &&
                read_trailing_bytes(index_file, index_size, consumed, original);
    (void)std::fclose(index); // read only: nothing to lose
    if (!read) {
        return false;
    }
    original.data = open_input(original.data_name, identity, original.data_size);
    if (original.data == NO_FILE) {
        return false;
    }
    original.files.push_back(
        {identity, folder_info.identity, DATA_FILE_NAME, "the original " + original.data_name});
    original.folder = folder_info.identity;
    original.data_file = identity;
    return true;
}

// A record's name for messages; an empty one by the record's place in the index.
std::string record_name(std::size_t which, const char *path) {
    return *path != '\0' ? std::string(path)
                         : "record " + std::to_string(which + 1) + " (empty name)";
}

// Finds each record's file. A record takes its file when archive_unpack would
// have written one for it and no later record names the same file; the others
// keep their bytes. Returns false after reporting a file that is missing.
bool find_record_files(const original_pair &original, const std::vector<kept_out> &untouchable,
                       std::vector<record_source> &sources, std::vector<file_identity> &named) {
    sources.assign(original.records.size(), {});
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last_naming;
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        const char *path = original.records[which].path();
        if (!is_safe_path(path)) {
            continue;
        }
        file_info info{};
        if (!look_up(path, info)) {
            report_errno(record_name(which, path));
            return false;
        }
        if (info.kind != file_kind::regular) {
            report(record_name(which, path), NOT_REGULAR);
            return false;
        }
        named.push_back(info.identity);
        if (kept_out_entry(info.identity, untouchable) != nullptr) {
            continue; // archive_unpack refuses to write over the archive
        }
        sources[which] = {true, info.identity, info.size};
        last_naming[{info.identity.device, info.identity.inode}] = which;
    }
    for (std::size_t which = 0; which < sources.size(); ++which) {
        const file_identity &identity = sources[which].identity;
        sources[which].from_file =
            sources[which].from_file && last_naming[{identity.device, identity.inode}] == which;
    }
    return true;
}

// The largest power of two, at most a page, that divides every non-empty start.
std::uint64_t kept_alignment(const std::vector<new_record> &records) {
    std::uint64_t starts =
        std::accumulate(records.begin(), records.end(), std::uint64_t{0},
                        [](std::uint64_t bits, const new_record &entry) {
                            return entry.record.size > 0 ? bits | entry.record.start : bits;
                        });
    std::uint64_t lowest = starts & (~starts + 1);
    return starts == 0 ? LARGEST_KEPT_ALIGNMENT : std::min(lowest, LARGEST_KEPT_ALIGNMENT);
}

// Which records' ranges share a byte with another record's range.
std::vector<bool> overlapping_ranges(const std::vector<new_record> &records) {
    std::vector<std::size_t> order;
    for (std::size_t which = 0; which < records.size(); ++which) {
        if (records[which].record.size > 0) {
            order.push_back(which);
        }
    }
    std::sort(order.begin(), order.end(), [&records](std::size_t left, std::size_t right) {
        return records[left].record.start < records[right].record.start;
    });
    std::vector<bool> overlaps(records.size(), false);
    std::uint64_t furthest_end = 0;
    std::size_t furthest = 0;
    for (std::size_t which : order) {
        const index_record &record = records[which].record;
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

// Where new bytes may start: past the end of the data and of every record's
// range, so that no record that runs past the end of the data ever takes the
// bytes of an entry written after it.
std::uint64_t end_of_ranges(const std::vector<new_record> &records, std::uint64_t data_size) {
    std::uint64_t end = data_size;
    for (const new_record &entry : records) {
        if (entry.record.size > 0) {
            end = std::max(end, std::uint64_t{entry.record.start} + entry.record.size);
        }
    }
    return end;
}

// The bytes of a record's range that the original data file holds.
std::uint64_t bytes_held(const original_pair &original, const index_record &record) {
    if (record.start >= original.data_size) {
        return 0;
    }
    return std::min<std::uint64_t>(record.size, original.data_size - record.start);
}

byte_source original_bytes(const original_pair &original, const new_record &entry) {
    return {original.data, entry.record.start, bytes_held(original, entry.record), false,
            original.data_name};
}

// Opens a file to pack; its size is the one it has now.
bool open_file_source(const std::string &name, byte_source &source) {
    file_identity identity{};
    source = {NO_FILE, 0, 0, true, name};
    source.file = open_input(name, identity, source.size);
    return source.file != NO_FILE;
}

// The folder of the files being appended, opened once for all its files,
// which come one after another in the archive's order.
struct appending_folder {
    open_folder folder;
    std::string name; // stored name; "" for the current folder
    bool open = false;
};

// Opens a file the walk found in its folder. Should anything but a regular
// file stand there now, or a link, which the walk did not meet, the open
// neither follows the link nor waits on a FIFO, and it or describe_walked_file
// fails.
bool open_walked_file(const tree_file &file, appending_folder &in, byte_source &source) {
    source = {NO_FILE, 0, 0, true, file.name};
    std::size_t slash = file.name.rfind('/');
    std::size_t length = slash == std::string::npos ? 0 : slash;
    if (!in.open || file.name.compare(0, length, in.name) != 0) {
        if (in.open) {
            close_folder(in.folder);
        }
        in.name.assign(file.name, 0, length);
        in.open = in.name.empty() ? open_folder_at(".", in.folder)
                                  : open_folder_without_links(in.name.c_str(), in.folder);
        if (!in.open) {
            report_errno(in.name.empty() ? "." : in.name);
            return false;
        }
    }
    source.file = open_for_reading_in(in.folder, file.name.c_str() + (slash + 1));
    if (source.file == NO_FILE) {
        report_errno(file.name);
        return false;
    }
    return true;
}

// What a walked file is, now that it is open: a regular file, whose size
// stands as it is now. False after reporting anything else.
bool describe_walked_file(byte_source &source, file_info &info) {
    if (!describe_file(source.file, info)) {
        report_errno(source.name);
        return false;
    }
    if (info.kind != file_kind::regular) {
        report(source.name, NOT_REGULAR);
        return false;
    }
    source.size = info.size;
    return true;
}

void close_source(byte_source &source) {
    close_file(source.file); // read only: nothing to lose
    source.file = NO_FILE;
}

// Whether new bytes can go over a record's old range: they fit, no other record
// shares a byte of it, and the original data holds all of it.
bool fits_in_place(const original_pair &original, const index_record &record, std::uint64_t size,
                   bool overlapping) {
    return size <= record.size && !overlapping &&
           std::uint64_t{record.start} + record.size <= original.data_size;
}

// Rewrites one record's bytes from its file unless they are the same: over its
// old range when they fit there, the range is its own and overwriting is
// allowed (not in place), after the end of the data otherwise.
bool update_record(const original_pair &original, bool overlapping, bool may_overwrite,
                   data_layout &layout, new_record &entry) {
    byte_source file{};
    if (!open_file_source(entry.path(), file)) {
        return false;
    }
    byte_source old = original_bytes(original, entry);
    bool failed = false;
    bool unchanged = file.size == old.size && same_bytes(file, old, failed);
    index_record &record = entry.record;
    bool done = !failed;
    if (done && !unchanged && file.size == 0) {
        record.size = 0; // no byte to write, so none of the range changes: its start stays
    } else if (done && !unchanged && may_overwrite &&
               fits_in_place(original, record, file.size, overlapping)) {
        done = write_bytes_at(layout, file, record.start);
        record.size = static_cast<std::uint32_t>(file.size);
    } else if (done && !unchanged) {
        done = append_bytes(layout, file, record.start, record.size);
    }
    close_source(file);
    return done;
}

// Update: the original's bytes stay where they are, and only the records whose
// files changed are rewritten.
bool update_records(const original_pair &original, const std::vector<record_source> &sources,
                    bool may_overwrite, data_layout &layout, std::vector<new_record> &records) {
    std::vector<bool> overlaps = overlapping_ranges(records);
    for (std::size_t which = 0; which < records.size(); ++which) {
        if (sources[which].from_file &&
            !update_record(original, overlaps[which], may_overwrite, layout, records[which])) {
            return false;
        }
    }
    return true;
}

// Compact: every record's bytes, from its file or from the original, laid out
// anew in index order, identical bytes once.
bool compact_records(const original_pair &original, const std::vector<record_source> &sources,
                     data_layout &layout, std::vector<new_record> &records) {
    layout.share_identical = true;
    for (std::size_t which = 0; which < records.size(); ++which) {
        index_record &record = records[which].record;
        byte_source source = original_bytes(original, records[which]);
        if (sources[which].from_file && !open_file_source(records[which].path(), source)) {
            return false;
        }
        bool done = append_bytes(layout, source, record.start, record.size);
        if (source.is_file) {
            close_source(source);
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

// Where the files that PATHs add go: new records with ids counting up from
// next_id, less the files that are kept out, and those the original names
// already (in named, sorted).
struct adding {
    std::uint64_t next_id;
    const std::vector<kept_out> &kept;
    const std::vector<file_identity> &named;
};

bool identity_before(const file_identity &left, const file_identity &right) {
    return left.device != right.device ? left.device < right.device : left.inode < right.inode;
}

// Packs one walked file as a new record, unless it is not to be stored.
bool append_file(tree_file &file, appending_folder &in, adding &to, data_layout &layout,
                 std::vector<new_record> &records) {
    byte_source source{};
    if (!open_walked_file(file, in, source)) {
        return false;
    }
    file_info info{};
    std::size_t slash = file.name.rfind('/');
    const char *entry_name = file.name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    bool done = describe_walked_file(source, info);
    bool stored =
        done && !is_kept_out(info.identity, in.folder, entry_name, file.name, to.kept) &&
        !std::binary_search(to.named.begin(), to.named.end(), info.identity, identity_before);
    if (stored) {
        index_record record{static_cast<std::uint32_t>(to.next_id++), 0, 0, 0,
                            static_cast<std::uint32_t>(file.name.size() + 1)};
        done = append_bytes(layout, source, record.start, record.size);
        records.push_back({record, std::string(file.name.c_str(), file.name.size() + 1)});
        file.packed = true;
    }
    close_source(source);
    return done;
}

// Appends the files as new records, in their order.
bool append_files(std::vector<tree_file> &files, adding &to, data_layout &layout,
                  std::vector<new_record> &records) {
    if (!files.empty() && to.next_id + files.size() - 1 > LARGEST_ID) {
        report(files.front().name, IDS_RUN_OUT);
        return false;
    }
    layout.written.reserve(layout.written.size() + files.size());
    records.reserve(records.size() + files.size());
    appending_folder in;
    bool done = true;
    for (auto file = files.begin(); done && file != files.end(); ++file) {
        done = append_file(*file, in, to, layout, records);
    }
    if (in.open) {
        close_folder(in.folder);
    }
    return done;
}

// The files that the PATH operands add, less those the original names already.
// named may hold a file per record, so it is searched sorted.
// The names of the original's records as files of those names are stored.
std::vector<std::string> stored_names(const std::vector<new_record> &records) {
    std::vector<std::string> names;
    for (const new_record &entry : records) {
        if (is_safe_path(entry.path())) {
            names.push_back(stored_form(entry.path()));
        }
    }
    return names;
}

std::uint64_t next_free_id(const std::vector<new_record> &records) {
    std::uint64_t next = 0;
    for (const new_record &entry : records) {
        next = std::max<std::uint64_t>(next, std::uint64_t{entry.record.entry_id} + 1);
    }
    return next;
}

// Builds the new records from the original's, which are moved into records.
bool build_from_original(const pack_options &options, original_pair &original,
                         const output_pair &pair, data_layout &layout,
                         std::vector<new_record> &records) {
    // The output first: where the pair is both, it is named as the output.
    std::vector<kept_out> untouchable = pair.files;
    untouchable.insert(untouchable.end(), original.files.begin(), original.files.end());
    std::vector<record_source> sources;
    std::vector<file_identity> named;
    if (!find_record_files(original, untouchable, sources, named)) {
        return false;
    }
    std::vector<tree_file> added;
    if (!options.paths.empty() && !collect_tree(options.paths, added)) {
        return false;
    }
    std::vector<std::string> stored_already = stored_names(original.records);
    std::uint64_t next_id = next_free_id(original.records);
    records = std::move(original.records);
    layout.alignment = options.alignment != 0 ? options.alignment : kept_alignment(records);
    if (options.compact) {
        if (!compact_records(original, sources, layout, records)) {
            return false;
        }
    } else if (pair.in_place) {
        // Every byte the original index references stays as it is: changed
        // entries go after the end of the data file.
        layout.end = layout.written_back = original.data_size;
        if (!update_records(original, sources, false, layout, records)) {
            return false;
        }
    } else {
        // The copy is made in the kernel: where the file system shares
        // extents, the new data file stores nothing twice.
        byte_source whole{original.data, 0, original.data_size, false, original.data_name};
        if (!write_bytes_at(layout, whole, 0)) {
            return false;
        }
        layout.end = end_of_ranges(records, original.data_size);
        start_writeback(layout);
        if (!update_records(original, sources, true, layout, records)) {
            return false;
        }
    }
    // Added files are appended as changed entries are, none stored once for
    // another; the original names a file it has already.
    layout.share_identical = false;
    std::sort(named.begin(), named.end(), identity_before);
    adding to{next_id, untouchable, named};
    if (!append_files(added, to, layout, records)) {
        return false;
    }
    warn_of_bare_folders(added, stored_already);
    return true;
}

// The original's data file, opened for appending to it in place: when the
// update writes into the folder of the pair it reads, and appending can change
// neither what the old pair means nor any other file (no record reaches past
// the end of the data file, the file has no other name, and it is the very
// file that stands there). NO_FILE otherwise, and the update copies it.
platform_file open_for_appending_in_place(const pack_options &options,
                                          const original_pair &original, const output_pair &pair) {
    file_info standing{};
    if (options.compact || !options.replace || !same_file(original.folder, pair.folder_identity) ||
        !look_up_in(pair.folder, DATA_FILE_NAME, false, standing) ||
        standing.kind != file_kind::regular || standing.links != 1 ||
        !same_file(standing.identity, original.data_file) ||
        end_of_ranges(original.records, original.data_size) > original.data_size) {
        return NO_FILE;
    }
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

bool build_anew(const pack_options &options, const output_pair &pair, data_layout &layout,
                std::vector<new_record> &records) {
    std::vector<tree_file> files;
    if (!collect_tree(options.paths, files)) {
        return false;
    }
    layout.alignment = options.alignment != 0 ? options.alignment : 1;
    layout.share_identical = true;
    std::vector<file_identity> none_named;
    adding to{options.first_id, pair.files, none_named};
    if (!append_files(files, to, layout, records)) {
        return false;
    }
    warn_of_bare_folders(files, {});
    return true;
}

bool write_index(const output_pair &pair, const std::vector<new_record> &records,
                 const std::string &trailing) {
    std::string index;
    unsigned char bytes[RECORD_HEADER_SIZE + MAX_NAME_LENGTH];
    for (const new_record &entry : records) {
        std::size_t count = encode_index_record(entry.record, entry.name_field.data(), bytes);
        index.append(reinterpret_cast<const char *>(bytes), count);
    }
    index += trailing;
    if (!write_all_at(pair.index, index.data(), index.size(), 0)) {
        report_errno(path_in(pair.folder_name, INDEX_FILE_NAME));
        return false;
    }
    return true;
}

bool list_records(const std::vector<new_record> &records) {
    output_start();
    for (const new_record &entry : records) {
        output_listing_line(entry.record.entry_id, entry.path(), entry.record.start,
                            entry.record.size);
    }
    if (!output_finish()) {
        report_errno("standard output");
        return false;
    }
    return true;
}

} // namespace

int run_pack(const pack_options &options) {
    // The folder is locked before the original is read, which may be the
    // pair in it that another run is replacing.
    output_pair pair;
    original_pair original;
    bool like = !options.like.empty();
    bool built = lock_output_folder(options.output_folder, pair) &&
                 (!like || read_original(options.like, original));
    platform_file in_place =
        built && like ? open_for_appending_in_place(options, original, pair) : NO_FILE;
    if (built) {
        built = in_place != NO_FILE ? open_output_pair_in_place(in_place, original.data_size, pair)
                                    : open_output_pair(options.replace, pair);
    }
    std::vector<new_record> records;
    data_layout layout;
    if (built) {
        layout.data = pair.data;
        layout.data_name = path_in(options.output_folder, DATA_FILE_NAME);
        built = like ? build_from_original(options, original, pair, layout, records)
                     : build_anew(options, pair, layout, records);
    }
    // The listing is written out before the renames: a run that cannot print
    // it fails with the folder as it was, never after the new pair is in place.
    built = built && finish_appending(layout) && write_index(pair, records, original.trailing) &&
            (!options.list || list_records(records)) && commit_output_pair(pair);
    close_output_pair(pair);
    if (original.data != NO_FILE) {
        close_file(original.data); // read only: nothing to lose
    }
    return built ? 0 : 1;
}
