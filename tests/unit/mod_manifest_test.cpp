// The manifest of a mod: written and read back byte for byte, names with
// every byte value included, and each way a text can fail to be one.
#include "pack/mods/mod_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds one line of each kind of change. The add line has zero as its first hash and the remove
// line as its second, and SAMPLE_TEXT writes neither zero.
mod_manifest sample() {
    mod_manifest manifest;
    manifest.index_size = 1234;
    manifest.index_hash_high = 0x0123456789abcdefULL;
    manifest.index_hash_low = 0xfedcba9876543210ULL;
    manifest.data_size = 1183741824;
    manifest.lines = {
        {mod_change::replace, 0x1111111111111111ULL, 0x2222222222222222ULL, "sfx/click.wav"},
        {mod_change::add, 0, 0xabcdefabcdefabcdULL, "speech/new line.wav"},
        {mod_change::remove, 0x3333333333333333ULL, 0, "./old\\name\n\t\r\x01\x7f\xe9.wav"},
    };
    return manifest;
}

// The index hash is written as 32 lower case digits, high half first, and a remove is spelled
// "delete". In the last name the backslash, the control bytes and 0x7f are escaped, while 0xe9
// stands as a raw byte.
const std::string SAMPLE_TEXT = "archive_pack mod 1\n"
                                "index 1234 0123456789abcdeffedcba9876543210\n"
                                "data 1183741824\n"
                                "replace 1111111111111111 2222222222222222 sfx/click.wav\n"
                                "add abcdefabcdefabcd speech/new line.wav\n"
                                "delete 3333333333333333 ./old\\\\name\\n\\t\\r\\x01\\x7f\xe9.wav\n"
                                "end\n";

TEST(mod_manifest, written_as_documented_and_read_back) {
    EXPECT_EQ(encode_manifest(sample()), SAMPLE_TEXT);
    mod_manifest read;
    // Zero means the text was read; any other result is the number of the bad line, counted from
    // 1. The assert stops the test before lines[2] is read from a manifest that was not filled.
    ASSERT_EQ(decode_manifest(SAMPLE_TEXT, read), 0U);
    EXPECT_EQ(encode_manifest(read), SAMPLE_TEXT);
    // Compared directly, since equal texts alone would not show two different names that are
    // written alike.
    EXPECT_EQ(read.lines[2].name, sample().lines[2].name);
    EXPECT_EQ(read.index_hash_low, 0xfedcba9876543210ULL);
}

// A script on Windows may end its lines in CR LF, and write any byte as \xNN.
TEST(mod_manifest, read_with_crlf_and_other_escapes) {
    std::string text;
    for (char byte : SAMPLE_TEXT) {
        // Only line ends are changed here: the newline inside the last name is already a backslash
        // and an n in the text.
        text += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    std::size_t at = text.find("click");
    // 0x63 is 'c', so one byte becomes four characters that must read back as the same name;
    // writing it again gives the plain letter and LF ends.
    text.replace(at, 1, "\\x63");
    mod_manifest read;
    ASSERT_EQ(decode_manifest(text, read), 0U);
    EXPECT_EQ(encode_manifest(read), SAMPLE_TEXT);
}

// A record of an empty name is deleted by a line whose name is empty: it
// ends in the space before the name, and reads back as written.
TEST(mod_manifest, a_deleted_empty_name_is_read_back) {
    mod_manifest manifest = sample();
    manifest.lines = {{mod_change::remove, 0x3333333333333333ULL, 0, ""}};
    std::string text = encode_manifest(manifest);
    EXPECT_NE(text.find("\ndelete 3333333333333333 \nend\n"), std::string::npos) << text;
    mod_manifest read;
    ASSERT_EQ(decode_manifest(text, read), 0U);
    ASSERT_EQ(read.lines.size(), 1U);
    EXPECT_EQ(read.lines[0].name, "");
    EXPECT_EQ(read.lines[0].change, mod_change::remove);
}

struct bad_text {
    const char *label;
    std::string text;
    std::size_t bad_line;
};

std::string with_line(const std::string &line) {
    return "archive_pack mod 1\nindex 1 00000000000000000000000000000000\ndata 1\n" + line +
           "\nend\n";
}

TEST(mod_manifest, what_is_not_one_is_named_by_its_line) {
    // A missing "end" is reported one past the last line: three good lines give 4, and an empty
    // text gives 1. A delete may have an empty name but still needs the space before it, while add
    // and replace need a name.
    const bad_text CASES[] = {
        {"empty", "", 1},
        {"another_format", "archive_pack mod 2\nend\n", 1},
        {"no_end", "archive_pack mod 1\nindex 1 00000000000000000000000000000000\ndata 1\n", 4},
        {"last_line_unended",
         "archive_pack mod 1\nindex 1 00000000000000000000000000000000\ndata 1\nadd "
         "0000000000000000 a",
         4},
        {"no_base", "archive_pack mod 1\nend\n", 2},
        {"after_end", with_line("add 0000000000000000 a") + "x\n", 6},
        {"after_end_unended", with_line("add 0000000000000000 a") + "x", 6},
        {"short_hash", with_line("add 000000000000000 a"), 4},
        {"upper_case_hash", with_line("add 000000000000000A a"), 4},
        {"no_name", with_line("add 0000000000000000"), 4},
        {"no_name_after_the_space", with_line("add 0000000000000000 "), 4},
        {"replace_without_a_name", with_line("replace 0000000000000000 0000000000000000 "), 4},
        {"delete_without_the_space", with_line("delete 0000000000000000"), 4},
        {"unknown_escape", with_line("add 0000000000000000 a\\q"), 4},
        {"cut_escape", with_line("add 0000000000000000 a\\x4"), 4},
        {"unknown_key", with_line("rename 0000000000000000 a"), 4},
        {"leading_zero_size", "archive_pack mod 1\nindex 01 00000000000000000000000000000000\n", 2},
        {"index_twice", with_line("index 1 00000000000000000000000000000000"), 4},
    };
    for (const bad_text &tested : CASES) {
        // A new manifest for each case, so that nothing read from one text reaches the next.
        mod_manifest read;
        EXPECT_EQ(decode_manifest(tested.text, read), tested.bad_line) << tested.label;
    }
}

} // namespace
