/*
 * Turns the archive option and the operands into a list of index and data paths, plus a list of
 * the operands left over as patterns. find_places drives it: the archive option's pair comes
 * first, then dropped pairs in operand order, and the current folder stands in only when both gave
 * nothing. A path is first looked up on disk, and its kind decides whether the fixed names are
 * joined to it or the pair is derived from the file's own name. Both lists are heap arrays held by
 * archive_places, so free_places must follow find_places, even after it returned false.
 */
#include "archive_place.h"

#include "core/archive_names.h"
#include "core/path_names.h"
#include "core/report.h"
#include "platform/platform.h"
#include "unpack_messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *DROPPED_TARGET = "soundgc";

// On Windows only the ASCII letters A to Z are folded, so "SOUNDGC.FAT" equals "soundgc.fat"
// there, while other bytes must match exactly.
bool same_name(const char *one, const char *other) {
    if (!WINDOWS_PATHS) {
        return std::strcmp(one, other) == 0;
    }
    for (; *one != '\0' && *other != '\0'; ++one, ++other) {
        char left = *one >= 'A' && *one <= 'Z' ? static_cast<char>(*one - 'A' + 'a') : *one;
        char right =
            *other >= 'A' && *other <= 'Z' ? static_cast<char>(*other - 'A' + 'a') : *other;
        if (left != right) {
            return false;
        }
    }
    // The loop stops at the end of the shorter text; these are equal only if both ended together.
    return *one == *other;
}

bool ends_with(const char *text, const char *end) {
    std::size_t length = std::strlen(text);
    std::size_t end_length = std::strlen(end);
    // The length test must come first: it keeps the pointer from landing before the start of a
    // short text.
    return length >= end_length && same_name(text + length - end_length, end);
}

// The pair in folder, under its fixed names.
bool place_in_folder(const char *folder, archive_place &place) {
    return join_path(folder, INDEX_FILE_NAME, place.index, sizeof place.index) &&
           join_path(folder, DATA_FILE_NAME, place.data, sizeof place.data);
}

// The pair a file of it names: soundgc.fat or soundgc.big in its folder; or,
// for a file of another name ending in .fat or .big, that name with both.
bool place_of_file(const char *path, archive_place &place) {
    const char *name = last_component(path);
    std::size_t folder_length = folder_part_length(path);
    char folder[PLACE_ROOM];
    // Equality is refused too, since the terminator needs one byte more.
    if (folder_length >= sizeof folder) {
        return false;
    }
    std::memcpy(folder, path, folder_length);
    folder[folder_length] = '\0';
    if (same_name(name, INDEX_FILE_NAME) || same_name(name, DATA_FILE_NAME)) {
        // A bare file name has an empty folder part, which means the current folder.
        return place_in_folder(folder_length > 0 ? folder : ".", place);
    }
    if (!ends_with(name, ".fat") && !ends_with(name, ".big")) {
        return false;
    }
    // Both endings are four characters long. "mods/x.big" has length 10, so the stem is 6 and the
    // pair becomes "mods/x.fat" and "mods/x.big"; the 5 below counts the terminator.
    std::size_t stem = std::strlen(path) - 4;
    if (stem + 5 > sizeof place.index) {
        return false;
    }
    std::memcpy(place.index, path, stem);
    std::memcpy(place.index + stem, ".fat", 5);
    std::memcpy(place.data, path, stem);
    std::memcpy(place.data + stem, ".big", 5);
    return true;
}

// The pair that path names, a folder that holds it or either of its files;
// false (errno set) when it names none.
bool place_of(const char *path, archive_place &place) {
    file_info info{};
    if (!look_up(path, info)) {
        return false;
    }
    bool found =
        info.kind == file_kind::folder ? place_in_folder(path, place) : place_of_file(path, place);
    // EINVAL marks a path that exists but names no pair; find_places picks its message by it.
    errno = found ? 0 : EINVAL;
    return found;
}

// Whether an operand is a pair given by its absolute path, which no entry's
// name can be: a dropped file, or a folder that holds soundgc.fat.
bool is_dropped_pair(const char *operand, archive_place &place) {
    file_info info{};
    if (!is_absolute_path(operand) || !look_up(operand, info)) {
        return false;
    }
    if (info.kind == file_kind::folder) {
        // Joining always yields a path, so the index must be looked up to tell a pair's folder
        // from any other.
        return place_in_folder(operand, place) && look_up(place.index, info);
    }
    const char *name = last_component(operand);
    // Stricter than place_of_file: an absolute path to another .fat or .big file is not a drop and
    // stays a pattern.
    if (!same_name(name, INDEX_FILE_NAME) && !same_name(name, DATA_FILE_NAME)) {
        return false;
    }
    return place_of_file(operand, place);
}

// The folder a dropped pair unpacks into: "soundgc" beside it.
bool set_dropped_target(const char *operand, archive_place &place) {
    file_info info{};
    char folder[PLACE_ROOM];
    if (look_up(operand, info) && info.kind == file_kind::folder) {
        return join_path(operand, DROPPED_TARGET, place.target, sizeof place.target);
    }
    std::size_t length = folder_part_length(operand);
    std::memcpy(folder, operand, length);
    folder[length] = '\0';
    return join_path(folder, DROPPED_TARGET, place.target, sizeof place.target);
}

} // namespace

bool names_a_pair(const char *operand) {
    file_info info{};
    archive_place place{};
    if (!look_up(operand, info)) {
        return false;
    }
    if (info.kind == file_kind::folder) {
        return place_in_folder(operand, place) && look_up(place.index, info);
    }
    const char *name = last_component(operand);
    return same_name(name, INDEX_FILE_NAME) || same_name(name, DATA_FILE_NAME);
}

bool find_places(const unpack_options &chosen, archive_places &places) {
    auto count = static_cast<std::size_t>(chosen.operand_count);
    // One slot more than the operands leaves room for the archive option's pair, or for the
    // current folder. Zeroed memory leaves given and dropped false until set.
    places.places = static_cast<archive_place *>(std::calloc(count + 1, sizeof(archive_place)));
    places.patterns = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
    if (places.places == nullptr || places.patterns == nullptr) {
        report_line(OUT_OF_MEMORY);
        return false;
    }
    if (chosen.archive != nullptr) {
        archive_place &place = places.places[places.count++];
        place.given = true;
        if (!place_of(chosen.archive, place)) {
            report(chosen.archive, errno == EINVAL ? NOT_AN_ARCHIVE : error_text(errno));
            return false;
        }
    }
    for (std::size_t which = 0; which < count; ++which) {
        char *operand = chosen.operands[which];
        archive_place &place = places.places[places.count];
        // The slot is claimed only by the increment below, so an operand that fails here leaves it
        // to be overwritten by the next.
        if (is_dropped_pair(operand, place) && set_dropped_target(operand, place)) {
            place.given = true;
            place.dropped = true;
            ++places.count;
        } else {
            // Only the pointer is stored; the operand's text must outlive the list.
            places.patterns[places.pattern_count++] = operand;
        }
    }
    if (places.count == 0) {
        place_in_folder(".", places.places[places.count++]);
    }
    return true;
}

void free_places(archive_places &places) {
    std::free(places.places);
    std::free(places.patterns);
    // Null pointers and zero counts make a second call harmless.
    places = {};
}
