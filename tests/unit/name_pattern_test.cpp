// The patterns both tools pick entries by: which names each picks, the whole
// name or a folder it lies in, and the edge cases of its syntax.
#include "core/name_pattern.h"
#include "core/sound_type.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct pick_case {
    const char *pattern;
    const char *name;
    bool picks;
};

const pick_case PICKS[] = {
    {"sfx/a.wav", "sfx/a.wav", true},
    {"sfx/a.wav", "sfx/a.wavx", false},
    {"sfx", "sfx/a.wav", true},
    {"sfx", "sfxa/b.wav", false},
    {"sf", "sfx/a.wav", false},
    {"./sfx//a.wav", "sfx/a.wav", true},
    {"sfx/a.wav", "./sfx/./a.wav", true},
    {".", "anything/at/all", true},
    {"*.wav", "a.wav", true},
    {"*.wav", "sfx/a.wav", false},
    {"*", "sfx/a.wav", true}, // the folder sfx
    {"sfx/*", "sfx/ui/a.wav", true},
    {"*x/a.wav", "sfx/a.wav", true},
    {"s*x*/a.wav", "sfx/a.wav", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"**/a.wav", "a.wav", true},
    {"**/a.wav", "x/y/z/a.wav", true},
    {"**/a.wav", "x/ya.wav", false},
    {"sfx/**/a.wav", "sfx/a.wav", true},
    {"sfx/**/a.wav", "sfx/x/y/a.wav", true},
    {"sfx/**", "sfx/x/y/a.wav", true},
    {"sfx/**.wav", "sfx/x/y/a.wav", true},
    {"sfx/**.wav", "sfx/x/y/a.ogg", false},
    {"?.wav", "a.wav", true},
    {"?.wav", "ab.wav", false},
    {"a?b", "a/b", false},
    {"[abc].wav", "b.wav", true},
    {"[!abc].wav", "b.wav", false},
    {"[^abc].wav", "d.wav", true},
    {"[a-c][0-9]", "b7", true},
    {"[a-c][0-9]", "d7", false},
    {"[]x]", "]", true},
    {"[a-]", "-", true},
    {"[*]", "*", true},
    {"[*]", "a", false},
    {"[unclosed", "[unclosed", true},
    // Sets that no ']' after their first member closes stand for '[', the
    // last ']' of the pattern closing only those before it.
    {"[[[a", "[[[a", true},
    {"[[[]", "[", true},
    {"[!]", "[!]", true},
    {"[]", "[]", true},
    {"[!]]", "a", true},
    {"a[]b[x]", "ab", true},
    {"[[][", "[[", true},
    {"[a/b]", "/", false},
    {"Sfx", "sfx/a.wav", false},
    {"", "a", true},
};

TEST(name_pattern, picks_what_it_should) {
    for (const pick_case &tested : PICKS) {
        name_pattern pattern;
        ASSERT_TRUE(make_pattern(tested.pattern, pattern));
        EXPECT_EQ(pattern_picks(pattern, tested.name), tested.picks)
            << "'" << tested.pattern << "' and '" << tested.name << "'";
        free_pattern(pattern);
    }
}

// Stars that could each match anywhere never take longer than the name times
// the pattern: a long run of them against a name that almost matches.
TEST(name_pattern, many_stars_stay_cheap) {
    std::string stars;
    for (int which = 0; which < 100; ++which) {
        stars += "*a";
    }
    name_pattern pattern;
    ASSERT_TRUE(make_pattern((stars + "b").c_str(), pattern));
    EXPECT_FALSE(pattern_picks(pattern, std::string(255, 'a').c_str()));
    free_pattern(pattern);
}

struct type_case {
    std::string bytes;
    const char *type;
};

TEST(sound_type, from_the_first_bytes) {
    const type_case TYPES[] = {
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "wav"},
        {std::string("RIFF\0\0\0\0AVI ", 12), "unknown"},
        {"OggS", "ogg"},
        {"fLaC", "flac"},
        {"ID3\x04", "mp3"},
        {"\xff\xfb\x90\x44", "mp3"},
        {"\xff\xf1\x50\x80", "unknown"}, // AAC in ADTS: layer 00
        {"\xff\xfb\xf0\x44", "unknown"}, // no such bitrate
        {std::string("FORM\0\0\0\0AIFF", 12), "aiff"},
        {std::string("FORM\0\0\0\0AIFC", 12), "aiff"},
        {"RIFF", "unknown"},
        {"", "unknown"},
    };
    for (const type_case &tested : TYPES) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(tested.bytes.data());
        EXPECT_STREQ(sound_type(bytes, tested.bytes.size()), tested.type) << tested.type;
    }
}

} // namespace
