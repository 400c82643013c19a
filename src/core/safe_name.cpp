#include "safe_name.h"

#include "platform/platform.h"

#include <cstddef>
#include <cstring>

namespace {

// The superscript digits ¹, ² and ³ also make COM and LPT device names, in
// the ANSI code page (one byte) and in UTF-8 (two).
const char *const WINDOWS_DEVICES[] = {
    "CON",  "PRN",     "AUX",     "NUL",     "CONIN$",      "CONOUT$",     "CLOCK$",      "COM0",
    "COM1", "COM2",    "COM3",    "COM4",    "COM5",        "COM6",        "COM7",        "COM8",
    "COM9", "COM\xB9", "COM\xB2", "COM\xB3", "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT0",
    "LPT1", "LPT2",    "LPT3",    "LPT4",    "LPT5",        "LPT6",        "LPT7",        "LPT8",
    "LPT9", "LPT\xB9", "LPT\xB2", "LPT\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3", nullptr,
};

bool same_letters(const char *text, std::size_t length, const char *device) {
    if (std::strlen(device) != length) {
        return false;
    }
    for (std::size_t at = 0; at < length; ++at) {
        char letter = text[at];
        if (letter >= 'a' && letter <= 'z') {
            letter = static_cast<char>(letter - 'a' + 'A');
        }
        if (letter != device[at]) {
            return false;
        }
    }
    return true;
}

// Whether a component names a device: its part before the first '.', less
// trailing spaces, is a device name in any case ("nul", "Aux.txt", "con .wav").
bool is_device(const char *component, std::size_t length, const char *const *devices) {
    const char *dot = static_cast<const char *>(std::memchr(component, '.', length));
    std::size_t base = dot != nullptr ? static_cast<std::size_t>(dot - component) : length;
    while (base > 0 && component[base - 1] == ' ') {
        --base;
    }
    // Every name of WINDOWS_DEVICES has 3 to 7 bytes and starts with one of
    // these letters: most names are told apart without a look at the table.
    if (base < 3 || base > 7) {
        return false;
    }
    char first = component[0] >= 'a' && component[0] <= 'z'
                     ? static_cast<char>(component[0] - 'a' + 'A')
                     : component[0];
    if (std::strchr("CPANL", first) == nullptr) {
        return false;
    }
    for (const char *const *device = devices; *device != nullptr; ++device) {
        if (same_letters(component, base, *device)) {
            return true;
        }
    }
    return false;
}

bool is_safe_component(const char *component, std::size_t length, const name_rules &rules) {
    if (length == 2 && component[0] == '.' && component[1] == '.') {
        return false;
    }
    bool just_dot = length == 1 && component[0] == '.';
    if (rules.trailing_dot_or_space && length > 0 && !just_dot &&
        (component[length - 1] == '.' || component[length - 1] == ' ')) {
        return false;
    }
    return rules.devices == nullptr || !is_device(component, length, rules.devices);
}

} // namespace

const name_rules POSIX_NAME_RULES = {"/", false, false, nullptr, "", false};
const name_rules WINDOWS_NAME_RULES = {
    "/\\",
    true,
    true,
    WINDOWS_DEVICES,
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
    "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f<>\"|?*",
    true};

bool is_safe_path_under(const char *name, const name_rules &rules) {
    if (name[0] != '\0' && std::strchr(rules.separators, name[0]) != nullptr) {
        return false;
    }
    if (rules.colon_refused && std::strchr(name, ':') != nullptr) {
        return false;
    }
    if (*rules.refused_bytes != '\0' && std::strpbrk(name, rules.refused_bytes) != nullptr) {
        return false;
    }
    // '/' alone is found the fastest way; more separators one byte at a time.
    bool slash_only = rules.separators[1] == '\0';
    const char *component = name;
    for (;;) {
        const char *slash = slash_only ? std::strchr(component, '/') : nullptr;
        std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - component)
                             : slash_only     ? std::strlen(component)
                                              : std::strcspn(component, rules.separators);
        if (!is_safe_component(component, length, rules)) {
            return false;
        }
        if (component[length] == '\0') {
            return true;
        }
        component += length + 1;
    }
}

const name_rules &platform_name_rules() {
    return WINDOWS_PATHS ? WINDOWS_NAME_RULES : POSIX_NAME_RULES;
}

bool is_safe_path(const char *name) {
    return is_safe_path_under(name, platform_name_rules());
}

std::string slashed_under(const char *path, const name_rules &rules) {
    std::string slashed(path);
    for (char &byte : slashed) {
        byte = std::strchr(rules.separators, byte) != nullptr ? '/' : byte;
    }
    return slashed;
}
