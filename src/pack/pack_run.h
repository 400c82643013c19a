// The pack run: builds "soundgc.fat" and "soundgc.big" from files under the
// current folder, either anew (create) or from an original pair (update,
// compact), and puts them in the output folder only once both are complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pack_options {
    bool replace = false;            // -f: an existing pair in the output folder may be replaced
    bool list = false;               // -v: print the new index's listing lines
    std::string output_folder = "."; // -o
    std::uint32_t alignment = 0;     // --align; 0: the default of the mode
    std::uint32_t first_id = 0;      // --first-id
    std::string like;                // --like: the folder of the original pair, or empty
    bool compact = false;            // --compact
    std::vector<std::string> paths;
};

// Runs archive_pack, after prepare_process and clean_up_on_interrupt, and
// returns the exit status: 0
// when the new pair is in place, 1 after reporting why it is not (the output
// folder then holds what it held before).
int run_pack(const pack_options &options);
