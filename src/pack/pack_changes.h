// The comparison of an update: which records' files hold other bytes than
// their ranges in the original data file.
#pragma once

#include "core/progress_line.h"
#include "pack/base/pack_record.h"

// Tells, for each record of the plan that takes its file, whether the file's
// bytes differ from those of the record's range; those that do not keep their
// range. The files are read ahead, side by side, and the progress line (as
// progress asks) moves through them. Returns false after reporting a file
// that cannot be read.
bool find_changes(const original_pair &original, pack_plan &plan, progress_choice progress);
