// archive_pack: reads the command line and runs the pack.
#include "core/option_errors.h"
#include "pack_messages.h"
#include "pack_run.h"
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
constexpr unsigned long long LARGEST_ID = 0xFFFFFFFFULL;

enum long_only { ALIGN = 256, FIRST_ID, LIKE, COMPACT, HELP, VERSION_OPTION };

const option LONG_OPTIONS[] = {
    {"force", no_argument, nullptr, 'f'},
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"align", required_argument, nullptr, ALIGN},
    {"first-id", required_argument, nullptr, FIRST_ID},
    {"like", required_argument, nullptr, LIKE},
    {"compact", no_argument, nullptr, COMPACT},
    {"help", no_argument, nullptr, HELP},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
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

// The options that only go together, or not at all; -1 when all is well.
int check_combination(const pack_options &chosen, bool first_id_given) {
    if (chosen.like.empty() && chosen.compact) {
        return usage_error(COMPACT_NEEDS_LIKE);
    }
    if (!chosen.like.empty() && first_id_given) {
        return usage_error(FIRST_ID_WITH_LIKE);
    }
    if (chosen.like.empty() && chosen.paths.empty()) {
        return usage_error(NO_PATH);
    }
    if (chosen.output_folder.empty()) {
        return usage_error(OUTPUT_TAKES);
    }
    return -1;
}

// Takes one option getopt_long found; -1 to go on, or the exit status.
int take_option(int option, char **argv, pack_options &chosen, bool &first_id_given) {
    unsigned long long id = 0;
    switch (option) {
    case 'f':
    case 'v':
    case COMPACT:
        (option == 'f' ? chosen.replace : option == 'v' ? chosen.list : chosen.compact) = true;
        return -1;
    case 'o':
        chosen.output_folder = optarg;
        return -1;
    case ALIGN:
        return parse_alignment(optarg, chosen.alignment) ? -1 : usage_error(ALIGN_TAKES);
    case FIRST_ID:
        if (!parse_number(optarg, LARGEST_ID, id)) {
            return usage_error(FIRST_ID_TAKES);
        }
        chosen.first_id = static_cast<std::uint32_t>(id);
        first_id_given = true;
        return -1;
    case LIKE:
        chosen.like = optarg;
        return chosen.like.empty() ? usage_error(LIKE_TAKES) : -1;
    case HELP:
        return print_and_exit(USAGE);
    case VERSION_OPTION:
        return print_and_exit(VERSION);
    default:
        return option_error(option, argv);
    }
}

// Reads the options into chosen; returns -1 to go on, or the exit status.
int parse_options(int argc, char **argv, pack_options &chosen) {
    bool first_id_given = false;
    int option = 0;
    opterr = 0;
    while ((option = getopt_long(argc, argv, ":fvo:", LONG_OPTIONS, nullptr)) != -1) {
        int status = take_option(option, argv, chosen, first_id_given);
        if (status >= 0) {
            return status;
        }
    }
    for (int at = optind; at < argc; ++at) {
        chosen.paths.emplace_back(argv[at]);
    }
    return check_combination(chosen, first_id_given);
}

} // namespace

int main(int argc, char **argv) {
    // getopt_long names the program by argv[0] in its messages: the tool's
    // name, not the path it was started by.
    static char program_name[] = "archive_pack";
    argv[0] = program_name;
    // Past a file-size limit a write then fails with EFBIG and is reported like
    // a full disk, instead of a signal ending the run with temporaries left.
    prepare_process();
    clean_up_on_interrupt();
    pack_options chosen;
    int status = parse_options(argc, argv, chosen);
    return status >= 0 ? status : run_pack(chosen);
}
