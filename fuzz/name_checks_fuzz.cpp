// Feeds arbitrary bytes, split at the first zero into a pattern and a name,
// to the pattern matcher and the name checks that archive_unpack -t and the
// page use: they must always end, stay inside their buffers (under
// AddressSanitizer), and agree with themselves: a name in stored form is its
// own stored form, and a name without special bytes picks itself.
#include "core/entry_checks.h"
#include "core/index_record.h"
#include "core/name_pattern.h"
#include "core/path_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
