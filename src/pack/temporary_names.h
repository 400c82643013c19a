// The names archive_pack gives its temporary files in the output folder:
// ".<name>.<process>.<n>" for the new file name of the pair, and the same
// with ".old" for the old data file kept aside.
#pragma once

#include <string>

// The temporary for the pair's file name, at its attempt-th try.
std::string temporary_name(const char *name, int attempt);

// Whether a file name is one archive_pack gives its temporaries; mine is set
// when the process number in it is this run's.
bool is_temporary_name(const std::string &name, bool &mine);
