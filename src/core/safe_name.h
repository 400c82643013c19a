// Which stored names may be used as paths under the current folder. The rules
// of each platform's paths are data, one table each, read by one check.
#pragma once

#include <string>

// What makes a name leave the folder, or name something other than a plain
// file, on one platform.
struct name_rules {
    const char *separators;     // every byte that separates components, '/' first
    bool colon_refused;         // a ':' anywhere: a drive or a file's stream
    bool trailing_dot_or_space; // components ending in '.' or ' ' (but ".") are refused
    const char *const *devices; // reserved device names, null-terminated; null for none
    const char *refused_bytes;  // bytes no name may hold anywhere; empty for none
    bool one_case;              // names that differ in ASCII case only name one file
};

// POSIX: '/' separates, and nothing else is special.
extern const name_rules POSIX_NAME_RULES;

// Windows: '\' separates too, drives and streams take a ':', a component's
// trailing dots and spaces are dropped (so ".. " is ".."), device names
// (CON, NUL, COM1, ...) name devices in any folder, with any extension, and
// no name may hold a control byte (1 to 31) or any of < > " | ? *.
extern const name_rules WINDOWS_NAME_RULES;

// A name may not lead out of the current folder nor to anything but a file:
// under rules, it must not start with a separator, and no component may be
// "..", nor anything else the rules refuse. "./a", "a/./b" and "a//b" pass.
bool is_safe_path_under(const char *name, const name_rules &rules);

// The rules of the platform the tool runs on.
const name_rules &platform_name_rules();

// is_safe_path_under the platform's rules.
bool is_safe_path(const char *name);

// A file's path as a system of rules gives it, with '/' between its parts, as
// archive_pack stores a walked file's name: every separator of the rules is
// '/' ("a\\b.wav" is a folder and a file on Windows, one file on POSIX).
std::string slashed_under(const char *path, const name_rules &rules);
