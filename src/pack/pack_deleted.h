// Which of the original's records --delete leaves out: every record's name
// matched once against all the patterns together.
#pragma once

#include "pack/base/pack_record.h"

#include <vector>

// Which of the original's records the --delete patterns pick, by their names
// as archive_unpack takes them; matched tells, for each pattern, whether it
// picked any. The progress line goes through the records as they are matched.
std::vector<bool> records_deleted(const std::vector<new_record> &records,
                                  const pattern_list &deleted, std::vector<bool> &matched,
                                  progress_choice progress);
