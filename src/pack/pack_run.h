// The pack run: builds "soundgc.fat" and "soundgc.big" from files under the
// current folder, either anew (create) or from an original pair (update,
// compact), and puts them in the output folder only once both are complete.
#pragma once

#include "pack/base/pack_record.h"

// Runs archive_pack, after prepare_process and clean_up_on_interrupt, and
// returns the exit status: 0 when the new pair is in place, 1 after
// reporting why it is not (the output folder then holds what it held before).
// It chooses the mode (create, update in place, update by copy, compact) and
// runs it: the walk and the original read, the plan, the layout, the write
// and the commit, in that order.
int run_pack(const pack_options &options);
