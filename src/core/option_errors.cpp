/*
 * Rebuilds the message for a failed getopt_long call from what the call left behind: its result,
 * optind and optopt. The cases are told apart by whether optopt is zero, whether it belongs to a
 * long option, and whether the word typed starts with "--". It has to run before getopt_long is
 * called again, which would change optind and optopt.
 */
#include "option_errors.h"

#include <cstdio>
#include <cstring>

namespace {

const option *long_option_with_value(const option *long_options, int value) {
    // Needs the zero entry to stop. Where several long names share a value, the first in the table
    // is the one named.
    for (const option *candidate = long_options; candidate->name != nullptr; ++candidate) {
        if (candidate->val == value) {
            return candidate;
        }
    }
    return nullptr;
}

// The length of "--name" of a long option as typed, without its "=value".
std::size_t typed_length(const char *word) {
    const char *equals = std::strchr(word, '=');
    return equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
}

// The long options that the typed "--na" abbreviates, each as " '--name'",
// into out; how many there are.
int abbreviated(const char *typed, std::size_t length, const option *long_options, char *out,
                std::size_t room) {
    int matches = 0;
    std::size_t used = 0;
    out[0] = '\0';
    for (const option *candidate = long_options; candidate->name != nullptr; ++candidate) {
        // typed + 2 skips the two dashes: "--ve=1" has length 4, so the two bytes "ve" are
        // compared with the start of each name.
        if (length >= 2 && std::strncmp(candidate->name, typed + 2, length - 2) == 0) {
            int wrote = std::snprintf(out + used, room - used, " '--%s'", candidate->name);
            // used moves on only when the whole name fitted, so room - used stays above zero. A
            // name that was cut short still counts as a match.
            used += wrote > 0 && static_cast<std::size_t>(wrote) < room - used
                        ? static_cast<std::size_t>(wrote)
                        : 0;
            ++matches;
        }
    }
    return matches;
}

} // namespace

void option_error_text(int found, char **argv, const option *long_options, char *out,
                       std::size_t room) {
    // getopt_long has already stepped past the word at fault, so it is the one before optind.
    const char *word = argv[optind - 1];
    bool long_form = std::strncmp(word, "--", 2) == 0;
    const option *known = long_option_with_value(long_options, optopt);
    // ':' for an option of no argument is what MinGW-w64's getopt_long says of
    // "--force=yes"; glibc's says '?', with optopt set.
    bool refuses_argument = known != nullptr && known->has_arg == no_argument && optopt != 0;
    // Comes before the ':' cases, since a ':' for "--force=yes" would otherwise be worded as a
    // missing argument.
    if (refuses_argument) {
        (void)std::snprintf(out, room, "option '--%s' doesn't allow an argument", known->name);
    } else if (found == ':' && long_form && known != nullptr) {
        (void)std::snprintf(out, room, "option '--%s' requires an argument", known->name);
    } else if (found == ':') {
        (void)std::snprintf(out, room, "option requires an argument -- '%c'", optopt);
    } else if (optopt == 0) {
        std::size_t length = typed_length(word);
        char matches[512];
        // A single match is not ambiguous, so one or none is reported as unrecognized, with the
        // word whole, its "=value" included.
        if (abbreviated(word, length, long_options, matches, sizeof matches) > 1) {
            (void)std::snprintf(out, room, "option '%.*s' is ambiguous; possibilities:%s",
                                static_cast<int>(length), word, matches);
        } else {
            (void)std::snprintf(out, room, "unrecognized option '%s'", word);
        }
    } else {
        (void)std::snprintf(out, room, "invalid option -- '%c'", optopt);
    }
}
