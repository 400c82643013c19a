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
#include "pack/base/pack_span.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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
// way, which says why. Where the update compares them, each is opened,
// described and, where it has room, read whole ahead, then compared with its
// record's range as it is taken: one that held the record's bytes needs no
// second look, and any other (a larger one among them) is opened again when
// the changes are found.
constexpr std::size_t ROOM = std::size_t{64} * 1024;
struct looked_up_batch {
    std::size_t count = 0;
    std::size_t next = 0;                   // the first not taken yet
    std::size_t records[READ_AHEAD_MOST]{}; // whose files they are, ascending
    file_read_ahead files[READ_AHEAD_MOST]{};
    alignas(4096) unsigned char rooms[READ_AHEAD_MOST][ROOM];
};
looked_up_batch looked;
// The original data file, read a span at a time for the files compared.
data_span span;

// A record takes a file only where archive_unpack writes one for it: a name
// it refuses (one that leaves the folder, or names none, as an empty name or
// one ending in "/" does) keeps the record's bytes, and no file is read.
bool to_look_up(const original_pair &original, const std::vector<bool> &deleted,
                std::size_t which) {
    const char *name = original.records[which].as_path();
    return is_safe_path(name) && (name_problems(name) & NAME_EMPTY) == 0 && !deleted[which];
}

// Closes the files of the batch that were opened and not taken.
void close_looked_up(std::size_t from) {
    for (std::size_t which = from; which < looked.count; ++which) {
        if (looked.files[which].file != NO_FILE) {
            close_file(looked.files[which].file); // read only: nothing to lose
            looked.files[which].file = NO_FILE;
        }
    }
}

// Looks up the files of the records from first on, as many as a batch holds,
// in here, the current folder; opened and read too where they are compared.
void look_up_batch(const original_pair &original, const std::vector<bool> &wanted,
                   const open_folder &here, std::size_t first, bool compare) {
    close_looked_up(looked.next);
    looked.count = 0;
    looked.next = 0;
    for (std::size_t which = first;
         which < original.records.size() && looked.count < READ_AHEAD_MOST; ++which) {
        if (!wanted[which]) {
            continue;
        }
        file_read_ahead &file = looked.files[looked.count];
        file = {};
        file.folder = &here;
        file.name = original.records[which].as_path();
        file.bytes = looked.rooms[looked.count];
        file.room = compare ? ROOM : 0;
        file.close_below = UINT64_MAX; // each read whole is closed at once
        file.file = NO_FILE;
        file.look_only = !compare;
        looked.records[looked.count] = which;
        looked.count += 1;
    }
    start_reading_ahead(looked.files, looked.count);
    finish_reading_ahead();
}

// Where the span that begins with record which's range ends: past the ranges
// of the records looked up after it in this batch that follow it in the data
// file, as far as the span has room.
std::uint64_t span_end(const original_pair &original, std::size_t which, std::uint64_t start) {
    std::uint64_t end = start + original.records[which].record.size;
    for (std::size_t next = looked.next; next < looked.count; ++next) {
        const index_record &record = original.records[looked.records[next]].record;
        std::uint64_t to = record.start + record.size;
        if (record.start < end || to - start > SPAN_ROOM) {
            break;
        }
        end = to;
    }
    return end;
}

// Whether the regular file read ahead for record which holds the bytes of
// its range; false where that is not known (the file is compared again).
bool holds_its_range(const original_pair &original, std::size_t which,
                     const file_read_ahead &ahead) {
    byte_source held = original_bytes(original, original.records[which].record);
    if (ahead.info.size != held.size) {
        return false;
    }
    // One with more bytes than its room is compared when the changes are
    // found, with the progress line moving through it; one that changed
    // while it was read, then too.
    if (ahead.got < 0 || static_cast<std::uint64_t>(ahead.got) != held.size) {
        return false;
    }
    const unsigned char *theirs = held_in_span(span, held);
    if (theirs == nullptr) {
        theirs = read_span(span, held, span_end(original, which, held.offset));
    }
    return theirs != nullptr && std::memcmp(ahead.bytes, theirs, held.size) == 0;
}

