#include "unpack_options.h"

#include "core/option_errors.h"
#include "core/report.h"
#include "platform/platform.h"
#include "unpack_messages.h"

#include <cstring>

namespace {

constexpr int USAGE_ERROR = 2;

enum long_only { JSON = 256, PROGRESS, NO_PROGRESS, VERSION_OPTION };

const option LONG_OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"to-stdout", no_argument, nullptr, 'O'},
    {"directory", required_argument, nullptr, 'C'},
    {"archive", required_argument, nullptr, 'a'},
    {"keep-old-files", no_argument, nullptr, 'k'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"json", no_argument, nullptr, JSON},
    {"progress", no_argument, nullptr, PROGRESS},
    {"no-progress", no_argument, nullptr, NO_PROGRESS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

int usage_error(const char *what) {
    report_line(what);
    (void)write_standard_error(HINT, std::strlen(HINT)); // unchecked: nowhere else to say it
    return USAGE_ERROR;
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

// Sets the mode, which only one option may choose.
bool choose_mode(unpack_options &chosen, unpack_mode mode, bool &chosen_already) {
    if (chosen_already && chosen.mode != mode) {
        return false;
    }
    chosen.mode = mode;
    chosen_already = true;
    return true;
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

// The mode options, -l, -t and -O, of which one may be given.
int take_mode(int option, unpack_options &chosen, bool &mode_given) {
    unpack_mode mode = option == 'l'   ? unpack_mode::list
                       : option == 't' ? unpack_mode::test
                                       : unpack_mode::to_stdout;
    return choose_mode(chosen, mode, mode_given) ? -1 : usage_error(ONE_MODE);
}

// Takes one option getopt_long found; -1 to go on, or the exit status.
int take_option(int option, char **argv, unpack_options &chosen, bool &mode_given) {
    switch (option) {
    case 'l':
    case 't':
    case 'O':
        return take_mode(option, chosen, mode_given);
    case 'C':
    case 'a':
        if (*optarg == '\0') {
            return usage_error(option == 'C' ? DIRECTORY_TAKES : ARCHIVE_TAKES);
        }
        (option == 'C' ? chosen.directory : chosen.archive) = optarg;
        return -1;
    case 'k':
    case 'q':
    case 'v':
    case JSON:
        (option == 'k'   ? chosen.keep_old
         : option == 'q' ? chosen.quiet
         : option == 'v' ? chosen.verbose
                         : chosen.json) = true;
        return -1;
    case PROGRESS:
    case NO_PROGRESS:
        chosen.progress = option == PROGRESS ? progress_choice::always : progress_choice::never;
        return -1;
    case 'h':
        return print_usage();
    case VERSION_OPTION:
        return print_and_exit(VERSION);
    default: {
        char message[1024];
        option_error_text(option, argv, LONG_OPTIONS, message, sizeof message);
        return usage_error(message);
    }
    }
}

} // namespace

int parse_unpack_options(int argc, char **argv, unpack_options &chosen) {
    if (asks_for_help_the_windows_way(argc, argv)) {
        return print_usage();
    }
    bool mode_given = false;
    int option = 0;
    opterr = 0;
    while ((option = getopt_long(argc, argv, ":ltOC:a:kqvh", LONG_OPTIONS, nullptr)) != -1) {
        int status = take_option(option, argv, chosen, mode_given);
        if (status >= 0) {
            return status;
        }
    }
    if (chosen.json && chosen.mode == unpack_mode::to_stdout) {
        return usage_error(JSON_WITH_STDOUT);
    }
    chosen.operands = argv + optind;
    chosen.operand_count = argc - optind;
    for (int at = 0; at < chosen.operand_count; ++at) {
        if (*chosen.operands[at] == '\0') { // "$UNSET" would otherwise unpack everything
            return usage_error(EMPTY_OPERAND);
        }
    }
    return -1;
}
