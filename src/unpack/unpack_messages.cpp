#include "unpack_messages.h"

#include "core/escaped_text.h"
#include "core/progress_line.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *PREFIX = "archive_unpack: ";
constexpr std::size_t LONGEST_PART = 4096; // of what a line names; longer is cut

// Appends text, escaped and cut at LONGEST_PART bytes, to line.
std::size_t append_escaped(char *line, std::size_t used, const char *text) {
    std::size_t length = std::strlen(text);
    length = length < LONGEST_PART ? length : LONGEST_PART;
    return used + escape_control_bytes(text, length, line + used);
}

} // namespace

void report_problem(const char *what, const char *reason) {
    progress_clear();
    static char line[escaped_room(LONGEST_PART) * 2 + 64];
    std::size_t used = append_escaped(line, 0, PREFIX);
    used = append_escaped(line, used, what);
    line[used++] = ':';
    line[used++] = ' ';
    used = append_escaped(line, used, reason);
    line[used++] = '\n';
    // Unchecked: with standard error gone there is nowhere left to say so.
    (void)write_standard_error(line, used);
}

void report_error(const char *what, int error) {
    report_problem(what, error_text(error));
}

void report_text(const char *text) {
    progress_clear();
    static char line[escaped_room(LONGEST_PART) + 64];
    std::size_t used = append_escaped(line, 0, PREFIX);
    used = append_escaped(line, used, text);
    line[used++] = '\n';
    (void)write_standard_error(line, used); // as above
}

void record_label(std::size_t place, const char *name, char *out, std::size_t room) {
    (void)std::snprintf(out, room, "record %llu (%s)", static_cast<unsigned long long>(place),
                        name);
}
