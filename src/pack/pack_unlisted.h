// The quiet walk for files no one asked for: under the current folder, the
// regular files that are none of the known names, not excluded, not a file of
// a pair nor a temporary; what cannot be read is passed over.
#pragma once

#include "pack/base/pack_record.h"

#include <cstddef>
#include <string>
#include <vector>

// known is sorted.
unlisted_files find_unlisted_files(const std::vector<std::string> &known,
                                   const pattern_list &excluded);
