#include "name_pattern.h"

#include "index_record.h"
#include "path_names.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

void add_to_set(pattern_step &step, unsigned char byte) {
    step.set[byte / 8U] = static_cast<unsigned char>(step.set[byte / 8U] | (1U << (byte % 8U)));
}

bool in_set(const pattern_step &step, unsigned char byte) {
    return (step.set[byte / 8U] & (1U << (byte % 8U))) != 0;
}

// Reads the set that starts after the '[' at text[0]; returns how many bytes
// it takes, or 0 when it has no ']' (the '[' then stands for itself).
std::size_t read_set(const char *text, pattern_step &step) {
    std::size_t at = 1;
    bool negated = text[at] == '!' || text[at] == '^';
    at += negated ? 1 : 0;
    std::size_t first = at;
    std::memset(step.set, 0, sizeof step.set);
    for (; text[at] != '\0' && (text[at] != ']' || at == first); ++at) {
        auto low = static_cast<unsigned char>(text[at]);
        auto high = low;
        if (text[at + 1] == '-' && text[at + 2] != ']' && text[at + 2] != '\0') {
            high = static_cast<unsigned char>(text[at + 2]);
            at += 2;
        }
        for (unsigned byte = low; byte <= high; ++byte) {
            add_to_set(step, static_cast<unsigned char>(byte));
        }
    }
    if (text[at] != ']') {
        return 0;
    }
    if (negated) {
        std::transform(std::begin(step.set), std::end(step.set), std::begin(step.set),
                       [](unsigned char bits) { return static_cast<unsigned char>(~bits); });
    }
    step.kind = pattern_step_kind::byte_set;
    return at + 1;
}

// The step that starts at text[at], in a pattern whose steps so far end a
// component when at_component_start and whose last ']' is at last_close;
// returns how many bytes it takes. A '[' with no ']' past its first member
// stands for itself without a look at the rest: a pattern of many such was
// read in time that grew with its length squared.
std::size_t read_step(const char *text, std::size_t at, bool at_component_start,
                      std::size_t last_close, pattern_step *steps, std::size_t &count) {
    pattern_step &step = steps[count++];
    step = {pattern_step_kind::byte, static_cast<unsigned char>(text[at]), {}};
    switch (text[at]) {
    case '?':
        step.kind = pattern_step_kind::any_byte;
        return 1;
    case '[': {
        std::size_t taken = last_close > at + 1 ? read_set(text + at, step) : 0;
        return taken > 0 ? taken : 1;
    }
    case '*':
        if (text[at + 1] != '*') {
            step.kind = pattern_step_kind::any_run;
            return 1;
        }
        if (at_component_start && text[at + 2] == '/') {
            step.kind = pattern_step_kind::any_folders;
            steps[count++] = {pattern_step_kind::in_any_folders, 0, {}};
            return 3;
        }
        step.kind = pattern_step_kind::any_path;
        return 2;
    default:
        return 1;
    }
}

// Marks step which, and every step that can match nothing right after it.
void activate(const name_pattern &pattern, bool *row, std::size_t which) {
    while (which <= pattern.count && !row[which]) {
        row[which] = true;
        if (which == pattern.count) {
            return;
        }
        pattern_step_kind kind = pattern.steps[which].kind;
        if (kind == pattern_step_kind::any_folders) {
            which += 2;
        } else if (kind == pattern_step_kind::any_run || kind == pattern_step_kind::any_path) {
            which += 1;
        } else {
            return;
        }
    }
}

// Which step comes after step which of pattern once it takes byte: which
// itself for a run that goes on, the next one, or NO_STEP when it cannot.
constexpr std::size_t NO_STEP = ~std::size_t{0};

