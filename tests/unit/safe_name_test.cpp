// Which names may be used as paths: the same check under each platform's
// rules. POSIX refuses only what leaves the folder there; Windows also what it
// reads as leaving it, or as something other than a plain file.
#include "core/safe_name.h"

#include "core/entry_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One name with the verdict expected under each rule set. A name refused on POSIX is refused on
// Windows too in each row, so the Windows rules only add refusals. The empty name passes under
// both, so a caller that cannot use one must test for it separately.
struct name_case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *label;
    std::string name;
    bool safe_on_posix;
    bool safe_on_windows;
};

// Two string literals side by side end a hex escape where needed: "\x01b" would be read as the
// single byte 0x1b, as 'b' is a hex digit.
const name_case NAMES[] = {
    {"plain", "sfx/click.wav", true, true},
    {"dot_forms_and_double_separators", "./a/./b//c", true, true},
    {"dots_inside_names", "..x/a..b/.hidden", true, true},
    {"empty", "", true, true},
    {"absolute", "/etc/passwd", false, false},
    {"leading_dot_dot", "../x", false, false},
    {"inner_dot_dot", "a/../../x", false, false},
    {"trailing_dot_dot", "sub/..", false, false},
    {"backslash_dot_dot", "a\\..\\..\\x", true, false},
    {"mixed_separators_dot_dot", "a/..\\x", true, false},
    {"rooted_by_backslash", "\\windows\\x", true, false},
    {"drive_absolute", "C:\\x", true, false},
    {"drive_relative", "C:x", true, false},
    {"drive_with_slash", "c:/x", true, false},
    {"stream", "a.wav:hidden", true, false},
    {"unc", "\\\\server\\share\\x", true, false},
    {"device_namespace", "\\\\.\\PhysicalDrive0", true, false},
    {"long_path_prefix", "\\\\?\\C:\\x", true, false},
    {"unc_with_slashes", "//server/x", false, false},
    {"dot_dot_with_trailing_space", ".. /x", true, false},
    {"dot_dot_with_trailing_spaces_and_backslash", "..  \\x", true, false},
    {"trailing_dot", "soundgc.big.", true, false},
    {"trailing_space", "sfx/click.wav ", true, false},
    {"three_dots", "a/...", true, false},
    {"single_dot_stays", "./a", true, true},
    {"device_in_a_folder", "sfx/nul.wav", true, false},
    {"device_in_mixed_case", "Con", true, false},
    {"device_with_extension", "aux.txt", true, false},
    {"device_with_trailing_spaces_before_extension", "prn  .wav", true, false},
    {"numbered_devices", "COM0/LPT9", true, false},
    {"superscript_device_code_page", "com\xB9", true, false},
    {"superscript_device_utf8", "LPT\xC2\xB3.txt", true, false},
    {"console_device", "conin$", true, false},
    {"not_quite_devices", "con1/comm/lpt10/nully.wav/auxiliary", true, true},
    // Characters Windows cannot hold in a name, and control bytes.
    {"question_mark", "a?b.wav", true, false},
    {"star", "a*b.wav", true, false},
    {"less_than", "a<b.wav", true, false},
    {"greater_than", "sfx/a>b.wav", true, false},
    {"bar", "a|b.wav", true, false},
    {"double_quote", "a\"b.wav", true, false},
    {"first_control_byte",
     "a\x01"
     "b.wav",
     true, false},
    {"line_feed", "a\nb.wav", true, false},
    {"last_control_byte",
     "a\x1f"
     "b.wav",
     true, false},
    {"delete_and_above_stay",
     "a\x7f"
     "b\xe9.wav",
     true, true},
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const name_case &tested, std::ostream *out) {
    *out << tested.label;
}

// Holds no state; it only carries the row to the test body.
class safe_name_test : public testing::TestWithParam<name_case> {};

// Both checks are EXPECTs, so a wrong verdict under one rule set does not hide the other's.
TEST_P(safe_name_test, follows_each_platforms_rules) {
    const name_case &tested = GetParam();
    // The rule set is an argument, so both platforms' verdicts are checked whatever system runs
    // the test. The name goes in as a C string, so a row with a zero byte inside would be tested
    // only up to it.
    EXPECT_EQ(is_safe_path_under(tested.name.c_str(), POSIX_NAME_RULES), tested.safe_on_posix);
    EXPECT_EQ(is_safe_path_under(tested.name.c_str(), WINDOWS_NAME_RULES), tested.safe_on_windows);
}

INSTANTIATE_TEST_SUITE_P(names, safe_name_test, testing::ValuesIn(NAMES),
                         [](const testing::TestParamInfo<name_case> &case_info) {
                             // Gives names such as
                             // names/safe_name_test.follows_each_platforms_rules/plain, which a
                             // test filter can pick.
                             return std::string(case_info.param.label);
                         });

// A walked path's separators are '/' as the system reads them: a '\\' is one
// on Windows only.
TEST(slashed_under, writes_each_separator_of_the_rules_as_a_slash) {
    EXPECT_EQ(slashed_under("a\\b/c.wav", POSIX_NAME_RULES), "a\\b/c.wav");
    EXPECT_EQ(slashed_under("a\\b/c.wav", WINDOWS_NAME_RULES), "a/b/c.wav");
}

struct download_case {
    const char *name;
    bool names_the_pair;
};

// One entry downloaded under its last part: the pair's names in any case,
// with the dots and spaces a browser or Windows drops at either end.
const download_case DOWNLOADS[] = {
    {"soundgc.fat", true},       {"sub/soundgc.fat", true}, {"b\\SOUNDGC.BIG", true},
    {"soundgc.fat.", true},      {"soundgc.big . ", true},  {".soundgc.big", true},
    {"sub/ .soundgc.FAT", true}, {"soundgc.fatx", false},   {"soundgc.fat/x.wav", false},
    {"my soundgc.fat", false},   {"soundgc_fat", false},    {"", false},
};

class download_name_test : public testing::TestWithParam<download_case> {};

TEST_P(download_name_test, names_the_pair_as_a_download_is_saved) {
    EXPECT_EQ(last_part_names_the_pair(GetParam().name), GetParam().names_the_pair)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(names, download_name_test, testing::ValuesIn(DOWNLOADS));

} // namespace
