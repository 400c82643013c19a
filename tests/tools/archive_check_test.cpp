// archive_unpack -t reads the names again from the index where it needs them:
// cases whose findings name records far from one another, or behind the
// record that finds them, and random indexes whose findings are checked
// against what the names and ranges say.

#include "archive_fixture.h"
#include "scratch_folder.h"
#include "test_seeds.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t FILLER = 5000; // more records than the test keeps names of

// Each filler record has size 0 and a name of its own, so it gives rise to no finding and only
// puts distance between the records around it. The ids run on from first_id: filler_records(3)
// takes 3 to 5002, which is why the record after it in FAR_INDEX is 5003.
std::string filler_records(std::uint32_t first_id) {
    std::string records;
    for (std::uint32_t which = 0; which < FILLER; ++which) {
        records += record_bytes(first_id + which, 0, 0, "fill/" + std::to_string(which));
    }
    return records;
}

// One run of archive_unpack on an index. Both output streams are compared whole, so a finding too
// many, too few or out of order fails the case.
struct check_case {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *label;
    std::string index;
    std::vector<std::string> arguments;
    std::string expected_output;
    std::string expected_errors;
    int expected_status;
};

// The partners stand on both sides of the filler. Ids 1 and 5004 cover bytes 0 to 3 and 2 to 5, so
// they share bytes 2 and 3; id 2 is a file that id 5005 needs as a folder; ids 5003 and 5006
// repeat the name of id 1, the latter only when case is ignored.
const std::string FAR_INDEX =
    record_bytes(1, 0, 4, "first.wav") + record_bytes(2, 10, 2, "file") + filler_records(3) +
    record_bytes(5003, 20, 1, "first.wav") + record_bytes(5004, 2, 4, "lap.wav") +
    record_bytes(5005, 30, 1, "file/inner.wav") + record_bytes(5006, 0, 0, "FIRST.WAV");

// Findings come in index order of the record they are about, so id 2 is first although only id
// 5005, much later, shows the clash. Id 5006 is paired with 5003 and not with 1, as the latest
// earlier holder of the name is the one replaced. The first line is no warning, hence the status
// 1.
const std::string FAR_ERRORS =
    "archive_unpack: id 2 (file): a file where id 5005 (file/inner.wav) needs a folder\n"
    "archive_unpack: id 5003 (first.wav): warning: the same name as id 1 (first.wav), "
    "which it replaces when unpacking\n"
    "archive_unpack: id 5004 (lap.wav): warning: its range overlaps in part that of id 1 "
    "(first.wav)\n"
    "archive_unpack: id 5006 (FIRST.WAV): warning: on Windows the same name as id 5003 "
    "(first.wav), which it replaces when unpacking\n";

// Id 1 needs a/b before anything has made a; id 2 then makes a, so id 3 brings no finding. Id 4
// makes c in time for c/d of id 5. Id 6 needs e/f/g with e/f not made, and id 7 leads to that same
// folder by another spelling, which must not be counted again. The one-byte ranges follow one
// another, so no overlap warnings mix in.
const std::string DEEP_INDEX = record_bytes(1, 0, 1, "a/b/x") + record_bytes(2, 1, 1, "a/y") +
                               record_bytes(3, 2, 1, "a/b/z") + record_bytes(4, 3, 1, "c/y") +
                               record_bytes(5, 4, 1, "c/d/x") + record_bytes(6, 5, 1, "e/f/g/h") +
                               record_bytes(7, 6, 1, "./e//f/g/i");

// Here folder is the one that cannot be made and up is its parent, as in a/b and a for a/b/x.
std::string too_deep(int record, const std::string &name, const std::string &folder,
                     const std::string &up) {
    return "archive_unpack: id " + std::to_string(record) + " (" + name +
           "): warning: archive_unpack without arguments cannot make its folder " + folder +
           " (it makes one level, and " + up +
           " is not made before it; -q or -C DIR makes every level)\n";
}

