// The extraction run: walks the index once and writes every entry to its own
// file under the current folder, printing one listing line per entry.
#pragma once

// Unpacks "soundgc.fat" and "soundgc.big" from the current folder and returns
// the exit status: 0 when the whole index was extracted, 1 otherwise. Every
// line it prints, the listing included, is written out before it returns.
int run_extraction();
