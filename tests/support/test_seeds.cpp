#include "test_seeds.h"

#include <cstdlib>

namespace {

// A non-negative number from the environment, or `fallback` when the variable is
// unset or not a number.
unsigned long environment_number(const char *name, unsigned long fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

} // namespace

std::vector<std::uint32_t> test_seeds(unsigned ci_count) {
    const unsigned long count = environment_number("ARCHIVE_TEST_SEEDS", ci_count);
    const unsigned long first = environment_number("ARCHIVE_TEST_FIRST_SEED", 1);
    std::vector<std::uint32_t> seeds;
    seeds.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        seeds.push_back(static_cast<std::uint32_t>(first + i));
    }
    return seeds;
}