std::size_t step_after(const name_pattern &pattern, std::size_t which, unsigned char byte) {
    const pattern_step &step = pattern.steps[which];
    bool in_component = byte != '/';
    switch (step.kind) {
    case pattern_step_kind::byte:
        return byte == step.byte ? which + 1 : NO_STEP;
    case pattern_step_kind::any_byte:
        return in_component ? which + 1 : NO_STEP;
    case pattern_step_kind::byte_set:
        return in_component && in_set(step, byte) ? which + 1 : NO_STEP;
    case pattern_step_kind::any_run:
        return in_component ? which : NO_STEP;
    case pattern_step_kind::any_path:
        return which;
    case pattern_step_kind::any_folders:
        return byte == '/' ? which : which + 1;
    case pattern_step_kind::in_any_folders:
        return byte == '/' ? which - 1 : which;
    }
    return NO_STEP;
}

// The steps active after byte, given those active before it.
void follow(const name_pattern &pattern, const bool *before, bool *after, unsigned char byte) {
    std::memset(after, 0, pattern.count + 1);
    for (std::size_t which = 0; which < pattern.count; ++which) {
        std::size_t next = before[which] ? step_after(pattern, which, byte) : NO_STEP;
        if (next != NO_STEP) {
            activate(pattern, after, next);
        }
    }
}

// Whether name (as stored) or a folder it lies in is a literal pattern's text.
// An empty one ("." as stored) is the folder that holds everything.
bool literal_picks(const char *text, const char *name) {
    std::size_t length = std::strlen(text);
    return length == 0 ||
           (std::strncmp(text, name, length) == 0 && (name[length] == '\0' || name[length] == '/'));
}

} // namespace

bool make_pattern(const char *text, name_pattern &pattern) {
    std::size_t length = std::strlen(text);
    pattern = {};
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    pattern.text = static_cast<char *>(std::malloc(length + 1));
    // Two steps at most for each byte of the pattern: "**/" makes two of three.
    pattern.steps = static_cast<pattern_step *>(std::malloc((length + 1) * sizeof(pattern_step)));
    pattern.active = static_cast<bool *>(std::malloc(2 * (length + 2)));
    if (copy == nullptr || pattern.text == nullptr || pattern.steps == nullptr ||
        pattern.active == nullptr) {
        std::free(copy);
        free_pattern(pattern);
        return false;
    }
    std::memcpy(copy, text, length + 1);
    for (std::size_t at = 0; WINDOWS_PATHS && at < length; ++at) {
        copy[at] = copy[at] == '\\' ? '/' : copy[at];
    }
    std::size_t stored = stored_name_form(copy, pattern.text);
    std::free(copy);
    pattern.literal = std::strpbrk(pattern.text, "*?[") == nullptr;
    const char *close = std::strrchr(pattern.text, ']');
    std::size_t last_close = close != nullptr ? static_cast<std::size_t>(close - pattern.text) : 0;
    for (std::size_t at = 0; at < stored;) {
        bool at_component_start = at == 0 || pattern.text[at - 1] == '/';
        at += read_step(pattern.text, at, at_component_start, last_close, pattern.steps,
                        pattern.count);
    }
    return true;
}

void free_pattern(name_pattern &pattern) {
    std::free(pattern.steps);
    std::free(pattern.active);
    std::free(pattern.text);
    pattern = {};
}

bool pattern_picks(const name_pattern &pattern, const char *name) {
    char stored[MAX_NAME_LENGTH + 1];
    stored_name_form(name, stored);
    return pattern_picks_stored(pattern, stored);
}

bool pattern_picks_stored(const name_pattern &pattern, const char *stored) {
    if (pattern.literal) {
        return literal_picks(pattern.text, stored);
    }
    bool *row = pattern.active;
    bool *next = pattern.active + pattern.count + 1;
    std::memset(row, 0, pattern.count + 1);
    activate(pattern, row, 0);
    for (const char *byte = stored; *byte != '\0'; ++byte) {
        if (*byte == '/' && row[pattern.count]) {
            return true; // a folder the name lies in
        }
        follow(pattern, row, next, static_cast<unsigned char>(*byte));
        bool *done = row;
        row = next;
        next = done;
    }
    return row[pattern.count];
}
