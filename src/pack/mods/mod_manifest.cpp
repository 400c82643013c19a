#include "mod_manifest.h"

#include <cstdio>

namespace {

constexpr const char *FIRST_LINE = "archive_pack mod 1";
constexpr const char HEX_DIGITS[] = "0123456789abcdef";

std::string hex_of(std::uint64_t value) {
    char text[17];
    (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// name with '\' doubled and control bytes and DEL escaped.
std::string escaped_name(const std::string &name) {
    std::string out;
    for (char byte : name) {
        auto code = static_cast<unsigned char>(byte);
        if (code == '\\') {
            out += "\\\\";
        } else if (code == '\n' || code == '\t' || code == '\r') {
            out += code == '\n' ? "\\n" : code == '\t' ? "\\t" : "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            out += {'\\', 'x', HEX_DIGITS[code >> 4U], HEX_DIGITS[code & 0xFU]};
        } else {
            out += byte;
        }
    }
    return out;
}

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    return digit >= 'a' && digit <= 'f' ? digit - 'a' + 10 : -1;
}

// The byte the escape at text[at] stands for, and how many characters it
// takes; 0 when it is not one of ours.
std::size_t unescaped_byte(const std::string &text, std::size_t at, char &byte) {
    char kind = at + 1 < text.size() ? text[at + 1] : '\0';
    switch (kind) {
    case '\\':
        byte = '\\';
        return 2;
    case 'n':
        byte = '\n';
        return 2;
    case 't':
        byte = '\t';
        return 2;
    case 'r':
        byte = '\r';
        return 2;
    default:
        break;
    }
    int high = kind == 'x' && at + 3 < text.size() ? hex_value(text[at + 2]) : -1;
    int low = high >= 0 ? hex_value(text[at + 3]) : -1;
    if (low < 0) {
        return 0;
    }
    byte = static_cast<char>(high * 16 + low);
    return 4;
}

// The name an escaped one stands for; false when an escape is not one of ours.
bool unescaped_name(const std::string &text, std::string &name) {
    name.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        char byte = text[at];
        std::size_t taken = byte == '\\' ? unescaped_byte(text, at, byte) : 1;
        if (taken == 0) {
            return false;
        }
        name += byte;
        at += taken;
    }
    return true;
}

// Takes the next word of line from at, up to a space or the end; false when
// there is none.
bool next_word(const std::string &line, std::size_t &at, std::string &word) {
    std::size_t space = line.find(' ', at);
    std::size_t end = space == std::string::npos ? line.size() : space;
    if (end == at) {
        return false;
    }
    word = line.substr(at, end - at);
    at = space == std::string::npos ? line.size() : space + 1;
    return true;
}

// A decimal number without leading zeros.
bool parse_decimal(const std::string &word, std::uint64_t &value) {
    value = 0;
    for (char digit : word) {
        if (digit < '0' || digit > '9' || value > (UINT64_MAX - 9) / 10) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return !word.empty() && (word[0] != '0' || word.size() == 1);
}

// The 16 hex digits of word from from on.
bool parse_hex(const std::string &word, std::size_t from, std::uint64_t &value) {
    value = 0;
    for (std::size_t at = from; at < from + 16; ++at) {
        int digit = at < word.size() ? hex_value(word[at]) : -1;
        if (digit < 0) {
            return false;
        }
        value = value << 4U | static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool parse_hash(const std::string &word, std::uint64_t &value) {
    return word.size() == 16 && parse_hex(word, 0, value);
}

// "index <size> <hash>" and "data <size>", after their key.
bool parse_base(const std::string &key, const std::string &line, std::size_t at,
                mod_manifest &manifest) {
    std::string size;
    std::string hash;
    if (key == "data") {
        return next_word(line, at, size) && at == line.size() &&
               parse_decimal(size, manifest.data_size);
    }
    return next_word(line, at, size) && next_word(line, at, hash) && at == line.size() &&
           parse_decimal(size, manifest.index_size) && hash.size() == 32 &&
           parse_hex(hash, 0, manifest.index_hash_high) &&
           parse_hex(hash, 16, manifest.index_hash_low);
}

// "replace", "add" or "delete" with its hashes and name, after its key.
bool parse_change(const std::string &key, const std::string &line, std::size_t at,
                  mod_manifest &manifest) {
    manifest_line change{key == "replace" ? mod_change::replace
                         : key == "add"   ? mod_change::add
                                          : mod_change::remove,
                         0, 0, std::string()};
    std::string word;
    if (change.change != mod_change::add &&
        !(next_word(line, at, word) && parse_hash(word, change.original_hash))) {
        return false;
    }
    if (change.change != mod_change::remove &&
        !(next_word(line, at, word) && parse_hash(word, change.file_hash))) {
        return false;
    }
    // A file of the mod has a name; a deleted record may have none: its line
    // then ends in the space before the name.
    bool named = at < line.size() || (change.change == mod_change::remove && line.back() == ' ');
    if (!named || !unescaped_name(line.substr(at), change.name)) {
        return false;
    }
    manifest.lines.push_back(change);
    return true;
}

bool parse_line(const std::string &line, mod_manifest &manifest) {
    std::size_t at = 0;
    std::string key;
    if (!next_word(line, at, key)) {
        return false;
    }
    if (key == "index" || key == "data") {
        return parse_base(key, line, at, manifest);
    }
    if (key == "replace" || key == "add" || key == "delete") {
        return parse_change(key, line, at, manifest);
    }
    return false;
}

// What decoding says at the line "end", number: 0 for a whole manifest,
// or the number of the line that is wrong, the one after it when something
// follows "end".
std::size_t end_line_result(bool last, const bool (&base_given)[2], std::size_t number) {
    if (!last) {
        return number + 1;
    }
    return base_given[0] && base_given[1] ? 0 : number;
}

} // namespace

std::string encode_manifest(const mod_manifest &manifest) {
    std::string text = std::string(FIRST_LINE) + "\n";
    text += "index " + std::to_string(manifest.index_size) + " " +
            hex_of(manifest.index_hash_high) + hex_of(manifest.index_hash_low) + "\n";
    text += "data " + std::to_string(manifest.data_size) + "\n";
    for (const manifest_line &line : manifest.lines) {
        switch (line.change) {
        case mod_change::replace:
            text += "replace " + hex_of(line.original_hash) + " " + hex_of(line.file_hash);
            break;
        case mod_change::add:
            text += "add " + hex_of(line.file_hash);
            break;
        case mod_change::remove:
            text += "delete " + hex_of(line.original_hash);
            break;
        }
        text += " " + escaped_name(line.name) + "\n";
    }
    return text + "end\n";
}

std::size_t decode_manifest(const std::string &text, mod_manifest &manifest) {
    manifest = {};
    std::size_t number = 0;
    std::size_t from = 0;
    bool base_given[2] = {false, false};
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        ++number;
        if (end == std::string::npos) {
            return number; // every line ends in a line feed, the last one too
        }
        // A line may end in CR LF too, as one written on Windows does: a CR
        // of a name is always written escaped.
        std::size_t length = end > from && text[end - 1] == '\r' ? end - 1 - from : end - from;
        std::string line = text.substr(from, length);
        from = end + 1;
        if (number == 1) {
            if (line != FIRST_LINE) {
                return number;
            }
            continue;
        }
        if (line == "end") {
            return end_line_result(from == text.size(), base_given, number);
        }
        bool is_index = line.compare(0, 6, "index ") == 0;
        bool is_data = line.compare(0, 5, "data ") == 0;
        if ((is_index && base_given[0]) || (is_data && base_given[1]) ||
            !parse_line(line, manifest)) {
            return number;
        }
        base_given[0] = base_given[0] || is_index;
        base_given[1] = base_given[1] || is_data;
    }
    return number + 1;
}
