/*
 * Writes an entry as one JSON object on a line of its own, piece by piece through the listing's
 * output functions. output_json_entry sets the order of the fields. A name that is valid UTF-8
 * goes out as text; another one goes out in a readable form plus its exact bytes in hex. Sound
 * facts are added only when the caller has them.
 */
#include "json_listing.h"

#include "listing_output.h"
#include "utf8_text.h"

#include <cstring>

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// A JSON string's text of bytes that are valid UTF-8: quotes, backslashes
// and control bytes escaped, everything else as it is.
void output_json_text(const char *text) {
    for (const char *at = text; *at != '\0'; ++at) {
        auto code = static_cast<unsigned char>(*at);
        if (code == '"' || code == '\\') {
            const char pair[2] = {'\\', *at};
            output_bytes(pair, 2);
        } else if (code < 0x20 || code == 0x7F) {
            const char escape[6] = {
                '\\', 'u', '0', '0', HEX_DIGITS[code >> 4U], HEX_DIGITS[code & 0xFU]};
            output_bytes(escape, 6);
        } else {
            output_bytes(at, 1);
        }
    }
}

// Starts with a comma, so another field must already stand before it in the object.
void output_field(const char *name, std::uint32_t value) {
    output_text(",\"");
    output_text(name);
    output_text("\":");
    output_signed(std::int64_t{value});
}

// A name that is not valid UTF-8: its valid sequences as they are, every
// other byte as \xNN, then all its bytes in hex.
void output_other_name(const char *name) {
    // Each name byte takes four characters at most, so this holds any name of up to
    // MAX_NAME_LENGTH bytes with its zero.
    char shown[4 * (MAX_NAME_LENGTH + 1)];
    std::size_t written = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name);
    for (std::size_t at = 0; bytes[at] != 0;) {
        std::size_t length = utf8_sequence_length(bytes + at);
        if (length > 0) {
            std::memcpy(shown + written, name + at, length);
            written += length;
            at += length;
            continue;
        }
        const char escape[4] = {'\\', 'x', HEX_DIGITS[bytes[at] >> 4U],
                                HEX_DIGITS[bytes[at] & 0xFU]};
        std::memcpy(shown + written, escape, 4);
        written += 4;
        ++at;
    }
    shown[written] = '\0';
    // The backslash of each \xNN is doubled here, so a JSON reader gets back the four characters
    // \xff for the byte 0xFF. A name that really contains those characters looks the same, and
    // name_hex tells the two apart.
    output_json_text(shown);
    // Closes the name's string and opens that of name_hex, which output_name then closes with its
    // final quote.
    output_text("\",\"name_hex\":\"");
    for (const unsigned char *at = bytes; *at != 0; ++at) {
        const char digits[2] = {HEX_DIGITS[*at >> 4U], HEX_DIGITS[*at & 0xFU]};
        output_bytes(digits, 2);
    }
}

void output_name(const char *name) {
    output_text("\"name\":\"");
    if (is_utf8(name)) {
        output_json_text(name);
    } else {
        output_other_name(name);
    }
    output_text("\"");
}

void output_facts(const sound_facts &facts) {
    // A negative duration leaves the field out, while zero is written.
    if (facts.duration >= 0) {
        char text[DURATION_TEXT_ROOM];
        output_text(",\"duration\":");
        output_bytes(text, duration_text(facts.duration, text));
    }
    output_field("rate", facts.rate);
    output_field("channels", facts.channels);
}

} // namespace

void output_json_entry(const index_record &record, const char *name, const char *type,
                       const sound_facts *facts) {
    output_text("{\"id\":");
    output_signed(std::int64_t{record.entry_id});
    output_text(",");
    output_name(name);
    output_field("start", record.start);
    output_field("size", record.size);
    output_field("reserved", record.reserved);
    output_text(",\"type\":\"");
    // Written without escaping, so type must hold no quote, backslash or control byte.
    output_text(type);
    output_text("\"");
    if (facts != nullptr) {
        output_facts(*facts);
    }
    output_text("}\n");
    output_line_done();
}