// The table copies FAR_INDEX, FAR_ERRORS and DEEP_INDEX and calls too_deep as the program starts.
// Globals of one source file are initialised in the order they stand, so those strings must stay
// defined above it. A case expects status 0 when its findings are all warnings.
const check_case CHECK_CASES[] = {
    {"partners_beyond_the_names_kept", FAR_INDEX, {"-t", "-q"}, "", FAR_ERRORS, 1},
    {"picked_partners_only",
     FAR_INDEX,
     {"-t", "-q", "first.wav", "FIRST.WAV"},
     "",
     "archive_unpack: id 5003 (first.wav): warning: the same name as id 1 (first.wav), "
     "which it replaces when unpacking\n"
     "archive_unpack: id 5006 (FIRST.WAV): warning: on Windows the same name as id 5003 "
     "(first.wav), which it replaces when unpacking\n",
     0},
    {"folders_too_deep_in_index_order",
     DEEP_INDEX,
     {"-t", "-q", "-v"},
     "",
     too_deep(1, "a/b/x", "a/b", "a") + too_deep(6, "e/f/g/h", "e/f/g", "e/f"),
     0},
    // The README's check of a healthy pair once printed a line for each
    // folder too deep: one line at the end says how many, and the first.
    {"folders_too_deep_counted_once",
     DEEP_INDEX,
     {"-t", "-q"},
     "",
     "archive_unpack: warning: archive_unpack without arguments cannot make 2 folders, the "
     "first a/b for id 1 (a/b/x): it makes one level, and any option (-q, -C DIR) makes every "
     "level; -v names each\n",
     0},
    // Every record counts for the folders made, the picked ones only for the
    // warning.
    {"folders_made_by_records_not_picked",
     DEEP_INDEX,
     {"-t", "-q", "-v", "c/d/x", "e/**"},
     "",
     too_deep(6, "e/f/g/h", "e/f/g", "e/f"),
     0},
    // A record is named by its id and name, as -l shows them, not by its
    // place: a user once looked for "record 15" and found id 14.
    {"records_named_by_their_ids",
     record_bytes(14, 0, 4, "x.wav") + record_bytes(3, 2, 4, "y.wav") +
         record_bytes(0xFFFFFFFFU, 9, 0, "") + record_bytes(7, 9, 1, "d/e/f.wav"),
     {"-t", "-q"},
     "",
     "archive_unpack: id 3 (y.wav): warning: its range overlaps in part that of id 14 (x.wav)\n"
     "archive_unpack: id -1 (empty name): no name to write the entry to\n"
     "archive_unpack: warning: archive_unpack without arguments cannot make 1 folder, d/e for "
     "id 7 (d/e/f.wav): it makes one level, and any option (-q, -C DIR) makes every level; -v "
     "names each\n",
     1},
    {"listing_before_findings",
     record_bytes(7, 0, 2, "x.wav", 1) + record_bytes(8, 1, 2, "y.wav") +
         record_bytes(9, 0, 2, "X.wav") + raw_record_bytes(10, 0, 0, 0, 5, "cut"),
     {"-t", "x.wav", "y.wav"},
     "7 x.wav \t start: 00000000\tsize: 2\n***nonzero?\n8 y.wav \t start: 00000001\tsize: 2\n",
     "archive_unpack: id 8 (y.wav): warning: its range overlaps in part that of id 7 "
     "(x.wav)\n"
     "archive_unpack: soundgc.fat: unexpected end of soundgc.fat\n",
     1},
};

class archive_check : public testing::TestWithParam<check_case> {};

TEST_P(archive_check, finds_what_the_records_do_to_each_other) {
    const check_case &tested = GetParam();
    scratch_folder folder;
    // Forty bytes of data hold the furthest range in FAR_INDEX, which ends at byte 31, so no
    // finding about missing data joins the expected ones.
    write_archive(folder, tested.index, std::string(40, 'd'));
    tool_run how;
    how.arguments = tested.arguments;
    tool_result result = run_tool(folder, how);
    EXPECT_EQ(result.output, tested.expected_output);
    EXPECT_EQ(result.errors, tested.expected_errors);
    EXPECT_EQ(result.status, tested.expected_status);
}

INSTANTIATE_TEST_SUITE_P(cases, archive_check, testing::ValuesIn(CHECK_CASES),
                         [](const testing::TestParamInfo<check_case> &case_info) {
                             return std::string(case_info.param.label);
                         });

// The name as stored: without empty or "." components; on Windows with '\'
// as '/' and ASCII letters in lower case first.
std::string form_of(std::string name, bool windows) {
    for (char &byte : name) {
        // Backslashes are turned before the split below, so on Windows s\t counts as two
        // components, and elsewhere as one.
        byte = windows && byte == '\\' ? '/' : byte;
        byte = windows && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    }
    std::string form;
    std::size_t from = 0;
    // Runs one step past the last byte, so the final component is closed without a slash after it.
    // For example, ./e//f/g/i becomes e/f/g/i, and a name of only dots and slashes such as ./
    // becomes empty.
    for (std::size_t end = 0; end <= name.size(); ++end) {
        if (end < name.size() && name[end] != '/') {
            continue;
        }
        std::string component = name.substr(from, end - from);
        if (!component.empty() && component != ".") {
            form += (form.empty() ? "" : "/") + component;
        }
        from = end + 1;
    }
    return form;
}

// Has no id: the test gives each record its place counted from 1, and the checks below turn ids
// back into places by taking 1 away.
struct random_record {
    std::string name;
    std::uint32_t start;
    std::uint32_t size;
};

// Few parts and small numbers make shared names and overlaps frequent. The remainders of mt19937
// give the same records for a seed on every platform, which the standard distributions do not
// promise; changing the number or order of the draws changes what each seed stands for.
std::vector<random_record> random_records(std::mt19937 &random) {
    const char *parts[] = {"a", "A", "b", "s\\t", ".", "", "x.wav", "X.WAV", "d"};
    std::vector<random_record> records(random() % 60);
    for (random_record &record : records) {
        for (unsigned count = random() % 4; count > 0; --count) {
            // The slash depends on the name so far, not on the count, so an empty part drawn first
            // leaves no trace, while one drawn after a gives a/.
            record.name += std::string(record.name.empty() ? "" : "/") + parts[random() % 9];
        }
        record.start = static_cast<std::uint32_t>(random() % 50);
        record.size = static_cast<std::uint32_t>(random() % 8);
    }
    return records;
}

