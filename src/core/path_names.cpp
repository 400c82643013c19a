#include "path_names.h"

#include "index_record.h"

#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool is_separator(char byte) {
    return byte == '/' || (WINDOWS_PATHS && byte == '\\');
}

bool is_drive_letter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

} // namespace

bool join_path(const char *folder, const char *name, char *out, std::size_t room) {
    std::size_t folder_length = std::strlen(folder);
    if (folder_length == 0 || std::strcmp(folder, ".") == 0) {
        folder_length = 0;
    }
    bool separator = folder_length > 0 && !is_separator(folder[folder_length - 1]);
    // On Windows a folder written with '\' goes on with it.
    const char *last = folder_length > 0 ? last_component(folder) : folder;
    // Follows the last separator in folder: "a\b" joined with "c" on Windows is "a\b\c". A folder
    // without one gets '/'.
    char between = last > folder && last[-1] == '\\' ? '\\' : '/';
    std::size_t name_length = std::strlen(name);
    std::size_t length = folder_length + (separator ? 1 : 0) + name_length;
    // The extra byte is the terminator: "a/b" and "c" make length 5 and need room for 6.
    if (length + 1 > room) {
        if (room > 0) {
            out[0] = '\0';
        }
        return false;
    }
    std::memcpy(out, folder, folder_length);
    if (separator) {
        out[folder_length] = between;
    }
    // Copies the name's terminator too, which ends the joined path.
    std::memcpy(out + length - name_length, name, name_length + 1);
    return true;
}

std::size_t folder_part_length(const char *path) {
    std::size_t last = 0;
    bool found = false;
    for (std::size_t at = 0; path[at] != '\0'; ++at) {
        if (is_separator(path[at])) {
            last = at;
            found = true;
        }
    }
    if (!found) {
        return 0;
    }
    return last == 0 ? 1 : last; // the root keeps its separator
}

const char *last_component(const char *path) {
    const char *last = path;
    for (const char *at = path; *at != '\0'; ++at) {
        if (is_separator(*at)) {
            last = at + 1;
        }
    }
    return last;
}

bool is_absolute_path(const char *path) {
    if (!WINDOWS_PATHS) {
        return path[0] == '/';
    }
    // Each test guards the next, so a path shorter than three bytes is not read past its end.
    return (is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) ||
           (is_separator(path[0]) && is_separator(path[1]));
}

// A '/' is written only between two kept components, so the result is never longer than name. For
// "./a//b", "." and the empty component are dropped, "a" makes length 1 and "/b" makes it 3. A
// ".." is kept like any other component.
std::size_t stored_name_form(const char *name, char *out) {
    std::size_t length = 0;
    const char *component = name;
    for (;;) {
        const char *slash = std::strchr(component, '/');
        std::size_t size =
            slash != nullptr ? static_cast<std::size_t>(slash - component) : std::strlen(component);
        bool kept = size > 0 && !(size == 1 && component[0] == '.');
        if (kept && length > 0) {
            out[length++] = '/';
        }
        if (kept) {
            std::memcpy(out + length, component, size);
            length += size;
        }
        if (slash == nullptr) {
            break;
        }
        component = slash + 1;
    }
    out[length] = '\0';
    return length;
}

// name may be at most MAX_NAME_LENGTH bytes, since the buffer is fixed and stored_name_form does
// not check room.
std::string stored_form(const char *name) {
    char stored[MAX_NAME_LENGTH + 1];
    return std::string(stored, stored_name_form(name, stored));
}

bool in_same_folder(const char *one, const char *other) {
    std::size_t length = folder_part_length(one);
    // Equal lengths are checked first, so the comparison stays inside both paths. Folders are
    // compared as spelled: "a/x" and "./a/x" count as different.
    return folder_part_length(other) == length && std::memcmp(one, other, length) == 0;
}

std::string shell_word(const std::string &path) {
    const char *plain = WINDOWS_PATHS ? "._/+,=@%:-\\" : "._/+,=@%:-";
    bool as_is = !path.empty() && std::all_of(path.begin(), path.end(), [plain](char byte) {
        auto value = static_cast<unsigned char>(byte);
        return std::isalnum(value) != 0 ? value < 0x80
                                        : byte != '\0' && std::strchr(plain, byte) != nullptr;
    });
    if (as_is) {
        return path;
    }
    if (WINDOWS_PATHS) {
        return '"' + path + '"';
    }
    std::string quoted = "'";
    for (char byte : path) {
        quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    }
    return quoted + "'";
}
