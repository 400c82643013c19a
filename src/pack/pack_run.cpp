#include "pack_run.h"

#include "core/archive_names.h"
#include "core/listing_output.h"
#include "pack_added.h"
#include "pack_data.h"
#include "pack_messages.h"
#include "pack_original.h"
#include "pack_pair.h"
#include "platform/platform.h"

#include <algorithm>

namespace {

// Opens a file to pack; its size is the one it has now.
bool open_file_source(const std::string &name, byte_source &source) {
    file_identity identity{};
    source = {NO_FILE, 0, 0, true, name};
    source.file = open_regular_file(name, identity, source.size);
    return source.file != NO_FILE;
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
        if (!copy_data_file(layout, whole)) {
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
        report("standard output", error_text(output_error()));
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
