#include "pack_unlisted.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "pack_folders.h"

#include <algorithm>

namespace {

// What the quiet walk collects.
struct unlisted_walk {
    const std::vector<std::string> &known; // sorted
    const pattern_list &excluded;
    unlisted_files found;
};

constexpr std::size_t UNLISTED_NAMED = 5;

// Whether a regular file met by the quiet walk is one no one asked for: none
// of the known names, not excluded, not a file of a pair or a temporary.
bool is_unlisted(const unlisted_walk &into, const std::string &path, const std::string &name) {
    bool mine = false;
    return !std::binary_search(into.known.begin(), into.known.end(), path) &&
           !is_excluded(into.excluded, path, name) && name != INDEX_FILE_NAME &&
           name != DATA_FILE_NAME && !named_as_temporary(name, mine);
}

// Walks one folder for files no one asked for, passing over quietly what
// cannot be read, following no link and passing over a mount's folder of
// edits, as the walk of a create does.
void walk_unlisted(unlisted_walk &into, open_folder &folder, const std::string &stored) {
    std::vector<folder_entry> entries;
    if (!read_folder_by_name(folder, entries)) {
        return;
    }
    for (const folder_entry &entry : entries) {
        std::string path = joined_path(stored, entry.name);
        if (entry.info.kind == file_kind::regular && is_unlisted(into, path, entry.name)) {
            if (++into.found.count <= UNLISTED_NAMED) {
                into.found.first.push_back(path);
            }
        }
        open_folder inner;
        bool mine = false;
        if (entry.info.kind == file_kind::folder && path.size() <= LONGEST_STORED_NAME &&
            !named_as_temporary(entry.name, mine) &&
            !is_excluded(into.excluded, path, entry.name) &&
            open_subfolder(folder, entry.name.c_str(), inner)) {
            walk_unlisted(into, inner, path);
            close_folder(inner);
        }
    }
}

} // namespace

unlisted_files find_unlisted_files(const std::vector<std::string> &known,
                                   const pattern_list &excluded) {
    unlisted_walk into{known, excluded, {}};
    open_folder here;
    if (!open_folder_at(".", here)) {
        return {}; // a notice only: what cannot be read is passed over
    }
    walk_unlisted(into, here, "");
    close_folder(here);
    return into.found;
}
