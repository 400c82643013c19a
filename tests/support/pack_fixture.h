// Helpers for the archive_pack tests: trees of files written and read back,
// pack runs, and unpacking a pair to see what it holds.
#pragma once

#include "tool_runner.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using file_tree = std::map<std::string, std::string>;

// A small game's tree, for the modding tests: a file at the top, files in
// folders and one two deep, as archive_unpack writes them. Inline, so that
// the tests' own tables made of it come after it.
inline const file_tree GAME_TREE = {{"readme.txt", "read me"},
                                    {"music/theme.ogg", "theme"},
                                    {"sfx/a.wav", "aaaa"},
                                    {"sfx/b.wav", "bbbb"},
                                    {"sfx/ui/click.wav", "click"}};

// The line archive_pack prints after a usage error's.
inline const std::string PACK_USAGE_HINT = "Try 'archive_pack --help' for more information.\n";

// Writes every file of tree under root, making the folders they need.
void write_tree(const std::string &root, const file_tree &tree);

// Runs archive_pack in the run folder.
tool_result run_pack(const scratch_folder &folder, const std::vector<std::string> &arguments);

// Unpacks the pair in pair_folder with archive_unpack in a fresh folder beside
// the run folder and returns its result; tree gets the files it wrote.
tool_result unpack_pair(const scratch_folder &folder, const std::string &pair_folder,
                        file_tree &tree);

// archive_unpack's output with only its listing lines.
std::string listing_only(const std::string &unpack_output);

// The regular files of a snapshot, without folders and without the pair.
file_tree files_of(const std::string &root);

// The bytes of the pair in a folder.
struct pair_bytes {
    std::string index;
    std::string data;
    bool operator==(const pair_bytes &other) const {
        return index == other.index && data == other.data;
    }
};

pair_bytes read_pair(const std::string &folder);

// The modification times of the pair in a folder, the index's first.
std::vector<std::filesystem::file_time_type> pair_times(const std::string &folder);

// Sets them back a day, to a whole second, so that a write to either file
// shows and a time given back holds exactly whatever the system's resolution
// (Windows keeps 100 ns), and returns them.
std::vector<std::filesystem::file_time_type> set_pair_times_back(const std::string &folder);

// The names in folder that start with a dot, as the tool's temporaries do.
std::vector<std::string> temporaries_in(const std::string &folder);
