// How many seeds a seeded differential test runs.
#pragma once

#include <cstdint>
#include <vector>

// The seeds a seeded test runs: `ci_count` of them by default (kept small, for
// CI), or as many as the environment's ARCHIVE_TEST_SEEDS asks. The first seed
// is ARCHIVE_TEST_FIRST_SEED when set (to replay a failure), else 1; the seeds
// follow one another, so a failing seed printed by a test can be run alone.
std::vector<std::uint32_t> test_seeds(unsigned ci_count);
