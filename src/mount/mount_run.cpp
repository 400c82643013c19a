#include "mount_run.h"

#include "core/archive_names.h"
#include "core/escaped_text.h"
#include "core/path_names.h"
#include "core/report.h"
#include "mount_messages.h"
#include "mount_options.h"
#include "mount_tree.h"
#include "platform/mount_serve.h"
#include "platform/platform.h"
#include "unpack/unpack_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The pair's two paths.
struct pair_paths {
    std::string index;
    std::string data;
};

// Where the pair is: the folder given (or the current one), or the folder of
// the file of the pair given; false after reporting a path that is neither.
bool find_pair(const char *given, pair_paths &paths) {
    std::string folder = given != nullptr ? given : ".";
    file_info info{};
    if (!look_up(folder.c_str(), info)) {
        report_errno(folder.c_str());
        return false;
    }
    if (info.kind != file_kind::folder) {
        std::string last = last_component(folder.c_str());
        if (last != INDEX_FILE_NAME && last != DATA_FILE_NAME) {
            report(folder.c_str(), MOUNT_NOT_A_PAIR);
            return false;
        }
        folder = folder_part(folder);
        folder = folder.empty() ? "." : folder;
    }
    paths = {joined_path(folder, INDEX_FILE_NAME), joined_path(folder, DATA_FILE_NAME)};
    return true;
}

// The index read whole, as archive_unpack reads it.
bool read_index(const std::string &path, loaded_index &loaded) {
    platform_file file = open_for_reading(path.c_str());
    if (file == NO_FILE) {
        report_errno(path.c_str());
        return false;
    }
    std::FILE *stream = stream_of(file);
    bool read = stream != nullptr && load_index(stream, loaded);
    if (stream != nullptr) {
        (void)std::fclose(stream); // only read: nothing to lose
    } else {
        close_file(file);
    }
    if (!read) {
        report(path.c_str(), OUT_OF_MEMORY);
    }
    return read;
}

// One line for each record not shown, in the index's order, as -t words it.
void report_hidden(const mount_tree &tree, const loaded_index &loaded) {
    std::vector<hidden_record> hidden = tree.hidden;
    std::stable_sort(hidden.begin(), hidden.end(),
                     [](const hidden_record &one, const hidden_record &other) {
                         return one.record < other.record;
                     });
    for (const hidden_record &each : hidden) {
        const char *name = name_of(loaded, loaded.records[each.record]);
        std::string shown(escaped_room(std::strlen(name)), '\0');
        shown.resize(escape_shown_name(name, shown.data()));
        std::string label = "record " + std::to_string(each.record + 1) + " (" + shown + ")";
        report(label, std::string(each.why) + NOT_SHOWN);
    }
}

} // namespace

int run_mount(int argc, char **argv) {
    mount_options chosen;
    mount_parse parsed = parse_mount_options(argc, argv, chosen);
    if (!parsed.run) {
        return parsed.status;
    }
    if (chosen.write) {
        report_line(WRITING_NOT_BUILT);
        return 1;
    }
    pair_paths paths;
    loaded_index loaded;
    if (!find_pair(chosen.archive, paths) || !read_index(paths.index, loaded)) {
        return 1;
    }
    platform_file data = open_for_reading(paths.data.c_str());
    file_info info{};
    mount_tree tree;
    int status = 1;
    if (data == NO_FILE || !describe_file(data, info)) {
        report_errno(paths.data.c_str());
    } else if (!build_mount_tree(loaded, tree)) {
        report(paths.index.c_str(), OUT_OF_MEMORY);
    } else {
        report_hidden(tree, loaded);
        mount_served served{&tree, &loaded, data, info.size, open_for_reading(paths.index.c_str())};
        status = serve_mount(served, chosen.mountpoint, chosen.foreground);
        if (served.index != NO_FILE) {
            close_file(served.index);
        }
    }
    if (data != NO_FILE) {
        close_file(data);
    }
    free_index(loaded);
    return status;
}
