// archive_unpack -t: whether the picked entries would unpack completely and
// safely on Linux and on Windows, writing nothing. Every picked name is
// checked against both systems' rules, every picked range is read to its end
// (the data file once, front to back, each byte that any range holds read
// once), and what records do to each other is looked at: two of one name (a
// warning: the later one wins), a file where another record needs a folder,
// ranges that overlap in part (a warning: identical ranges are shared on
// purpose), and folders that the run without arguments, which makes one
// level, cannot make (a warning). One line on standard error for each, in
// index order. The names are read again from the index, which stays open,
// in a few passes front to back: what is kept in memory is a few fixed-size
// fields a record.
#pragma once

#include "core/progress_line.h"
#include "noted_index.h"
#include "platform/platform.h"

// Returns true when nothing but warnings was found; false after reporting
// every problem, or when memory runs out. The progress line, as chosen,
// follows the read of the data.
bool test_picked_records(const noted_index &noted, platform_file data, std::uint64_t data_size,
                         progress_choice progress);
