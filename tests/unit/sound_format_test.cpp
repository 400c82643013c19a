// The format guard's comparison, which archive_pack and the page share: a
// replacement differs from its entry by type, or by rate or channels where
// both readings have facts; and the text that names a format.
#include "core/sound_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

sound_reading reading(const char *type, std::uint32_t rate, std::uint32_t channels) {
    sound_reading read;
    read.type = type;
    read.known = rate != 0;
    read.facts.rate = rate;
    read.facts.channels = channels;
    read.facts.duration = read.known ? 1.0 : -1.0;
    return read;
}

struct format_case {
    const char *label;
    sound_reading before;
    sound_reading after;
    bool differs;
    const char *after_text;
};

const format_case FORMAT_CASES[] = {
    {"same_format", reading("wav", 22050, 1), reading("wav", 22050, 1), false,
     "wav, 22050 Hz, 1 channel"},
    {"other_rate", reading("wav", 22050, 1), reading("wav", 44100, 1), true,
     "wav, 44100 Hz, 1 channel"},
    {"other_channels", reading("wav", 22050, 1), reading("wav", 22050, 2), true,
     "wav, 22050 Hz, 2 channels"},
    {"other_type", reading("wav", 22050, 1), reading("ogg", 22050, 1), true,
     "ogg, 22050 Hz, 1 channel"},
    {"not_a_sound", reading("wav", 22050, 1), reading("unknown", 0, 0), true, "unknown"},
    // Headers that give no facts (a file cut short) leave only the type to
    // compare.
    {"no_facts_same_type", reading("wav", 22050, 1), reading("wav", 0, 0), false, "wav"},
    {"neither_a_sound", reading("unknown", 0, 0), reading("unknown", 0, 0), false, "unknown"},
};

class sound_format_test : public testing::TestWithParam<format_case> {};

TEST_P(sound_format_test, differs_by_type_rate_or_channels) {
    const format_case &tested = GetParam();
    EXPECT_EQ(sound_format_differs(tested.before, tested.after), tested.differs);
    EXPECT_EQ(sound_format_differs(tested.after, tested.before), tested.differs);
    char text[SOUND_FORMAT_TEXT_ROOM];
    std::size_t length = sound_format_text(tested.after, text);
    EXPECT_EQ(std::string(text, length), tested.after_text);
}

INSTANTIATE_TEST_SUITE_P(cases, sound_format_test, testing::ValuesIn(FORMAT_CASES),
                         [](const testing::TestParamInfo<format_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

} // namespace
