// How both tools report: every error and warning is one line on standard
// error, "<tool>: <what>: <reason>", with control bytes shown escaped so that
// a name can neither break the line nor fake another one. A progress line
// on standard error makes way first. Each tool's main names the tool once.
#pragma once

#include <string>

// The tool's name that starts every line, set once by main.
void set_report_prefix(const char *tool);

// "<tool>: what: reason".
void report(const char *what, const char *reason);

// "<tool>: what: <the words of errno>".
void report_errno(const char *what);

// "<tool>: text", on its own.
void report_line(const char *text);

// Takes the progress line away, if one is shown, before another line is
// written: a report, or a line of the listing on the same terminal.
void make_way_for_a_line();

inline void report(const std::string &what, const std::string &reason) {
    report(what.c_str(), reason.c_str());
}

inline void report_errno(const std::string &what) {
    report_errno(what.c_str());
}

inline void report_line(const std::string &text) {
    report_line(text.c_str());
}
