#include "pack_original.h"

#include "core/archive_names.h"
#include "core/entry_checks.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "pack/base/pack_bytes.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace {

bool read_records(std::FILE *index, original_pair &original, std::uint64_t &consumed) {
    index_record record{};
    name_buffer name{};
    index_read_result result = index_read_result::record_read;
    while ((result = read_index_record(index, record, name)) == index_read_result::record_read) {
        original.records.push_back({record, std::string(name, record.name_length)});
        consumed += RECORD_HEADER_SIZE + record.name_length;
    }
    const char *damage = index_damage_text(result);
    if (damage != nullptr) {
        report(original.index_name, damage);
    }
    return damage == nullptr;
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

// A record's name for messages; an empty one by its label, as -l shows it.
std::string record_name(const new_record &entry) {
    char label[64];
    record_label(entry.record.entry_id, "", label, sizeof label);
    return *entry.as_path() != '\0' ? std::string(entry.as_path()) : std::string(label);
}

// Whether any record's file stands here, where an update reads them.
bool any_record_file_here(const original_pair &original) {
    return std::any_of(original.records.begin(), original.records.end(),
                       [](const new_record &entry) {
                           file_info info{};
                           return is_safe_path(entry.as_path()) && *entry.as_path() != '\0' &&
                                  look_up(entry.as_path(), info) && info.kind == file_kind::regular;
                       });
}

// Says why a record's file cannot be looked at, unless it is simply gone
// from a tree that holds the others: then it is none and the caller says
// how to go on. Where the files are read from none of them here, or the file
// stands beside the original, the run is in the wrong folder: that is said.
search_result report_missing(const original_pair &original, const std::string &what,
                             const char *path) {
    int error = errno;
    std::string reason = error_text(error);
    file_info info{};
    if (error == ENOENT && *path != '\0' &&
        ((original.folder_name != "." &&
          look_up(joined_path(original.folder_name, path).c_str(), info) &&
          info.kind == file_kind::regular) ||
         !any_record_file_here(original))) {
        reason += READ_FROM_HERE;
    } else if (error == ENOENT && *path != '\0') {
        return search_result::none;
    } else if (error == ENOTDIR && *path != '\0') {
        reason += TO_DELETE_IT_ONLY; // a file stands where a folder on the way would
    }
    report(what, reason);
    return search_result::failed;
}

} // namespace

