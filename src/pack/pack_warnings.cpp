#include "pack_warnings.h"

#include "core/path_names.h"
#include "core/report.h"
#include "core/safe_name.h"
#include "pack/base/pack_messages.h"

#include <set>
#include <string>

namespace {

// The folders that hold a file of their own: of the walked files stored, and
// of the other records, by their names as files of those names are stored.
std::set<std::string> folders_with_files(const pack_plan &plan) {
    std::set<std::string> parents;
    std::string last_parent;
    for (const planned_record &planned : plan.records) {
        if (planned.origin != byte_origin::walked_file) {
            if (is_safe_path(planned.entry.as_path())) {
                std::string name = stored_form(planned.entry.as_path());
                parents.insert(name.substr(0, folder_part_length(name.c_str())));
            }
            continue;
        }
        std::size_t length = folder_part_length(planned.file.c_str());
        if (planned.stored && length > 0 && planned.file.compare(0, length, last_parent) != 0) {
            last_parent.assign(planned.file, 0, length);
            parents.insert(last_parent);
        }
    }
    return parents;
}

// Warns of each folder on the way to a stored file's folder that holds no
// file of its own, once; only of those in only_if when it is given.
void warn_of_the_way(const std::string &name, std::size_t length,
                     const std::set<std::string> &parents, const std::set<std::string> *only_if,
                     std::set<std::string> &warned) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos && slash <= length;
         slash = name.find('/', slash + 1)) {
        std::string folder = name.substr(0, slash);
        if (parents.count(folder) == 0 && (only_if == nullptr || only_if->count(folder) != 0) &&
            warned.insert(folder).second) {
            report(folder, NO_FILE_OF_ITS_OWN);
        }
    }
}

} // namespace

// Folders that hold no file of their own cannot be recreated by archive_unpack,
// which makes only the immediate parent of each entry. Files of one folder
// mostly come one after another: each folder is looked at once for them.
void warn_of_bare_folders(const pack_plan &plan) {
    std::set<std::string> parents = folders_with_files(plan);
    // The folders that held a file of their own before --delete left it out.
    std::set<std::string> before = parents;
    for (const std::string &name : plan.deleted) {
        std::string stored = stored_form(name.c_str());
        before.insert(stored.substr(0, folder_part_length(stored.c_str())));
    }
    std::set<std::string> warned;
    std::string last_parent;
    for (const planned_record &planned : plan.records) {
        bool walked = planned.origin == byte_origin::walked_file;
        if (walked ? !planned.stored
                   : plan.deleted.empty() || !is_safe_path(planned.entry.as_path())) {
            continue;
        }
        std::string name = walked ? planned.file : stored_form(planned.entry.as_path());
        std::size_t length = folder_part_length(name.c_str());
        if (length == 0 || name.compare(0, length, last_parent) == 0) {
            continue;
        }
        last_parent.assign(name, 0, length);
        warn_of_the_way(name, length, parents, walked ? nullptr : &before, warned);
    }
}

void warn_of_unlisted_files(const unlisted_files &found) {
    if (found.count == 0) {
        return;
    }
    std::string names;
    for (const std::string &name : found.first) {
        names += (names.empty() ? "" : ", ") + name;
    }
    names += found.count > found.first.size() ? MORE_FILES : "";
    report(std::to_string(found.count) + (found.count == 1 ? ONE_FILE : FILES),
           NOT_IN_THE_ARCHIVE_HERE + names + ADD_THEM_AS_PATHS);
}
