// archive_unpack -t -C DIR: whether the files an unpack left under DIR hold
// as many bytes as their entries. A run stopped by a kill, which nothing can
// handle, may leave a file cut short (the entry it was copying, or at most a
// stretch of small entries written side by side); this finds them.
#pragma once

#include "core/output_file.h"
#include "noted_index.h"

// Reports each regular file under folder, reached by a picked entry's safe
// name, whose size is not its entry's: of several entries that reach one
// file, the last, which an unpack leaves there. Files missing or of another
// kind, and the pair's own files (which no unpack writes), are not looked
// at. True when none differs; false after reporting, or when folder is not
// one or memory runs out.
bool check_unpacked_sizes(const noted_index &noted, const archive_files &pair, const char *folder);
