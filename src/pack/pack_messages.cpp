/*
 * Reports funnel into report_line, which escapes the whole message once, so callers pass names
 * raw.
 */
#include "pack_messages.h"

#include "core/escaped_text.h"
#include "core/progress_line.h"
#include "platform/platform.h"

#include <cerrno>

// The string is sized for the escaped form first, then cut to the length the escaping returns.
std::string shown(const std::string &text) {
    std::string escaped(escaped_room(text.size()), '\0');
    escaped.resize(escape_control_bytes(text.data(), text.size(), escaped.data()));
    return escaped;
}

void report_line(const std::string &message) {
    progress_clear();
    std::string line = "archive_pack: " + shown(message) + "\n";
    // Unchecked: with standard error gone there is nowhere left to say so.
    (void)write_standard_error(line.data(), line.size());
}

void report(const std::string &what, const std::string &reason) {
    report_line(what + ": " + reason);
}

// errno must still be the failed call's, so make no other call in between.
void report_errno(const std::string &what) {
    report(what, error_text(errno));
}
