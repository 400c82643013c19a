// Feeds arbitrary bytes, split at the first zero into a pattern and a name,
// to the pattern matcher and the name checks that archive_unpack -t and the
// page use: they must always end, stay inside their buffers (under
// AddressSanitizer), and agree with themselves: a name in stored form is its
// own stored form, a name without special bytes picks itself, and a set of
// patterns (the pattern, and each of its lines) picks what they pick one by one.
#include "core/entry_checks.h"
#include "core/index_record.h"
#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/pattern_set.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The pattern and each of its lines, matched as one set against the name:
// it picks the name, and marks each, when they do one by one.
void check_the_set(const std::string &pattern_text, const std::string &name) {
    std::vector<std::string> texts = {pattern_text};
    for (std::size_t from = 0, end = 0; end != std::string::npos; from = end + 1) {
        end = pattern_text.find('\n', from);
        texts.push_back(pattern_text.substr(from, end == std::string::npos ? end : end - from));
    }
    std::vector<const char *> given(texts.size());
    std::transform(texts.begin(), texts.end(), given.begin(),
                   [](const std::string &text) { return text.c_str(); });
    pattern_set set;
    if (!make_pattern_set(given.data(), given.size(), set)) {
        return;
    }
    std::unique_ptr<bool[]> matched(new bool[texts.size()]());
    bool any = set_picks(set, name.c_str(), matched.get());
    bool expected_any = false;
    for (std::size_t which = 0; which < texts.size(); ++which) {
        name_pattern made;
        if (!make_pattern(given[which], made)) {
            return;
        }
        bool picks = pattern_picks(made, name.c_str());
        free_pattern(made);
        if (picks != matched[which]) {
            std::abort();
        }
        expected_any = expected_any || picks;
    }
    if (any != expected_any) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(bytes), size);
    std::size_t zero = input.find('\0');
    std::string pattern_text = input.substr(0, zero);
    std::string name = zero == std::string::npos ? "" : input.substr(zero + 1);
    name.resize(std::min({name.find('\0'), name.size(), std::size_t{MAX_NAME_LENGTH}}));
    name_pattern pattern;
    if (!make_pattern(pattern_text.c_str(), pattern)) {
        return 0;
    }
    (void)pattern_picks(pattern, name.c_str());
    free_pattern(pattern);
    check_the_set(pattern_text, name);
    (void)name_problems(name.c_str());
    char stored[MAX_NAME_LENGTH + 1];
    char again[MAX_NAME_LENGTH + 1];
    std::size_t length = stored_name_form(name.c_str(), stored);
    if (stored_name_form(stored, again) != length || std::strcmp(stored, again) != 0) {
        std::abort();
    }
    char windows[MAX_NAME_LENGTH + 1];
    (void)windows_name_form(name.c_str(), windows);
    if (length > 0 && std::strpbrk(stored, "*?[\\") == nullptr) {
        name_pattern itself;
        if (make_pattern(stored, itself) && !pattern_picks(itself, name.c_str())) {
            std::abort();
        }
        free_pattern(itself);
    }
    return 0;
}
