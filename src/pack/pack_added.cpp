#include "pack_added.h"

#include "core/archive_names.h"
#include "pack_messages.h"

#include <algorithm>

namespace {

constexpr std::uint32_t LARGEST_ID = 0xFFFFFFFFU;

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

} // namespace

bool identity_before(const file_identity &left, const file_identity &right) {
    return left.device != right.device ? left.device < right.device : left.inode < right.inode;
}

// Appends the files as new records, in their order.
bool append_files(std::vector<tree_file> &files, adding &to, data_layout &layout,
                  std::vector<new_record> &records) {
    if (!files.empty() && to.next_id + files.size() - 1 > LARGEST_ID) {
        report(files.front().name, IDS_RUN_OUT);
        return false;
    }
    layout.ranges.reserve(layout.ranges.size() + files.size());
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