// The line -t prints for a record's name shared with an earlier one, the
// latest of them, or "".
std::string expected_same_name(const std::vector<random_record> &records, std::size_t which) {
    // Exact names are tried against all earlier records before the Windows form is tried at all.
    // With a, A, a as records 1 to 3, the third is expected to name id 1 as the same name, though
    // id 2 is nearer and matches on Windows.
    for (bool windows : {false, true}) {
        // Goes from the record just before back to the first, so the first match is the latest;
        // for record 0 the loop does not run.
        for (std::size_t earlier = which; earlier-- > 0;) {
            if (form_of(records[earlier].name, windows) == form_of(records[which].name, windows)) {
                return std::string(windows ? "warning: on Windows the same name as id "
                                           : "warning: the same name as id ") +
                       std::to_string(earlier + 1) + " (";
            }
        }
    }
    return "";
}

bool overlaps_in_part(const random_record &one, const random_record &other) {
    // Ends are one past the last byte and summed in 64 bits, so a start near the 32-bit limit
    // cannot wrap round.
    std::uint64_t one_end = std::uint64_t{one.start} + one.size;
    std::uint64_t other_end = std::uint64_t{other.start} + other.size;
    bool share = one.size > 0 && other.size > 0 && one.start < other_end && other.start < one_end;
    // Two records with exactly the same range share their data whole, which is no finding: 0 to 4
    // against 2 to 6 counts, 0 to 2 against 0 to 2 does not.
    return share && !(one.start == other.start && one_end == other_end);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Checks each line of -t's findings against the records: in index order,
// every shared name named with the record it replaces and no other, every
// overlap one that there is; and the status 1 exactly when a line is not a
// warning.
void expect_findings_hold(const std::vector<random_record> &records, const std::string &errors,
                          int status) {
    std::size_t last = 0;
    bool problem = false;
    // Filled while reading the lines and compared only afterwards, so that a shared name with no
    // line fails as well as a wrong line.
    std::vector<std::string> same_lines(records.size());
    std::vector<std::string> lines = lines_of(errors);
    const std::string too_deep = "archive_unpack: warning: archive_unpack without arguments ";
    // This line names no id right after the program's name, so the prefix check below would reject
    // it. It is a warning, so dropping it cannot change the expected status.
    if (!lines.empty() && lines.back().rfind(too_deep, 0) == 0) {
        lines.pop_back(); // the folders too deep, said once at the end
    }
    for (const std::string &line : lines) {
        const std::string prefix = "archive_unpack: id ";
        ASSERT_EQ(line.rfind(prefix, 0), 0U) << line;
        std::size_t which = std::stoul(line.substr(prefix.size())) - 1;
        ASSERT_LT(which, records.size()) << line;
        // Equal places are allowed, since one record may have several findings.
        EXPECT_GE(which, last) << line;
        last = which;
        // The search starts beyond the length of the name, so the text of the name itself cannot
        // be taken for the end of the bracket.
        std::string finding =
            line.substr(line.find("): ", prefix.size() + records[which].name.size()) + 3);
        problem = problem || finding.rfind("warning: ", 0) != 0;
        if (finding.find("the same name as id") != std::string::npos) {
            // Cut just after the opening bracket, the form expected_same_name returns, so the
            // partner is compared by id alone.
            same_lines[which] = finding.substr(0, finding.find(" (") + 2);
        }
        const std::string overlap = "warning: its range overlaps in part that of id ";
        if (finding.rfind(overlap, 0) == 0) {
            std::size_t other = std::stoul(finding.substr(overlap.size())) - 1;
            EXPECT_LT(other, which) << line;
            EXPECT_TRUE(overlaps_in_part(records[which], records[other])) << line;
        }
    }
    for (std::size_t which = 0; which < records.size(); ++which) {
        EXPECT_EQ(same_lines[which], expected_same_name(records, which)) << "record " << which + 1;
    }
    EXPECT_EQ(status, problem ? 1 : 0) << errors;
}

TEST(archive_check_seeds, findings_hold_on_random_indexes) {
    for (std::uint32_t seed : test_seeds(20)) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<random_record> records = random_records(random);
        std::string index;
        for (std::size_t which = 0; which < records.size(); ++which) {
            const random_record &record = records[which];
            index += record_bytes(static_cast<std::uint32_t>(which + 1), record.start, record.size,
                                  record.name);
        }
        scratch_folder folder;
        // Starts reach 49 and sizes 7, so ranges end at 56 at most and 60 bytes hold them all.
        write_archive(folder, index, std::string(60, 'd'));
        tool_run how;
        // Without -v the folders too deep come as one last line, which expect_findings_hold takes
        // off.
        how.arguments = {"-t", "-q"};
        tool_result result = run_tool(folder, how);
        // A failed ASSERT in there leaves only that function, so the remaining seeds still run.
        expect_findings_hold(records, result.errors, result.status);
    }
}

} // namespace
