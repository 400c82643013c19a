/*
 * Prepares and inspects the files around tool runs in the archive_pack tests. A test can write a
 * tree, pack it, then compare the pair's bytes and times, or the files that unpacking it yields.
 * Unpacking works on a copy of the pair, and the helpers share no state but what is on disk.
 */
#include "pack_fixture.h"

#include "archive_fixture.h"

#include <chrono>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

void write_tree(const std::string &root, const file_tree &tree) {
    for (const auto &[name, bytes] : tree) {
        fs::path path = fs::path(root) / name;
        // For a name without a folder the parent is root itself, so root need not exist
        // beforehand.
        fs::create_directories(path.parent_path());
        write_file(path.string(), bytes);
    }
}

tool_result run_pack(const scratch_folder &folder, const std::vector<std::string> &arguments) {
    tool_run how;
    how.program = ARCHIVE_PACK_PATH;
    how.arguments = arguments;
    return run_tool(folder, how);
}

tool_result unpack_pair(const scratch_folder &folder, const std::string &pair_folder,
                        file_tree &tree) {
    std::string check = folder.outer + "/unpacked";
    // Files left by a run that was cut short would otherwise be counted as unpacked.
    fs::remove_all(check);
    fs::create_directories(check);
    fs::copy_file(pair_folder + "/soundgc.fat", check + "/soundgc.fat");
    fs::copy_file(pair_folder + "/soundgc.big", check + "/soundgc.big");
    tool_run how;
    how.in_folder = check;
    tool_result result = run_tool(folder, how);
    // Must be read before the folder is removed; it replaces whatever tree held.
    tree = files_of(check);
    fs::remove_all(check);
    return result;
}

std::string listing_only(const std::string &unpack_output) {
    std::istringstream lines(unpack_output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" \t start: ") != std::string::npos) {
            // getline drops the line's end, so it is put back, even after a last line that had
            // none.
            kept += line + "\n";
        }
    }
    return kept;
}

file_tree files_of(const std::string &root) {
    file_tree files;
    for (const auto &[name, bytes] : snapshot_tree(root)) {
        if (bytes != DIRECTORY && name != "soundgc.fat" && name != "soundgc.big") {
            files[name] = bytes;
        }
    }
    return files;
}

pair_bytes read_pair(const std::string &folder) {
    return {read_file(folder + "/soundgc.fat"), read_file(folder + "/soundgc.big")};
}

std::vector<std::string> temporaries_in(const std::string &folder) {
    std::vector<std::string> found;
    for (const std::filesystem::directory_entry &entry :
         std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // Looks at the folder's own entries, subfolders included, without descending into them.
        if (name[0] == '.') {
            found.push_back(name);
        }
    }
    return found;
}

std::vector<fs::file_time_type> pair_times(const std::string &folder) {
    return {fs::last_write_time(folder + "/soundgc.fat"),
            fs::last_write_time(folder + "/soundgc.big")};
}

std::vector<fs::file_time_type> set_pair_times_back(const std::string &folder) {
    for (const char *name : {"/soundgc.fat", "/soundgc.big"}) {
        fs::file_time_type back = fs::last_write_time(folder + name) - std::chrono::hours(24);
        // Rounds down, so 10:00:05.7 becomes 10:00:05 the day before, never less than 24 hours
        // back.
        fs::last_write_time(folder + name, std::chrono::floor<std::chrono::seconds>(back));
    }
    // Read back from disk, so callers compare with what the file system stored.
    return pair_times(folder);
}
