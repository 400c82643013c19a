/*
 * Turns the command line into mount_options, or into a status to end with once help, the version
 * or a usage error has been printed. Options are read first, then the one mountpoint is checked,
 * then the options that exclude each other.
 */
#include "mount_options.h"

#include "core/option_errors.h"
#include "core/report.h"
#include "mount_messages.h"
#include "platform/platform.h"

#include <cstring>
#include <getopt.h>

namespace {

// Above any character's value, so it cannot be taken for a short option's letter.
constexpr int VERSION = 256;

mount_parse ended(int status) {
    return {false, status};
}

// A usage error: its line, the hint, status 2.
mount_parse usage_error(const char *what) {
    report_line(what);
    (void)write_standard_error(MOUNT_HINT, std::strlen(MOUNT_HINT)); // nothing to do if it fails
    return ended(2);
}

// A failed write ends with 1, so lost help or version text does not pass for success.
mount_parse print_and_end(const char *text) {
    bool written = write_standard_output(text, std::strlen(text));
    return ended(written ? 0 : 1);
}

} // namespace

mount_parse parse_mount_options(int argc, char **argv, mount_options &chosen) {
    const option LONG_OPTIONS[] = {{"archive", required_argument, nullptr, 'a'},
                                   {"write", no_argument, nullptr, 'w'},
                                   {"foreground", no_argument, nullptr, 'f'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"unmount", no_argument, nullptr, 'u'},
                                   {"version", no_argument, nullptr, VERSION},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0; // the messages are this tool's own
    // The leading ':' has a missing argument returned as ':' instead of '?'; both reach default.
    for (int option = 0;
         (option = getopt_long(argc, argv, ":a:wfhu", LONG_OPTIONS, nullptr)) != -1;) {
        switch (option) {
        case 'a':
            // Points into argv, not a copy; a later -a replaces an earlier one.
            chosen.archive = optarg;
            break;
        case 'w':
            chosen.write = true;
            break;
        case 'f':
            chosen.foreground = true;
            break;
        case 'u':
            chosen.unmount = true;
            break;
        case 'h':
            return print_and_end(MOUNT_USAGE);
        case VERSION:
            return print_and_end(MOUNT_VERSION);
        default: {
            char text[1024];
            option_error_text(option, argv, LONG_OPTIONS, text, sizeof text);
            return usage_error(text);
        }
        }
    }
    // For "-w mnt", argc is 3 and optind 2, which leaves one. The count is tested first, so
    // argv[optind] is read only when it exists.
    if (argc - optind != 1 || argv[optind][0] == '\0') {
        return usage_error(ONE_MOUNTPOINT);
    }
    if (chosen.unmount && (chosen.archive != nullptr || chosen.write || chosen.foreground)) {
        return usage_error(UNMOUNT_ALONE);
    }
    chosen.mountpoint = argv[optind];
    return {true, 0};
}
