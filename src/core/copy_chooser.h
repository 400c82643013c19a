// Which way a copy takes, in the kernel or through the buffer, decided from
// what each way took to copy: a pure record and the function that weighs each
// timed piece. The copy feeds it from its own clock; the tests feed it numbers.
//
// One way is chosen and copies; its bytes are weighed a window at a time. The
// other way is tried now and then over a long stretch (the trial), and chosen
// only if it copied the whole stretch faster by a margin. A trial of the second
// way stops as soon as it has taken longer than the chosen one would have: a
// way that loses costs little more than the margin, however slow it is; a
// trial of the first way, the safe one, runs its whole stretch. The chosen way
// is weighed as it copies against the other's last figure, and once it falls
// behind, the other is tried again at once: a way that looked fast at first
// and slowed down (a first touch of pages, the page cache's new pages) is left
// within a window. A trial that loses is tried again after twice as many bytes.
#pragma once

#include <cstdint>

enum class copy_way { kernel = 0, buffer = 1 };

// What the chooser weighs by, fixed for a kind of range.
struct copy_choice_rules {
    copy_way first;              // the way that copies first
    std::uint64_t first_window;  // bytes the first way copies before the other's first trial
    std::uint64_t window;        // bytes of the chosen way weighed as one figure
    std::uint64_t trial;         // bytes the other way copies faster to be chosen
    std::uint64_t first_spacing; // bytes of the chosen way before the other's next trial
};

struct copy_tally {
    std::uint64_t bytes;
    std::uint64_t nanoseconds;
};

struct copy_chooser {
    copy_choice_rules rules;
    copy_way chosen;
    bool trying;               // the other way copies, on trial
    copy_tally tally;          // of the window or the trial under way
    double per_byte[2];        // each way's last figure, nanoseconds per byte; negative: none
    std::uint64_t until_trial; // bytes the chosen way copies before the other's next trial
    std::uint64_t spacing[2];  // by the way on trial: bytes of the other between its trials
};

copy_chooser make_copy_chooser(const copy_choice_rules &rules);

// The way the next piece is to be copied.
copy_way next_copy_way(const copy_chooser &chooser);

// Weighs a piece that next_copy_way's way copied: bytes in nanoseconds.
void note_copied(copy_chooser &chooser, std::uint64_t bytes, std::uint64_t nanoseconds);
