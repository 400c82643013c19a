// What getopt_long found wrong on a command line, in glibc's words. Both
// tools turn getopt_long's own messages off (opterr = 0) and word them here,
// so that every message is escaped and reads the same on every platform.
#pragma once

#include <cstddef>
#include <getopt.h>

// The message for found (':' or '?' from getopt_long, whose optind and optopt
// it reads) about argv, with long_options ending in a zero entry, into out,
// which has room bytes; cut short should it not fit.
void option_error_text(int found, char **argv, const option *long_options, char *out,
                       std::size_t room);
