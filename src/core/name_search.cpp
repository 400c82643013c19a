/*
 * Looks for a word by trying it at each byte of the name in turn, both sides folded to lower case
 * as they are compared, so neither text is copied or changed.
 */
#include "name_search.h"

#include <cstring>

namespace {

// The byte at at, folded to lower case: ASCII, and the second byte of a
// two-byte UTF-8 Latin-1 capital (0xC3 0x80..0x9E, but the sign ×).
unsigned char folded(const unsigned char *text, const unsigned char *at) {
    unsigned char byte = *at;
    if (byte >= 'A' && byte <= 'Z') {
        return static_cast<unsigned char>(byte + ('a' - 'A'));
    }
    // at > text keeps at[-1] inside the text. À is 0xC3 0x80 and folds to 0xC3 0xA0, which is à;
    // the first byte stays as it is.
    bool latin_capital =
        at > text && at[-1] == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97;
    return latin_capital ? static_cast<unsigned char>(byte + 0x20) : byte;
}

bool holds_at(const unsigned char *name, const unsigned char *at, const unsigned char *word,
              std::size_t length) {
    for (std::size_t which = 0; which < length; ++which) {
        // The end of the name is tested first, so a word longer than what is left never reads past
        // it.
        if (at[which] == 0 || folded(name, at + which) != folded(word, word + which)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_search_pattern(const char *text) {
    return std::strpbrk(text, "*?[") != nullptr;
}

bool name_holds(const char *name, const char *word) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    const auto *wanted = reinterpret_cast<const unsigned char *>(word);
    std::size_t length = std::strlen(word);
    for (const unsigned char *at = bytes;; ++at) {
        // Tried before the end test, so an empty word is found even in an empty name.
        if (holds_at(bytes, at, wanted, length)) {
            return true;
        }
        if (*at == 0) {
            return false;
        }
    }
}
