// Opening one file of the pair for reading, as every tool that reads a pair
// opens it: only a regular file is one, and the open never waits, as on a
// FIFO it would.
#pragma once

#include "platform/platform.h"

// The open file, or NO_FILE after reporting why not ("not a regular file",
// "Is a directory", the system's words). When the user did not say where
// the pair is (given unset), the line says where the tool looked.
platform_file open_pair_file(const char *path, bool given, file_info &info);
