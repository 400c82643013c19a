/*
 * Judges a record from its name and byte range alone, opening no file. Names are compared in a
 * normal form: windows_name_form folds case and backslashes and leaves the rest to
 * stored_name_form. name_problems gathers bits for both systems at once, while has_a_file_under
 * answers for the one system whose rules it is given. No state is kept between calls.
 */
#include "entry_checks.h"

#include "archive_names.h"
#include "name_pattern.h"
#include "path_names.h"
#include "safe_name.h"

#include <algorithm>
#include <cstring>

std::size_t windows_name_form(const char *name, char *out) {
    char slashed[MAX_NAME_LENGTH + 1];
    std::size_t length = 0;
    // A longer name is cut here, which leaves room for the terminator.
    for (; length < MAX_NAME_LENGTH && name[length] != '\0'; ++length) {
        char byte = name[length] == '\\' ? '/' : name[length];
        slashed[length] = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    slashed[length] = '\0';
    return stored_name_form(slashed, out);
}

namespace {

// Whether a last component ends as the archive's names do, in any case: only
// then is the whole name compared.
bool could_be_archive_name(const char *last) {
    std::size_t length = std::strlen(last);
    // A shorter component would make the loop below read before its start.
    if (length < 4) {
        return false;
    }
    char end[4];
    for (std::size_t at = 0; at < 4; ++at) {
        char byte = last[length - 4 + at];
        end[at] = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    return std::memcmp(end, ".fat", 4) == 0 || std::memcmp(end, ".big", 4) == 0;
}

} // namespace

unsigned name_problems(const char *name) {
    // A name whose last component is empty or "." names a folder, not a file.
    const char *slash = std::strrchr(name, '/');
    const char *last = slash != nullptr ? slash + 1 : name;
    // Returns at once, so NAME_EMPTY never comes with another bit.
    if (*last == '\0' || std::strcmp(last, ".") == 0) {
        return NAME_EMPTY;
    }
    unsigned problems = 0;
    if (!is_safe_path_under(name, POSIX_NAME_RULES)) {
        problems |= NAME_UNSAFE;
    } else if (!is_safe_path_under(name, WINDOWS_NAME_RULES)) {
        problems |= NAME_UNSAFE_ON_WINDOWS;
    }
    if (could_be_archive_name(last)) {
        char stored[MAX_NAME_LENGTH + 1];
        windows_name_form(name, stored);
        if (std::strcmp(stored, INDEX_FILE_NAME) == 0 || std::strcmp(stored, DATA_FILE_NAME) == 0) {
            problems |= NAME_IS_ARCHIVE;
        }
    }
    return problems;
}

std::uint64_t bytes_past_the_end(const index_record &record, std::uint64_t data_size) {
    std::uint64_t end = std::uint64_t{record.start} + record.size;
    if (record.size == 0 || end <= data_size) {
        return 0;
    }
    // With start 100 and size 50, a data file of 120 bytes gives 150 - 120 = 30; one of 80 gives
    // 150 - 100 = 50, the whole range and never more than size.
    return end - (record.start > data_size ? record.start : data_size);
}

bool names_the_pair_under(const char *name, const name_rules &rules) {
    char stored[MAX_NAME_LENGTH + 1];
    if (rules.one_case) {
        windows_name_form(name, stored);
    } else {
        stored_name_form(name, stored);
    }
    return std::strcmp(stored, INDEX_FILE_NAME) == 0 || std::strcmp(stored, DATA_FILE_NAME) == 0;
}

bool has_a_file_under(const char *name, const name_rules &rules) {
    // Only NAME_EMPTY is taken from name_problems: NAME_IS_ARCHIVE ignores case, and would refuse
    // SOUNDGC.FAT even under rules that tell case apart.
    return is_safe_path_under(name, rules) && (name_problems(name) & NAME_EMPTY) == 0 &&
           !names_the_pair_under(name, rules);
}

bool last_part_names_the_pair(const char *name) {
    const char *last = name;
    for (const char *at = name; *at != '\0'; ++at) {
        last = *at == '/' || *at == '\\' ? at + 1 : last;
    }
    while (*last == '.' || *last == ' ') {
        ++last;
    }
    std::size_t length = std::strlen(last);
    // Shortens the count, not the text: "soundgc.fat." goes from 12 to 11. A part of only dots and
    // spaces is already empty here and matches neither name.
    while (length > 0 && (last[length - 1] == '.' || last[length - 1] == ' ')) {
        --length;
    }
    char lower[MAX_NAME_LENGTH + 1];
    length = std::min<std::size_t>(length, MAX_NAME_LENGTH);
    for (std::size_t at = 0; at < length; ++at) {
        char byte = last[at];
        lower[at] = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    lower[length] = '\0';
    return std::strcmp(lower, INDEX_FILE_NAME) == 0 || std::strcmp(lower, DATA_FILE_NAME) == 0;
}