// The facts of record which's file in here, the current folder, looked up
// ahead or else now, no link followed, and whether it holds the record's
// bytes, where it was compared: found, none where the file is gone, or
// failed after reporting why it cannot be looked at. Records are taken in
// order.
search_result record_file_facts(const original_pair &original, const std::vector<bool> &wanted,
                                const open_folder &here, std::size_t which, bool compare,
                                record_file &facts) {
    if (looked.next == looked.count) {
        look_up_batch(original, wanted, here, which, compare);
    }
    file_read_ahead &ahead = looked.files[looked.next];
    bool described = looked.records[looked.next] == which && ahead.described;
    looked.next += 1;
    const char *path = original.records[which].as_path();
    file_info info{};
    if (described) {
        info = ahead.info;
        facts.holds_its_range =
            compare && info.kind == file_kind::regular && holds_its_range(original, which, ahead);
    }
    if (ahead.file != NO_FILE) {
        close_file(ahead.file); // read only: nothing to lose
        ahead.file = NO_FILE;
    }
    if (!described && !look_up_without_links(here, path, info)) {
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
    facts.identity = info.identity;
    facts.size = info.size;
    return search_result::found;
}

// A file a record names: the file, and the record.
struct naming {
    file_identity file;
    std::size_t which;
};
using namings = std::vector<naming>;

// Looks up each record's file in here, the current folder, noting which
// record names each file, and the records whose files are gone; false
// after reporting one that cannot be looked up.
bool look_up_record_files(const original_pair &original,
                          const std::vector<never_packed_file> &never_packed,
                          const std::vector<bool> &wanted, const open_folder &here, bool compare,
                          std::vector<record_file> &files, std::vector<file_identity> &named,
                          std::vector<std::size_t> &gone, namings &last_naming) {
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        if (!wanted[which]) {
            continue;
        }
        record_file facts;
        search_result looked_up = record_file_facts(original, wanted, here, which, compare, facts);
        if (looked_up == search_result::failed) {
            return false;
        }
        if (looked_up == search_result::none) {
            gone.push_back(which);
            continue;
        }
        named.push_back(facts.identity);
        if (never_packed_entry(facts.identity, never_packed) != nullptr) {
            continue; // archive_unpack refuses to write over the archive
        }
        last_naming.push_back({facts.identity, which});
        facts.takes_bytes = true;
        facts.path = original.records[which].as_path();
        files[which] = std::move(facts);
    }
    return true;
}

// Of the records that name one file, only the last takes its bytes.
void take_bytes_from_last_namings(namings &all, std::vector<record_file> &files) {
    std::sort(all.begin(), all.end(), [](const naming &left, const naming &right) {
        const file_identity &one = left.file;
        const file_identity &other = right.file;
        if (one.device != other.device || one.inode != other.inode) {
            return one.device != other.device ? one.device < other.device : one.inode < other.inode;
        }
        return left.which < right.which;
    });
    for (std::size_t at = 0; at + 1 < all.size(); ++at) {
        if (same_file(all[at].file, all[at + 1].file)) {
            files[all[at].which].takes_bytes = false; // a later record names it
        }
    }
}

} // namespace

bool find_record_files(const original_pair &original,
                       const std::vector<never_packed_file> &never_packed,
                       const std::vector<bool> &deleted, bool compare,
                       std::vector<record_file> &files, std::vector<file_identity> &named,
                       std::vector<std::size_t> &gone) {
    files.assign(original.records.size(), {});
    looked.count = 0;
    looked.next = 0;
    span.length = 0; // the data file may have changed since another update
    open_folder here;
    if (!open_tree_root(std::string(), here)) {
        return false;
    }
    std::vector<bool> wanted(original.records.size());
    for (std::size_t which = 0; which < wanted.size(); ++which) {
        wanted[which] = to_look_up(original, deleted, which);
    }
    namings last_naming;
    last_naming.reserve(original.records.size());
    named.reserve(named.size() + original.records.size());
    bool found = look_up_record_files(original, never_packed, wanted, here, compare, files, named,
                                      gone, last_naming);
    close_looked_up(looked.next); // those a failure left
    looked.count = 0;             // its files name here, which closes now
    looked.next = 0;
    close_folder(here);
    take_bytes_from_last_namings(last_naming, files);
    return found;
}
