/*
 * Walks the name one component at a time, purely as text, and accepts it once the last one has
 * passed.
 */
#include "safe_name.h"

#include <cstddef>
#include <cstring>

bool is_safe_path(const char *name) {
    if (name[0] == '/') {
        return false;
    }
    const char *component = name;
    for (;;) {
        const char *end = std::strchr(component, '/');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        // The length test lets "..." and "..a" through.
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        component = end + 1;
    }
}
