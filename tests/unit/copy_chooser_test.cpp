// The copy's choice of way, fed made-up durations as a run's clock would give
// them: whatever each way costs, piece by piece, the run as a whole must take
// at most a little more than the better way would have on its own.
#include "core/copy_chooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// What a piece of 1 MiB costs a way, in nanoseconds: by the way, how many
// pieces that way has copied before, and how many the run has.
using piece_cost = std::function<std::uint64_t(copy_way, int mine, int overall)>;

struct simulated_run {
    std::uint64_t nanoseconds = 0;
    int pieces[2] = {0, 0};
    copy_way chosen_at_end = copy_way::kernel;
};

simulated_run simulate(const copy_choice_rules &rules, int pieces, const piece_cost &cost) {
    copy_chooser chooser = make_copy_chooser(rules);
    simulated_run run;
    for (int at = 0; at < pieces; ++at) {
        copy_way way = next_copy_way(chooser);
        int &mine = run.pieces[static_cast<int>(way)];
        std::uint64_t took = cost(way, mine, at);
        mine += 1;
        run.nanoseconds += took;
        note_copied(chooser, MIB, took);
    }
    run.chosen_at_end = chooser.chosen;
    return run;
}

// What the run would have taken had each piece gone the way cheaper for it,
// or with a piece's own noise (of_one_way) the better way for all of them.
std::uint64_t best_possible(int pieces, const piece_cost &cost, bool of_one_way) {
    std::uint64_t sum = 0;
    std::uint64_t each[2] = {0, 0};
    for (int at = 0; at < pieces; ++at) {
        std::uint64_t kernel = cost(copy_way::kernel, at, at);
        std::uint64_t buffer = cost(copy_way::buffer, at, at);
        sum += std::min(kernel, buffer);
        each[0] += kernel;
        each[1] += buffer;
    }
    return of_one_way ? std::min(each[0], each[1]) : sum;
}

// A kernel piece at 4 GiB/s: 250 microseconds a MiB.
constexpr std::uint64_t KERNEL = 250000;

struct choice_case {
    const char *name;
    copy_way best_at_end;
    piece_cost cost;
    bool of_one_way = false; // the yardstick is the better way on its own
};

void PrintTo(const choice_case &tested, std::ostream *out) {
    *out << tested.name;
}

const choice_case CASES[] = {
    {"kernel_faster", copy_way::kernel,
     [](copy_way way, int, int) { return way == copy_way::kernel ? KERNEL : 3 * KERNEL; }},
    {"buffer_faster", copy_way::buffer,
     [](copy_way way, int, int) { return way == copy_way::kernel ? KERNEL : KERNEL * 4 / 5; }},
    {"level", copy_way::kernel,
     [](copy_way way, int, int) { return way == copy_way::kernel ? KERNEL : KERNEL + 1000; }},
    // Other work slows every piece of both ways fourfold for 20 MiB, twice.
    {"burst_of_other_work", copy_way::kernel,
     [](copy_way way, int, int overall) {
         std::uint64_t cost = way == copy_way::kernel ? KERNEL : KERNEL * 3 / 2;
         bool busy = (overall >= 100 && overall < 120) || (overall >= 500 && overall < 520);
         return busy ? 4 * cost : cost;
     }},
    // The buffer looks fast for its first 40 MiB, then pays seven times the
    // kernel's time: the page cache's new pages cleared as write fills them.
    {"first_touch_penalty", copy_way::kernel,
     [](copy_way way, int mine, int) {
         if (way == copy_way::kernel) {
             return KERNEL;
         }
         return mine < 40 ? KERNEL * 4 / 5 : 7 * KERNEL;
     }},
    // The buffer looks fast for 80 MiB and is chosen, then slows down to three
    // times the kernel's time, while one kernel piece in eight is slowed by
    // other work: the kernel's trials must not stop at such a piece.
    {"first_touch_penalty_with_other_work_on_the_kernel", copy_way::kernel,
     [](copy_way way, int mine, int) {
         if (way == copy_way::kernel) {
             return mine % 8 == 0 ? 4 * KERNEL : KERNEL;
         }
         return mine < 80 ? KERNEL * 4 / 5 : 3 * KERNEL;
     },
     true},
    // The buffer is the faster way for the run's first 300 MiB, then slows
    // down to twice the kernel's time.
    {"switching_back", copy_way::kernel,
     [](copy_way way, int, int overall) {
         if (way == copy_way::kernel) {
             return KERNEL * 13 / 10;
         }
         return overall < 300 ? KERNEL : 2 * KERNEL * 13 / 10;
     }},
};

class copy_chooser_test : public testing::TestWithParam<choice_case> {};

// Off a page: the buffer is tried at once, over 16 MiB.
constexpr copy_choice_rules OFF_PAGE = {copy_way::kernel, 4 * MIB, 32 * MIB, 16 * MIB, 32 * MIB};
// On a page: the buffer is tried over 64 MiB.
constexpr copy_choice_rules ON_PAGE = {copy_way::kernel, 8 * MIB, 32 * MIB, 64 * MIB, 64 * MIB};

TEST_P(copy_chooser_test, a_gib_takes_little_more_than_the_better_way_would) {
    const choice_case &tested = GetParam();
    for (const copy_choice_rules &rules : {OFF_PAGE, ON_PAGE}) {
        simulated_run run = simulate(rules, 1024, tested.cost);
        std::uint64_t best = best_possible(1024, tested.cost, tested.of_one_way);
        EXPECT_LE(static_cast<double>(run.nanoseconds), 1.05 * static_cast<double>(best))
            << "kernel pieces " << run.pieces[0] << ", buffer pieces " << run.pieces[1];
        EXPECT_EQ(run.chosen_at_end, tested.best_at_end);
    }
}

INSTANTIATE_TEST_SUITE_P(choice, copy_chooser_test, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<choice_case> &param) {
                             return std::string(param.param.name);
                         });

// Five timed 1 MiB pieces each way chose the buffer for a whole GiB on a page,
// which then took seven times as long as the kernel's copy.
TEST(copy_chooser, a_way_fast_at_first_only_copies_little_of_a_long_run) {
    piece_cost cost = [](copy_way way, int mine, int) {
        return way == copy_way::kernel ? KERNEL : (mine < 5 ? KERNEL / 2 : 7 * KERNEL);
    };
    simulated_run run = simulate(ON_PAGE, 1024, cost);
    EXPECT_LT(run.pieces[1], 16);
    EXPECT_EQ(run.chosen_at_end, copy_way::kernel);
}

// Pieces shorter than a MiB (entries of 64 to 512 KiB) are weighed together.
TEST(copy_chooser, short_pieces_add_up_to_a_choice) {
    copy_chooser chooser = make_copy_chooser(OFF_PAGE);
    for (int at = 0; at < 4000; ++at) {
        std::uint64_t bytes = std::uint64_t{64} * 1024 * static_cast<std::uint64_t>(1 + at % 8);
        bool kernel = next_copy_way(chooser) == copy_way::kernel;
        note_copied(chooser, bytes, kernel ? bytes : bytes / 2);
    }
    EXPECT_EQ(chooser.chosen, copy_way::buffer);
}

} // namespace
