#include "copy_chooser.h"

#include <algorithm>

namespace {

// A way is faster than another when it takes a thirty-second less time per
// byte; within that they are level, and the chosen way stays.
constexpr double MARGIN = 1.0 + 1.0 / 32.0;

// A way on trial is held slower only over this many bytes at least, and the
// chosen way behind the other only over LEAST_BEHIND: one short piece slowed
// by something else says little, and the chosen way's figure then stands for
// it in the trial that follows.
constexpr std::uint64_t LEAST_WEIGHED = std::uint64_t{1} << 20;
constexpr std::uint64_t LEAST_BEHIND = std::uint64_t{4} << 20;

// A way whose trials lose is tried no more seldom than once in this many bytes.
constexpr std::uint64_t LONGEST_SPACING = std::uint64_t{1} << 32;

int slot(copy_way way) {
    return static_cast<int>(way);
}

copy_way other_way(copy_way way) {
    return way == copy_way::kernel ? copy_way::buffer : copy_way::kernel;
}

double per_byte(const copy_tally &tally) {
    return static_cast<double>(tally.nanoseconds) / static_cast<double>(tally.bytes);
}

// True when tally took longer than per_byte nanoseconds a byte would, by the margin.
bool slower_than(const copy_tally &tally, double figure) {
    return figure >= 0 && static_cast<double>(tally.nanoseconds) >
                              MARGIN * figure * static_cast<double>(tally.bytes);
}

void start_trial(copy_chooser &chooser) {
    if (chooser.tally.bytes > 0) {
        chooser.per_byte[slot(chooser.chosen)] = per_byte(chooser.tally);
    }
    chooser.tally = {};
    chooser.trying = true;
}

void end_trial(copy_chooser &chooser, bool won) {
    copy_way tried = other_way(chooser.chosen);
    chooser.per_byte[slot(tried)] = per_byte(chooser.tally);
    chooser.tally = {};
    chooser.trying = false;
    if (won) {
        // The first way, left, is tried again soon: what it lost to may be
        // a stretch slowed by other work. Any other way, left, had been
        // chosen wrongly and waits twice as long as before.
        copy_way left = chooser.chosen;
        chooser.chosen = tried;
        std::uint64_t &spacing = chooser.spacing[slot(left)];
        spacing = left == chooser.rules.first ? chooser.rules.first_spacing
                                              : std::min(spacing * 2, LONGEST_SPACING);
        chooser.until_trial = spacing;
        return;
    }
    std::uint64_t &spacing = chooser.spacing[slot(tried)];
    spacing = std::min(spacing * 2, LONGEST_SPACING);
    chooser.until_trial = spacing;
}

// A trial of the first way, the floor's own, runs its whole stretch: stopped
// early by a piece that other work slowed, it would leave the run with a way
// that lost. A trial of the other way stops as soon as it is behind.
void weigh_trial(copy_chooser &chooser) {
    double chosen_figure = chooser.per_byte[slot(chooser.chosen)];
    bool of_first = other_way(chooser.chosen) == chooser.rules.first;
    if (!of_first && chooser.tally.bytes >= LEAST_WEIGHED &&
        slower_than(chooser.tally, chosen_figure)) {
        end_trial(chooser, false);
        return;
    }
    if (chooser.tally.bytes >= chooser.rules.trial) {
        double figure = per_byte(chooser.tally);
        // Back to the first way needs no margin: it is the floor's way.
        double needed = of_first ? 1.0 : MARGIN;
        end_trial(chooser, chosen_figure < 0 || needed * figure < chosen_figure);
    }
}

void weigh_chosen(copy_chooser &chooser, std::uint64_t bytes) {
    chooser.until_trial -= std::min(bytes, chooser.until_trial);
    double other_figure = chooser.per_byte[slot(other_way(chooser.chosen))];
    bool behind = chooser.tally.bytes >= LEAST_BEHIND && slower_than(chooser.tally, other_figure);
    if (behind || chooser.until_trial == 0) {
        start_trial(chooser);
        return;
    }
    if (chooser.tally.bytes >= chooser.rules.window) {
        chooser.per_byte[slot(chooser.chosen)] = per_byte(chooser.tally);
        chooser.tally = {};
    }
}

} // namespace

copy_chooser make_copy_chooser(const copy_choice_rules &rules) {
    copy_chooser chooser{};
    chooser.rules = rules;
    chooser.chosen = rules.first;
    chooser.per_byte[0] = -1;
    chooser.per_byte[1] = -1;
    chooser.until_trial = rules.first_window;
    chooser.spacing[0] = rules.first_spacing;
    chooser.spacing[1] = rules.first_spacing;
    return chooser;
}

copy_way next_copy_way(const copy_chooser &chooser) {
    return chooser.trying ? other_way(chooser.chosen) : chooser.chosen;
}

void note_copied(copy_chooser &chooser, std::uint64_t bytes, std::uint64_t nanoseconds) {
    if (bytes == 0) {
        return;
    }
    chooser.tally.bytes += bytes;
    chooser.tally.nanoseconds += nanoseconds;
    if (chooser.trying) {
        weigh_trial(chooser);
    } else {
        weigh_chosen(chooser, bytes);
    }
}