bool read_original(const std::string &folder, original_pair &original) {
    original.folder_name = folder;
    original.index_name = joined_path(folder, INDEX_FILE_NAME);
    original.data_name = joined_path(folder, DATA_FILE_NAME);
    file_info folder_info{};
    if (!look_up(folder.c_str(), folder_info)) {
        folder_info.identity = {};
    }
    file_identity identity{};
    std::uint64_t index_size = 0;
    platform_file index_file = open_regular_file(original.index_name, identity, index_size);
    if (index_file == NO_FILE) {
        return false;
    }
    original.never_packed.push_back(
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
    original.data = open_regular_file(original.data_name, identity, original.data_size);
    if (original.data == NO_FILE) {
        return false;
    }
    original.never_packed.push_back(
        {identity, folder_info.identity, DATA_FILE_NAME, "the original " + original.data_name});
    original.folder = folder_info.identity;
    original.data_file = identity;
    return true;
}

namespace {

// The records' files looked up side by side, a batch at a time, before they
// are taken in order; one that could not be is looked up again the plain
// way, which says why.
struct looked_up_batch {
    std::size_t count = 0;
    std::size_t next = 0;                   // the first not taken yet
    std::size_t records[READ_AHEAD_MOST]{}; // whose files they are, ascending
    file_read_ahead files[READ_AHEAD_MOST]{};
};
looked_up_batch looked;

// A record takes a file only where archive_unpack writes one for it: a name
// it refuses (one that leaves the folder, or names none, as an empty name or
// one ending in "/" does) keeps the record's bytes, and no file is read.
bool to_look_up(const original_pair &original, const std::vector<bool> &deleted,
                std::size_t which) {
    const char *name = original.records[which].as_path();
    return is_safe_path(name) && (name_problems(name) & NAME_EMPTY) == 0 && !deleted[which];
}

// Looks up the files of the records from first on, as many as a batch holds,
// in here, the current folder.
void look_up_batch(const original_pair &original, const std::vector<bool> &deleted,
                   const open_folder &here, std::size_t first) {
    looked.count = 0;
    looked.next = 0;
    for (std::size_t which = first;
         which < original.records.size() && looked.count < READ_AHEAD_MOST; ++which) {
        if (!to_look_up(original, deleted, which)) {
            continue;
        }
        file_read_ahead &file = looked.files[looked.count];
        file = {};
        file.folder = &here;
        file.name = original.records[which].as_path();
        file.file = NO_FILE;
        file.look_only = true;
        looked.records[looked.count] = which;
        looked.count += 1;
    }
    start_reading_ahead(looked.files, looked.count);
    finish_reading_ahead();
}

// The facts of record which's file in here, the current folder, looked up
// ahead or else now, no link followed: found, none where the file is gone,
// or failed after reporting why it cannot be. Records are taken in order.
search_result record_file_facts(const original_pair &original, const std::vector<bool> &deleted,
                                const open_folder &here, std::size_t which, file_info &info) {
    if (looked.next == looked.count) {
        look_up_batch(original, deleted, here, which);
    }
    const file_read_ahead &ahead = looked.files[looked.next];
    bool described = looked.records[looked.next] == which && ahead.described;
    looked.next += 1;
    const char *path = original.records[which].as_path();
    if (described) {
        info = ahead.info;
    } else if (!look_up_without_links(here, path, info)) {
        if (errno == ELOOP) {
            report_unreached(here, std::string(), path);
            return search_result::failed;
        }
        return report_missing(original, record_name(original.records[which]), path);
    }
    if (info.kind == file_kind::folder) {
        // Where another record's name runs through this one's, as
        // archive_unpack leaves it: the record's file is missing.
        report(record_name(original.records[which]),
               std::string(error_text(EISDIR)) + TO_DELETE_IT_ONLY);
        return search_result::failed;
    }
    if (info.kind != file_kind::regular) {
        report(record_name(original.records[which]), NOT_REGULAR);
        return search_result::failed;
    }
    return search_result::found;
}

// Looks up each record's file in here, the current folder, noting which
// record names each file last, and the records whose files are gone; false
// after reporting one that cannot be looked up.
using namings = std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t>;
bool look_up_record_files(const original_pair &original,
                          const std::vector<never_packed_file> &never_packed,
                          const std::vector<bool> &deleted, const open_folder &here,
                          std::vector<record_file> &files, std::vector<file_identity> &named,
                          std::vector<std::size_t> &gone, namings &last_naming) {
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        const char *path = original.records[which].as_path();
        if (!to_look_up(original, deleted, which)) {
            continue;
        }
        file_info info{};
        search_result looked_up = record_file_facts(original, deleted, here, which, info);
        if (looked_up == search_result::failed) {
            return false;
        }
        if (looked_up == search_result::none) {
            gone.push_back(which);
            continue;
        }
        named.push_back(info.identity);
        if (never_packed_entry(info.identity, never_packed) != nullptr) {
            continue; // archive_unpack refuses to write over the archive
        }
        files[which] = {true, info.identity, info.size, path};
        last_naming[{info.identity.device, info.identity.inode}] = which;
    }
    return true;
}

} // namespace

bool find_record_files(const original_pair &original,
                       const std::vector<never_packed_file> &never_packed,
                       const std::vector<bool> &deleted, std::vector<record_file> &files,
                       std::vector<file_identity> &named, std::vector<std::size_t> &gone) {
    files.assign(original.records.size(), {});
    looked.count = 0;
    looked.next = 0;
    open_folder here;
    if (!open_tree_root(std::string(), here)) {
        return false;
    }
    namings last_naming;
    bool found = look_up_record_files(original, never_packed, deleted, here, files, named, gone,
                                      last_naming);
    looked.count = 0; // its files name here, which closes now
    looked.next = 0;
    close_folder(here);
    for (std::size_t which = 0; which < files.size(); ++which) {
        const file_identity &identity = files[which].identity;
        files[which].takes_bytes =
            files[which].takes_bytes && last_naming[{identity.device, identity.inode}] == which;
    }
    return found;
}
