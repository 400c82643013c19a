// The search box's words: found anywhere in a name, whatever the case of
// ASCII and Latin-1 letters; only '*', '?' and '[' make a pattern.
#include "core/name_search.h"

#include <gtest/gtest.h>

namespace {

struct search_case {
    const char *name;
    const char *word;
    bool found;
};

const search_case CASES[] = {
    {"sfx/ui/click.wav", "CLICK", true},
    {"sfx/ui/click.wav", "ui/c", true},
    {"sfx/ui/click.wav", "", true},
    {"sfx/ui/click.wav", "click.wavs", false},
    {"voice/\xc3\x89t\xc3\xa9.wav", "\xc3\xa9T\xc3\x89", true}, // Été, éTÉ
    {"voice/\xc3\x97.wav", "\xc3\xb7", false},                  // × is no capital of ÷
    {"ab", "abc", false},
    {"caf\xe9", "CAF\xe9", true},
};

TEST(name_search, finds_words_without_case) {
    for (const search_case &each : CASES) {
        EXPECT_EQ(name_holds(each.name, each.word), each.found) << each.name << " / " << each.word;
    }
}

TEST(name_search, only_special_bytes_make_a_pattern) {
    EXPECT_FALSE(is_search_pattern("sfx/click"));
    EXPECT_TRUE(is_search_pattern("*.wav"));
    EXPECT_TRUE(is_search_pattern("a?"));
    EXPECT_TRUE(is_search_pattern("[ab]"));
}

} // namespace
