// The extraction run: walks the index once and writes every entry to its own
// file under the current folder, printing one listing line per entry.
#pragma once

#include "core/index_record.h"
#include "core/output_file.h"

// Unpacks "soundgc.fat" and "soundgc.big" from the current folder and returns
// the exit status: 0 when the whole index was extracted, 1 otherwise. Every
// line it prints, the listing included, is written out before it returns.
int run_extraction();

// Opens the output file for the entry named in name, creating it or emptying an
// existing one, and creating its parent directory (one level) when the first
// attempt fails. Returns the open file, or NO_FILE after printing why not.
// name is changed during the call and restored before it returns.
platform_file open_entry_output(name_buffer &name, const archive_files &archive);
