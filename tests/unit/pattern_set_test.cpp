// Many patterns matched at once: the set picks the names, and marks the
// patterns, that each pattern matched on its own (name_pattern) picks and is.
#include "core/name_pattern.h"
#include "core/pattern_set.h"
#include "test_seeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Which patterns pick name, each matched on its own: the reference.
std::vector<bool> picked_one_by_one(const std::vector<std::string> &patterns,
                                    const std::string &name) {
    std::vector<bool> picks;
    for (const std::string &text : patterns) {
        name_pattern made;
        EXPECT_TRUE(make_pattern(text.c_str(), made));
        picks.push_back(pattern_picks(made, name.c_str()));
        free_pattern(made);
    }
    return picks;
}

std::vector<const char *> texts_of(const std::vector<std::string> &patterns) {
    std::vector<const char *> texts(patterns.size());
    std::transform(patterns.begin(), patterns.end(), texts.begin(),
                   [](const std::string &text) { return text.c_str(); });
    return texts;
}

bool any_of(const std::vector<bool> &picks) {
    return std::find(picks.begin(), picks.end(), true) != picks.end();
}

// Which patterns the set marks for name alone, and whether it picks it.
std::vector<bool> picked_by_set(const std::vector<std::string> &patterns, const std::string &name,
                                bool &picked) {
    pattern_set set;
    std::vector<const char *> texts = texts_of(patterns);
    EXPECT_TRUE(make_pattern_set(texts.data(), texts.size(), set));
    std::unique_ptr<bool[]> matched(new bool[patterns.size()]());
    picked = set_picks(set, name.c_str(), matched.get());
    return std::vector<bool>(matched.get(), matched.get() + patterns.size());
}

struct set_case {
    const char *label;
    std::vector<std::string> patterns;
    std::string name;
};

// Patterns that share steps, end at one node, or are the same text, each
// marked when it picks; and the folder a name lies in picked by any kind.
TEST(pattern_set, marks_each_pattern_that_picks) {
    const set_case CASES[] = {
        {"same text twice", {"sfx/*.wav", "sfx/*.wav"}, "sfx/a.wav"},
        {"same literal twice", {"sfx", "./sfx", "sfx/"}, "sfx/a.wav"},
        {"a set of one byte and ?", {"a[?]", "a?", "a[?]"}, "a?/b"},
        {"shared first steps", {"sfx/a?", "sfx/a*", "sfx/ab", "sfx/[a]b", "sfx/b*"}, "sfx/ab"},
        {"folder by a ? pattern", {"s?x", "s?", "??x/a.wav"}, "sfx/a.wav"},
        {"folder by stars", {"**/ui", "*/ui", "sfx/**/ui"}, "sfx/ui/a.wav"},
        {"everything", {".", "./", "nothing"}, "x/y"},
        {"an empty name", {".", "*", "**", "?"}, ""},
        {"stars that match nothing", {"a**b", "a*b", "a**/b", "**/**/b"}, "ab"},
        {"set of a slash", {"a[/]b", "a[!x]b", "a?b", "a*b"}, "a/b"},
    };
    for (const set_case &tested : CASES) {
        bool picked = false;
        std::vector<bool> expected = picked_one_by_one(tested.patterns, tested.name);
        EXPECT_EQ(picked_by_set(tested.patterns, tested.name, picked), expected) << tested.label;
        EXPECT_EQ(picked, any_of(expected)) << tested.label;
    }
}

// Bytes that patterns and names are made of: separators, a dot, a few letters,
// a byte above 127, and the bytes patterns give a meaning to.
const char NAME_BYTES[] = {'a', 'b', 'c', '/', '/', '.', '\xe9'};
const char *const PATTERN_PIECES[] = {"a",  "b",   "c",    "/",    ".",    "\xe9",  "?",    "*",
                                      "**", "**/", "[ab]", "[!a]", "[^/]", "[a-c]", "[]a]", "["};

std::string random_name(std::mt19937 &random) {
    std::string name;
    for (auto length = random() % 10; name.size() < length;) {
        name += NAME_BYTES[random() % sizeof NAME_BYTES];
    }
    return name;
}

std::string random_pattern(std::mt19937 &random) {
    std::string pattern;
    for (auto pieces = random() % 7; pieces > 0; --pieces) {
        // Half the pieces are letters or a separator, for patterns that
        // pick something.
        std::size_t piece = random() % 2 == 0 ? random() % std::size(PATTERN_PIECES) : random() % 4;
        pattern += PATTERN_PIECES[piece];
    }
    return pattern;
}

// One seed's run: random patterns and names, the set against each pattern
// on its own for each name alone, and one set through all the names, with
// marks (where a node whose patterns are all marked is left) and without.
void check_seed(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> patterns(1 + random() % 60);
    std::generate(patterns.begin(), patterns.end(), [&random] { return random_pattern(random); });
    std::vector<std::string> names(200);
    std::generate(names.begin(), names.end(), [&random] { return random_name(random); });
    pattern_set run;
    pattern_set unmarked; // matched with no marks, as --exclude is
    std::vector<const char *> texts = texts_of(patterns);
    ASSERT_TRUE(make_pattern_set(texts.data(), texts.size(), run));
    ASSERT_TRUE(make_pattern_set(texts.data(), texts.size(), unmarked));
    std::unique_ptr<bool[]> run_marks(new bool[patterns.size()]());
    std::vector<bool> expected_marks(patterns.size(), false);
    for (const std::string &name : names) {
        std::vector<bool> expected = picked_one_by_one(patterns, name);
        bool picked = false;
        ASSERT_EQ(picked_by_set(patterns, name, picked), expected) << "name '" << name << "'";
        ASSERT_EQ(set_picks(run, name.c_str(), run_marks.get()), any_of(expected))
            << "name '" << name << "'";
        ASSERT_EQ(set_picks(unmarked, name.c_str(), nullptr), any_of(expected))
            << "name '" << name << "', no marks";
        std::transform(expected.begin(), expected.end(), expected_marks.begin(),
                       expected_marks.begin(), [](bool now, bool before) { return now || before; });
    }
    EXPECT_EQ(std::vector<bool>(run_marks.get(), run_marks.get() + patterns.size()),
              expected_marks);
}

// The set against each pattern on its own, on random names and patterns:
// which names are picked, which patterns each name marks, and which patterns
// a whole run marks, one name after another in one set.
TEST(pattern_set, picks_as_each_pattern_on_its_own) {
    for (std::uint32_t seed : test_seeds(8)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_seed(seed);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A pattern of many stars makes as many nodes, each reached from the one
// before when the stars match nothing; the set walks them without a call
// for each, and a name longer than any stored one is matched whole.
TEST(pattern_set, long_patterns_and_names) {
    std::vector<std::string> patterns = {std::string(20000, '*') + "b", std::string(300, 'a')};
    std::vector<const char *> texts = texts_of(patterns);
    pattern_set set;
    ASSERT_TRUE(make_pattern_set(texts.data(), texts.size(), set));
    bool matched[2] = {false, false};
    EXPECT_FALSE(set_picks(set, std::string(255, 'a').c_str(), matched));
    EXPECT_TRUE(set_picks(set, (std::string(300, 'a') + "/b").c_str(), matched));
    EXPECT_TRUE(matched[0]);
    EXPECT_TRUE(matched[1]);
}

} // namespace
