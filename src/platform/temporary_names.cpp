/*
 * Composes the names of temporaries and parses them back; both functions rely on one format, so a
 * change to either must be matched in the other.
 */
#include "temporary_names.h"

#include "platform.h"

namespace {

// Reads a run of decimal digits at name[at], up to a '.' or the end; false
// when there are none.
bool digits_at(const std::string &name, std::size_t &at, std::string &digits) {
    // Any non-digit ends the run, so the caller checks what follows.
    std::size_t end = name.find_first_not_of("0123456789", at);
    end = end == std::string::npos ? name.size() : end;
    if (end == at) {
        return false;
    }
    digits.assign(name, at, end - at);
    at = end;
    return true;
}

} // namespace

std::string temporary_name(const char *name, int attempt) {
    return "." + std::string(name) + "." + std::to_string(process_number()) + "." +
           std::to_string(attempt);
}

bool is_temporary_name(const std::string &name, const char *pair_name, bool &mine) {
    std::string prefix = "." + std::string(pair_name) + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::size_t at = prefix.size();
    std::string process;
    std::string attempt;
    // For ".a.12.3" and pair name "a", at goes from 3 to 5, steps over the '.' to 6 and ends at 7.
    if (!digits_at(name, at, process) || at >= name.size() || name[at] != '.' ||
        !digits_at(name, ++at, attempt)) {
        return false;
    }
    if (at != name.size() && name.compare(at, std::string::npos, ".old") != 0) {
        return false;
    }
    // Compared as text, so a long digit run cannot overflow.
    mine = process == std::to_string(process_number());
    return true;
}
