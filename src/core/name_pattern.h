// Patterns that pick entries by name, the same in both tools and on every
// platform: an exact name, or one with
//   *      any run of bytes within one component (no '/')
//   ?      one byte, not '/'
//   [...]  one byte of a set: "[abc]", ranges "[a-z]", "[!...]" or "[^...]"
//          for any other; ']' first in the set stands for itself
//   **     any run of bytes across '/'; as a whole component ("sfx/**/x.wav")
//          any number of folders, none included
// Nothing else is special: "[*]" is a star. A pattern picks a name when it
// matches the whole name or one of the folders the name lies in, so "sfx"
// picks everything under sfx/, and "." everything. Names and patterns are compared as stored,
// without empty or "." components ("./a//b" is "a/b"), byte for byte, case
// and all. On Windows a '\' in a pattern is a '/'.
#pragma once

#include <cstddef>

enum class pattern_step_kind : unsigned char {
    byte,           // the byte itself
    any_byte,       // ?
    byte_set,       // [...]
    any_run,        // *
    any_path,       // ** not a whole component
    any_folders,    // **/ at the start of a component: nothing, or a run ending in '/'
    in_any_folders, // within the run of the step before
};

struct pattern_step {
    pattern_step_kind kind;
    unsigned char byte;
    unsigned char set[32]; // byte_set: one bit per byte value
};

// A pattern made ready to match: its steps, and room to follow them.
struct name_pattern {
    pattern_step *steps = nullptr;
    std::size_t count = 0;
    bool *active = nullptr; // two rows of count + 1
    bool literal = false;   // no special byte: compared as it is
    char *text = nullptr;   // the pattern as stored, for a literal one
};

// Makes pattern ready; false if memory runs out. free_pattern gives it back.
bool make_pattern(const char *text, name_pattern &pattern);
void free_pattern(name_pattern &pattern);

// Whether pattern picks name: the whole of it, or a folder it lies in.
bool pattern_picks(const name_pattern &pattern, const char *name);

// The same for a name already in stored form (stored_name_form), as a caller
// that matches one name against many patterns makes it once.
bool pattern_picks_stored(const name_pattern &pattern, const char *stored);
