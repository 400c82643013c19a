// A progress line on standard error for a long run: entries and bytes done of
// the total, and the rate, redrawn in place a few times a second and cleared
// at the end, so that what the run prints stays as it is. It shows once the
// run has lasted a second and standard error is a terminal, or from the
// start when asked for (--progress), or never (--no-progress).
#pragma once

#include <cstdint>

enum class progress_choice {
    on_a_terminal, // after a second, when standard error is a terminal
    always,        // from the start, wherever standard error goes
    never,
};

// Starts the line for a run of entries and bytes (0 bytes: not known).
void progress_start(progress_choice choice, std::uint64_t entries, std::uint64_t bytes);

// Starts the line for names matched against patterns, before a run picks
// its entries (NAMES_NOT_KNOWN: only those done are shown); progress_at's
// bytes are not shown.
constexpr std::uint64_t NAMES_NOT_KNOWN = ~std::uint64_t{0};
void progress_start_matching(progress_choice choice, std::uint64_t names);

// Where the run stands: entries and bytes done so far.
void progress_at(std::uint64_t entries_done, std::uint64_t bytes_done);

// Takes the line away for something else to be printed; the next
// progress_at draws it again.
void progress_clear();

// Clears the line, if it was shown, for good.
void progress_end();
