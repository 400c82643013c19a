// Paths as the user gives them and as the tools build them: one folder and a
// name joined, the folder part of a path, and whether a path is absolute.
// '/' separates on every platform, '\' too on Windows.
#pragma once

#include <cstddef>
#include <string>

// folder and name joined into out, which has room bytes: "folder/name", or
// name alone when folder is "." or empty, with no separator doubled. False
// (out empty) when it does not fit.
bool join_path(const char *folder, const char *name, char *out, std::size_t room);

// How many bytes of path make the folder it names a file in: up to its last
// separator ("a/b/c" is "a/b", "/c" is "/"), 0 when it has none.
std::size_t folder_part_length(const char *path);

// The name after that folder part: "c" of "a/b/c".
const char *last_component(const char *path);

// Whether path is absolute where the tool runs: from "/" on POSIX; from a
// drive's root ("C:\", "C:/") or a share ("\\server") on Windows.
bool is_absolute_path(const char *path);

// The same for callers that keep their paths in strings.
inline std::string joined_path(const std::string &folder, const std::string &name) {
    std::string path(folder.size() + name.size() + 2, '\0');
    (void)join_path(folder.c_str(), name.c_str(), path.data(), path.size()); // it fits
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
}

// The folder part of path, as folder_part_length gives it.
inline std::string folder_part(const std::string &path) {
    return path.substr(0, folder_part_length(path.c_str()));
}

// Whether two paths name files in the same folder, by their folder parts.
bool in_same_folder(const char *one, const char *other);

// name as stored into out (room for MAX_NAME_LENGTH + 1 bytes): without empty
// or "." components ("./a//b" is "a/b"). Returns its length.
std::size_t stored_name_form(const char *name, char *out);

// The same as a string: how a record's name is stored, and the name of the
// file archive_unpack writes for it.
std::string stored_form(const char *name);

// A path as a shell takes it back in a command line the tools suggest: as it
// is when it holds only letters, digits and "._/+,=@%:-" (and '\' on
// Windows), else quoted: in '...' with each ' as '\'' on POSIX, in "..." on
// Windows, whose paths hold no '"'.
std::string shell_word(const std::string &path);
