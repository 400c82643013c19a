#include "pack_warnings.h"

#include "core/entry_copy.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/safe_name.h"
#include "core/sound_format.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The folders that hold a file of their own: of the walked files stored, and
// of the other records, by their names as files of those names are stored.
std::set<std::string> folders_with_files(const pack_plan &plan) {
    std::set<std::string> parents;
    std::string last_parent;
    std::string last_record_parent;
    bool any_record = false;
    for (const planned_record &planned : plan.records) {
        if (planned.origin != byte_origin::walked_file) {
            if (!is_safe_path(planned.entry.as_path())) {
                continue;
            }
            std::string name = stored_form(planned.entry.as_path());
            std::size_t length = folder_part_length(name.c_str());
            // Records of one folder mostly come one after another too.
            if (!any_record || name.compare(0, length, last_record_parent) != 0) {
                any_record = true;
                last_record_parent.assign(name, 0, length);
                parents.insert(last_record_parent);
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

// The folders that hold no file of their own, in the order first met, each
// once.
struct bare_folders {
    std::set<std::string> seen;
    std::vector<std::string> in_order;
};

// Notes each folder on the way to a stored file's folder that holds no file
// of its own; only those in only_if when it is given.
void note_the_way(const std::string &name, std::size_t length, const std::set<std::string> &parents,
                  const std::set<std::string> *only_if, bare_folders &bare) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos && slash <= length;
         slash = name.find('/', slash + 1)) {
        std::string folder = name.substr(0, slash);
        if (parents.count(folder) == 0 && (only_if == nullptr || only_if->count(folder) != 0) &&
            bare.seen.insert(folder).second) {
            bare.in_order.push_back(folder);
        }
    }
}

// A line for each folder (-v), or one that says how many and names the first.
void report_bare_folders(const std::vector<std::string> &folders, bool every_one) {
    if (every_one) {
        for (const std::string &folder : folders) {
            report(folder, NO_FILE_OF_ITS_OWN);
        }
        return;
    }
    if (folders.empty()) {
        return;
    }
    std::string text = folders.size() == 1
                           ? std::string(ONE_BARE_FOLDER) + folders.front() + ONE_BARE_FOLDER_AFTER
                           : std::string(BARE_FOLDERS_BEFORE) + std::to_string(folders.size()) +
                                 BARE_FOLDERS_FIRST + folders.front() + BARE_FOLDERS_AFTER;
    report_line(text);
}

// A stretch of a file, as the sound readers read it: a record's range of the
// original data file, or a record's file from its first byte.
class file_stretch : public sound_source {
  public:
    file_stretch(platform_file file, std::uint64_t offset, std::uint64_t size)
        : file_(file), offset_(offset), size_(size) {}

    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        if (offset >= size_) {
            return 0;
        }
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        long long got = read_fully_at(file_, bytes, wanted, offset_ + offset);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

  private:
    platform_file file_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

// The format of a record's range and that of its file, where they differ, as
// the warning's text; empty where they are alike. False after reporting a
// file that cannot be opened.
bool format_change_of(const original_pair &original, const planned_record &planned,
                      std::string &change) {
    // Opened in its root as the store opens it: no link followed on the way.
    open_folder root;
    if (!open_tree_root(planned.root, root)) {
        return false;
    }
    file_info info{};
    platform_file file = open_tree_file(root, planned.root, planned.file, info);
    close_folder(root);
    if (file == NO_FILE) {
        return false;
    }
    std::uint64_t size = info.size;
    byte_source held = original_bytes(original, planned.entry.record);
    sound_reading before =
        read_sound(file_stretch(held.file, held.offset, held.size), planned.entry.record.size);
    sound_reading after = read_sound(file_stretch(file, 0, size), size);
    close_file(file); // read only: nothing to lose
    change.clear();
    if (sound_format_differs(before, after)) {
        char was[SOUND_FORMAT_TEXT_ROOM];
        char now[SOUND_FORMAT_TEXT_ROOM];
        sound_format_text(before, was);
        sound_format_text(after, now);
        change = std::string(FORMAT_OF_ENTRY) + was + FORMAT_OF_FILE + now;
    }
    return true;
}

} // namespace

bool warn_of_format_changes(const original_pair &original, const pack_plan &plan, bool by_entry) {
    std::size_t count = 0;
    std::string change;
    for (const planned_record &planned : plan.records) {
        if (planned.origin != byte_origin::record_file) {
            continue; // its bytes stay, or it is a new entry: no format to keep
        }
        if (!format_change_of(original, planned, change)) {
            return false;
        }
        if (!change.empty()) {
            report(by_entry ? std::string(planned.entry.as_path())
                            : walked_name_shown(planned.root, planned.file),
                   change);
            count += 1;
        }
    }
    if (count > 0) {
        report_line(std::string(FORMATS_DIFFER_BEFORE) + std::to_string(count) +
                    (count == 1 ? ONE_FORMAT_DIFFERS : FORMATS_DIFFER));
    }
    return true;
}

// Folders that hold no file of their own cannot be recreated by archive_unpack,
// which makes only the immediate parent of each entry. Files of one folder
// mostly come one after another: each folder is looked at once for them.
void warn_of_bare_folders(const pack_plan &plan, bool every_one) {
    std::set<std::string> parents = folders_with_files(plan);
    // The folders that held a file of their own before --delete left it out.
    std::set<std::string> before = parents;
    for (const std::string &name : plan.deleted) {
        std::string stored = stored_form(name.c_str());
        before.insert(stored.substr(0, folder_part_length(stored.c_str())));
    }
    bare_folders bare;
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
        note_the_way(name, length, parents, walked ? nullptr : &before, bare);
    }
    report_bare_folders(bare.in_order, every_one);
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
