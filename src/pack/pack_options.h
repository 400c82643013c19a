// archive_pack's command line: the options read into pack_options, the help
// and the version, and the usage errors.
#pragma once

#include "pack/base/pack_record.h"

// Reads the command line into chosen; returns -1 to go on, or the exit status
// after printing the help, the version or a usage error (2).
int parse_pack_options(int argc, char **argv, pack_options &chosen);
