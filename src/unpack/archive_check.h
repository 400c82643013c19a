// archive_unpack -t: whether the picked entries would unpack completely and
// safely on Linux and on Windows, writing nothing. Every picked name is
// checked against both systems' rules, every picked range is read to its end
// (the data file once, front to back, each byte that any range holds read
// once), and what records do to each other is looked at: two of one name (a
// warning: the later one wins), a file where another record needs a folder,
// ranges that overlap in part (a warning: identical ranges are shared on
// purpose), and folders that the run without arguments, which makes one
// level, cannot make (a warning). One line on standard error for each, in
// index order, but the folders too deep: one line at the end says how many
// and the first, unless each is asked for. The names are read again from the index, which stays
// open, in a few passes front to back: what is kept in memory is a few fixed-size fields a record.
#pragma once

#include "core/progress_line.h"
#include "noted_index.h"
#include "platform/platform.h"

// What the test is asked for: the progress line, as chosen, follows the
// read of the data; every_folder (-v) tells each folder too deep on its
// record's line.
struct test_choices {
    progress_choice progress = progress_choice::on_a_terminal;
    bool every_folder = false;
};

// Returns true when nothing but warnings was found; false after reporting
// every problem, or when memory runs out. index_changed is set when the
// index read otherwise than it was noted, which was said.
bool test_picked_records(const noted_index &noted, platform_file data, std::uint64_t data_size,
                         const test_choices &choices, bool &index_changed);
