#include "report.h"

#include "escaped_text.h"
#include "platform/platform.h"
#include "progress_line.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t LONGEST_PART = 4096; // of what a line names; longer is cut

const char *prefix = nullptr;

// Appends text, escaped and cut at LONGEST_PART bytes, to line.
std::size_t append_escaped(char *line, std::size_t used, const char *text) {
    std::size_t length = std::strlen(text);
    length = length < LONGEST_PART ? length : LONGEST_PART;
    return used + escape_control_bytes(text, length, line + used);
}

// Writes the line of the parts given, ": " between them. The line is made in
// a buffer of its own, so that a report can be made when memory has run out.
void write_line(const char *first, const char *second) {
    static char line[escaped_room(LONGEST_PART) * 3 + 8];
    make_way_for_a_line();
    std::size_t used = 0;
    for (const char *part : {prefix, first, second}) {
        if (part == nullptr) {
            continue;
        }
        if (used > 0) {
            line[used++] = ':';
            line[used++] = ' ';
        }
        used = append_escaped(line, used, part);
    }
    line[used++] = '\n';
    // Unchecked: with standard error gone there is nowhere left to say so.
    (void)write_standard_error(line, used);
}

} // namespace

void set_report_prefix(const char *tool) {
    prefix = tool;
}

void report(const char *what, const char *reason) {
    write_line(what, reason);
}

void report_errno(const char *what) {
    write_line(what, error_text(errno));
}

void report_line(const char *text) {
    write_line(text, nullptr);
}

void make_way_for_a_line() {
    progress_clear();
}
