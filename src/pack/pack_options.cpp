#include "pack_options.h"

#include "core/option_errors.h"
#include "core/report.h"
#include "pack/base/pack_messages.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iterator>
#include <string>

namespace {

constexpr int USAGE_ERROR = 2;
constexpr unsigned long LARGEST_ALIGNMENT = 1UL << 20U;

enum long_only {
    ALIGN = 256,
    FIRST_ID,
    LIKE,
    COMPACT,
    DELETE,
    EXCLUDE,
    FROM,
    DIFF,
    IGNORE_BASE,
    PROGRESS,
    NO_PROGRESS,
    VERSION_OPTION
};

const option LONG_OPTIONS[] = {
    {"force", no_argument, nullptr, 'f'},
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"directory", required_argument, nullptr, 'C'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"all", no_argument, nullptr, 'A'},
    {"delete", required_argument, nullptr, DELETE},
    {"exclude", required_argument, nullptr, EXCLUDE},
    {"progress", no_argument, nullptr, PROGRESS},
    {"no-progress", no_argument, nullptr, NO_PROGRESS},
    {"align", required_argument, nullptr, ALIGN},
    {"first-id", required_argument, nullptr, FIRST_ID},
    {"like", required_argument, nullptr, LIKE},
    {"compact", no_argument, nullptr, COMPACT},
    {"from", required_argument, nullptr, FROM},
    {"diff", required_argument, nullptr, DIFF},
    {"ignore-base", no_argument, nullptr, IGNORE_BASE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

// Which options were given at all, where their values cannot tell.
struct given_options {
    bool output = false;
    bool alignment = false;
    bool first_id = false;
};

int usage_error(const std::string &what) {
    report_line(what);
    (void)write_standard_error(HINT, std::strlen(HINT)); // unchecked: nowhere else to say it
    return USAGE_ERROR;
}

// What getopt_long found wrong, in its words.
int option_error(int found, char **argv) {
    char message[1024];
    option_error_text(found, argv, LONG_OPTIONS, message, sizeof message);
    return usage_error(message);
}

// A whole decimal number up to largest; false for anything else.
bool parse_number(const char *text, unsigned long long largest, unsigned long long &value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= largest;
}

bool parse_alignment(const char *text, std::uint32_t &alignment) {
    unsigned long long value = 0;
    if (!parse_number(text, LARGEST_ALIGNMENT, value) || value == 0 || (value & (value - 1)) != 0) {
        return false;
    }
    alignment = static_cast<std::uint32_t>(value);
    return true;
}

// Help and version: the text on standard output, and status 1 if it could not be written.
int print_and_exit(const char *text) {
    return write_standard_output(text, std::strlen(text)) ? 0 : 1;
}

// The help, with the examples as this system's shell takes them.
int print_usage() {
    const char *examples = WINDOWS_PATHS ? USAGE_EXAMPLES_WINDOWS : USAGE_EXAMPLES;
    return print_and_exit(USAGE) == 0 ? print_and_exit(examples) : 1;
}

// What a run with --diff cannot be given; -1 when all is well.
int check_diff_combination(const pack_options &chosen, const given_options &given) {
    struct refused_option {
        bool given;
        const char *name;
    };
    const refused_option refused[] = {
        {!chosen.like.empty(), "--like"},
        {!chosen.mods.empty(), "--from"},
        {chosen.compact, "--compact"},
        {given.alignment, "--align"},
        {given.first_id, "--first-id"},
        {chosen.replace, "-f"},
        {chosen.list, "-v"},
    };
    const refused_option *other = std::find_if(std::begin(refused), std::end(refused),
                                               [](const refused_option &one) { return one.given; });
    if (other != std::end(refused)) {
        return usage_error(DIFF_WITH + std::string(other->name));
    }
    return given.output ? -1 : usage_error(DIFF_NEEDS_OUTPUT);
}

// What only goes with --like; -1 when all is well.
int check_like_combination(const pack_options &chosen, const given_options &given) {
    const char *needs_like = chosen.compact            ? COMPACT_NEEDS_LIKE
                             : !chosen.deleted.empty() ? DELETE_NEEDS_LIKE
                             : !chosen.mods.empty()    ? FROM_NEEDS_LIKE
                             : chosen.all              ? ALL_NEEDS_LIKE
                                                       : nullptr;
    if (chosen.like.empty() && needs_like != nullptr) {
        return usage_error(needs_like);
    }
    if (!chosen.like.empty() && given.first_id) {
        return usage_error(FIRST_ID_WITH_LIKE);
    }
    if (!chosen.mods.empty() && !chosen.paths.empty()) {
        return usage_error(FROM_WITHOUT_PATHS);
    }
    if (chosen.all && !chosen.mods.empty()) {
        return usage_error(ALL_WITHOUT_FROM);
    }
    if (chosen.ignore_base && chosen.mods.empty()) {
        return usage_error(IGNORE_BASE_NEEDS_FROM);
    }
    return -1;
}

// The options that only go together, or not at all; -1 when all is well.
int check_combination(const pack_options &chosen, const given_options &given) {
    int status = !chosen.diff.empty() ? check_diff_combination(chosen, given)
                                      : check_like_combination(chosen, given);
    if (status < 0 && chosen.diff.empty() && chosen.like.empty() && chosen.paths.empty()) {
        return usage_error(NO_PATH);
    }
    if (status < 0 && chosen.output_folder.empty()) {
        return usage_error(OUTPUT_TAKES);
    }
    return status;
}

// What an empty text of an option that takes one says.
const char *empty_text_message(int option) {
    switch (option) {
    case 'C':
        return DIRECTORY_TAKES;
    case LIKE:
        return LIKE_TAKES;
    case DIFF:
        return DIFF_TAKES;
    case FROM:
        return FROM_TAKES;
    default:
        return EXCLUDE_TAKES;
    }
}

// The options that take a text: a folder, or a pattern of which there may be
// several; -1 to go on, or the status of a usage error.
int take_text_option(int option, pack_options &chosen) {
    // No folder; as a pattern, it would pick everything. An empty --delete
    // picks the records of an empty name alone.
    if (*optarg == '\0' && option != DELETE) {
        return usage_error(empty_text_message(option));
    }
    switch (option) {
    case 'C':
        chosen.directory = optarg;
        return -1;
    case LIKE:
        chosen.like = optarg;
        return -1;
    case DIFF:
        chosen.diff = optarg;
        return -1;
    case FROM:
        chosen.mods.emplace_back(optarg);
        return -1;
    case DELETE:
        chosen.deleted.emplace_back(optarg);
        return -1;
    default:
        chosen.excluded.emplace_back(optarg);
        return -1;
    }
}

// The flag that an option without an argument sets; null for the others.
bool *flag_of(int option, pack_options &chosen) {
    switch (option) {
    case 'f':
        return &chosen.replace;
    case 'v':
        return &chosen.list;
    case 'n':
        return &chosen.dry_run;
    case 'A':
        return &chosen.all;
    case COMPACT:
        return &chosen.compact;
    case IGNORE_BASE:
        return &chosen.ignore_base;
    default:
        return nullptr;
    }
}

// Takes one option getopt_long found; -1 to go on, or the exit status.
int take_option(int option, char **argv, pack_options &chosen, given_options &given) {
    bool *flag = flag_of(option, chosen);
    if (flag != nullptr) {
        *flag = true;
        return -1;
    }
    unsigned long long id = 0;
    switch (option) {
    case 'o':
        chosen.output_folder = optarg;
        given.output = true;
        return -1;
    case 'C':
    case LIKE:
    case DIFF:
    case FROM:
    case DELETE:
    case EXCLUDE:
        return take_text_option(option, chosen);
    case PROGRESS:
    case NO_PROGRESS:
        chosen.progress = option == PROGRESS ? progress_choice::always : progress_choice::never;
        return -1;
    case ALIGN:
        given.alignment = true;
        return parse_alignment(optarg, chosen.alignment) ? -1 : usage_error(ALIGN_TAKES);
    case FIRST_ID:
        given.first_id = parse_number(optarg, LARGEST_INDEX_WORD, id);
        chosen.first_id = static_cast<std::uint32_t>(id);
        return given.first_id ? -1 : usage_error(FIRST_ID_TAKES);
    case 'h':
    case VERSION_OPTION:
        return option == 'h' ? print_usage() : print_and_exit(VERSION);
    default:
        return option_error(option, argv);
    }
}

// Windows' own way to ask for help, "/?", anywhere on the command line.
bool asks_for_help_the_windows_way(int argc, char **argv) {
    for (int at = 1; WINDOWS_PATHS && at < argc; ++at) {
        if (std::strcmp(argv[at], "/?") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int parse_pack_options(int argc, char **argv, pack_options &chosen) {
    if (asks_for_help_the_windows_way(argc, argv)) {
        return print_usage();
    }
    given_options given;
    int option = 0;
    opterr = 0;
    while ((option = getopt_long(argc, argv, ":fvo:nC:Ah", LONG_OPTIONS, nullptr)) != -1) {
        int status = take_option(option, argv, chosen, given);
        if (status >= 0) {
            return status;
        }
    }
    for (int at = optind; at < argc; ++at) {
        chosen.paths.emplace_back(argv[at]);
    }
    return check_combination(chosen, given);
}
