#include "unpack_options.h"

#include "core/option_errors.h"
#include "platform/platform.h"
#include "unpack_messages.h"

#include <cstring>

namespace {

constexpr int USAGE_ERROR = 2;

constexpr const char *USAGE =
    "Usage: archive_unpack\n"
    "       archive_unpack [OPTION]... [NAME|PATTERN]...\n"
    "       archive_unpack /path/to/soundgc.fat\n"
    "Without any argument: unpacks soundgc.fat and soundgc.big here, all of it.\n"
    "With options: lists, tests or unpacks the entries of the pair (here unless\n"
    "-a says otherwise), all of them or those a NAME or PATTERN picks.\n"
    "\n"
    "  -l, --list            list the entries; write nothing\n"
    "  -t, --test            check that every entry would unpack completely and\n"
    "                        safely on Linux and on Windows; write nothing\n"
    "  -O, --to-stdout       write the entries' bytes to standard output, in order\n"
    "  -C, --directory DIR   unpack under DIR, made if missing, instead of here\n"
    "  -a, --archive PATH    the folder of the pair, or either of its files\n"
    "  -k, --keep-old-files  leave a file that is there already as it is\n"
    "  -q, --quiet           no listing\n"
    "      --json            the listing as JSON Lines, one object an entry\n"
    "      --progress        show progress on standard error from the start\n"
    "      --no-progress     never show progress\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "A PATTERN takes * and ? within a folder's name, [...] sets, and ** across\n"
    "folders; a NAME or PATTERN that names a folder picks everything in it.\n"
    "The path of a soundgc.fat or soundgc.big, or of a folder that holds them\n"
    "(what dropping a file on the program gives), unpacks that archive into a\n"
    "new folder soundgc beside it.\n"
    "\n"
    "Examples:\n"
    "  archive_unpack -l                      what the archive holds\n"
    "  archive_unpack 'sfx/**/*.wav'          only the .wav files under sfx\n"
    "  archive_unpack -C unpacked             everything, under ./unpacked\n"
    "  archive_unpack -O music/theme.ogg > theme.ogg\n"
    "  archive_unpack -t -a /games/title      check the pair in another folder\n";
constexpr const char *HINT = "Try 'archive_unpack --help' for more information.\n";
constexpr const char *VERSION = "archive_unpack 1.0.0\n";

enum long_only { JSON = 256, PROGRESS, NO_PROGRESS, VERSION_OPTION };

const option LONG_OPTIONS[] = {
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"to-stdout", no_argument, nullptr, 'O'},
    {"directory", required_argument, nullptr, 'C'},
    {"archive", required_argument, nullptr, 'a'},
    {"keep-old-files", no_argument, nullptr, 'k'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, JSON},
    {"progress", no_argument, nullptr, PROGRESS},
    {"no-progress", no_argument, nullptr, NO_PROGRESS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

int usage_error(const char *what) {
    report_text(what);
    (void)write_standard_error(HINT, std::strlen(HINT)); // unchecked: nowhere else to say it
    return USAGE_ERROR;
}

// Help and version: the text on standard output, and status 1 if it could not be written.
int print_and_exit(const char *text) {
    return write_standard_output(text, std::strlen(text)) ? 0 : 1;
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

// Takes one option getopt_long found; -1 to go on, or the exit status.
int take_option(int option, char **argv, unpack_options &chosen, bool &mode_given) {
    switch (option) {
    case 'l':
    case 't':
    case 'O': {
        unpack_mode mode = option == 'l'   ? unpack_mode::list
                           : option == 't' ? unpack_mode::test
                                           : unpack_mode::to_stdout;
        return choose_mode(chosen, mode, mode_given)
                   ? -1
                   : usage_error("-l, -t and -O go one at a time");
    }
    case 'C':
    case 'a':
        if (*optarg == '\0') {
            return usage_error(option == 'C' ? "-C takes a folder" : "-a takes a path");
        }
        (option == 'C' ? chosen.directory : chosen.archive) = optarg;
        return -1;
    case 'k':
        chosen.keep_old = true;
        return -1;
    case 'q':
        chosen.quiet = true;
        return -1;
    case JSON:
        chosen.json = true;
        return -1;
    case PROGRESS:
    case NO_PROGRESS:
        chosen.progress = option == PROGRESS ? progress_choice::always : progress_choice::never;
        return -1;
    case 'h':
        return print_and_exit(USAGE);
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
        return print_and_exit(USAGE);
    }
    bool mode_given = false;
    int option = 0;
    opterr = 0;
    while ((option = getopt_long(argc, argv, ":ltOC:a:kqh", LONG_OPTIONS, nullptr)) != -1) {
        int status = take_option(option, argv, chosen, mode_given);
        if (status >= 0) {
            return status;
        }
    }
    if (chosen.json && chosen.mode == unpack_mode::to_stdout) {
        return usage_error("--json cannot go with -O, whose standard output is the entries' bytes");
    }
    chosen.operands = argv + optind;
    chosen.operand_count = argc - optind;
    return -1;
}
