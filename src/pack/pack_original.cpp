#include "pack_original.h"

#include "core/archive_names.h"
#include "core/safe_name.h"
#include "pack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <numeric>

namespace {

constexpr std::uint64_t LARGEST_KEPT_ALIGNMENT = 4096;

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

// A record's name for messages; an empty one by the record's place in the index.
std::string record_name(std::size_t which, const char *path) {
    return *path != '\0' ? std::string(path)
                         : "record " + std::to_string(which + 1) + " (empty name)";
}

// The bytes of a record's range that the original data file holds.
std::uint64_t bytes_held(const original_pair &original, const index_record &record) {
    if (record.start >= original.data_size) {
        return 0;
    }
    return std::min<std::uint64_t>(record.size, original.data_size - record.start);
}

} // namespace

// Opens a regular file for reading; NO_FILE after reporting anything else. A
// FIFO is opened without waiting for a writer, then refused like any non-file.
platform_file open_regular_file(const std::string &name, file_identity &identity,
                                std::uint64_t &size) {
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
    platform_file index_file = open_regular_file(original.index_name, identity, index_size);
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
    original.data = open_regular_file(original.data_name, identity, original.data_size);
    if (original.data == NO_FILE) {
        return false;
    }
    original.files.push_back(
        {identity, folder_info.identity, DATA_FILE_NAME, "the original " + original.data_name});
    original.folder = folder_info.identity;
    original.data_file = identity;
    return true;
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

byte_source original_bytes(const original_pair &original, const new_record &entry) {
    return {original.data, entry.record.start, bytes_held(original, entry.record), false,
            original.data_name};
}

std::uint64_t next_free_id(const std::vector<new_record> &records) {
    std::uint64_t next = 0;
    for (const new_record &entry : records) {
        next = std::max<std::uint64_t>(next, std::uint64_t{entry.record.entry_id} + 1);
    }
    return next;
}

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
