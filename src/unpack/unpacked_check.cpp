#include "unpacked_check.h"

#include "archive_place.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/safe_name.h"
#include "platform/platform.h"
#include "unpack_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// A file an entry reaches, and which entry.
struct reached_file {
    file_identity identity;
    std::size_t record;
    std::uint64_t size;
};

// The regular files the picked entries reach under folder, in index order,
// their names read again from the index in one pass.
void find_reached(index_pass &pass, const archive_files &pair, const char *folder,
                  std::vector<reached_file> &reached) {
    const noted_index &noted = *pass.noted;
    char path[PLACE_ROOM];
    index_record record{};
    name_buffer name{};
    if (!start_pass(pass)) {
        return; // the test's own passes have said that the index cannot be read
    }
    for (std::size_t which = 0; which < noted.count; ++which) {
        read_next(pass, record, name);
        file_info info{};
        if (is_picked(noted, which) && is_safe_path(name) &&
            join_path(folder, name, path, sizeof path) && look_up(path, info) &&
            info.kind == file_kind::regular && !same_file(info.identity, pair.files[0]) &&
            !same_file(info.identity, pair.files[1])) {
            reached.push_back({info.identity, which, info.size});
        }
    }
}

void report_size(const noted_index &noted, const char *folder, const reached_file &file,
                 const char *name) {
    char path[PLACE_ROOM];
    (void)join_path(folder, name, path, sizeof path); // it fitted when it was looked up
    char reason[256];
    (void)std::snprintf(reason, sizeof reason, UNPACKED_SIZE_DIFFERS,
                        static_cast<unsigned long long>(file.size),
                        static_cast<unsigned long long>(noted.records[file.record].size));
    report(path, reason);
}

// Reports the differing files, in index order, their names read again in a
// pass of their own; it stops at a record that reads otherwise than it was
// noted, as no name read then can be trusted. Whether the index read as
// noted.
bool report_sizes(index_pass &pass, const char *folder,
                  const std::vector<reached_file> &differing) {
    if (differing.empty()) {
        return true;
    }
    if (!start_pass(pass)) {
        return false;
    }
    index_record record{};
    name_buffer name{};
    for (const reached_file &file : differing) {
        while (!pass.failed && pass.next <= file.record) {
            read_next(pass, record, name);
        }
        if (pass.failed) {
            return false;
        }
        report_size(*pass.noted, folder, file, name);
    }
    return true;
}

} // namespace

namespace {

// The reached files whose size is not that of the last entry to reach them,
// the one an unpack leaves there, in index order.
std::vector<reached_file> find_differing(const noted_index &noted,
                                         std::vector<reached_file> &reached) {
    std::stable_sort(reached.begin(), reached.end(),
                     [](const reached_file &one, const reached_file &other) {
                         return one.identity.device != other.identity.device
                                    ? one.identity.device < other.identity.device
                                    : one.identity.inode < other.identity.inode;
                     });
    std::vector<reached_file> differing;
    for (std::size_t at = 0; at < reached.size(); ++at) {
        bool last =
            at + 1 == reached.size() || !same_file(reached[at].identity, reached[at + 1].identity);
        if (last && reached[at].size != noted.records[reached[at].record].size) {
            differing.push_back(reached[at]);
        }
    }
    std::sort(differing.begin(), differing.end(),
              [](const reached_file &one, const reached_file &other) {
                  return one.record < other.record;
              });
    return differing;
}

} // namespace

bool check_unpacked_sizes(const noted_index &noted, const archive_files &pair, const char *folder) {
    file_info info{};
    bool found = look_up(folder, info);
    if (!found || info.kind != file_kind::folder) {
        report(folder, error_text(found ? ENOTDIR : errno));
        return false;
    }
    std::vector<reached_file> differing;
    index_pass pass;
    pass.noted = &noted;
    try {
        std::vector<reached_file> reached;
        find_reached(pass, pair, folder, reached);
        differing = find_differing(noted, reached);
    } catch (const std::bad_alloc &) {
        report_line(OUT_OF_MEMORY);
        return false;
    }
    // What was found in an index that changed meanwhile is not told: a name
    // read then may be empty, or another record's.
    if (pass.failed || !report_sizes(pass, folder, differing)) {
        report_line(INDEX_CHANGED_IN_TEST);
        return false;
    }
    return differing.empty();
}
