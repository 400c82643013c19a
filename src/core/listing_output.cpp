/*
 * Gathers text, decimals and hex words in one static buffer, which goes to standard output when
 * the next piece would not fit, at the end of each line on a terminal, and in output_finish.
 * output_start has to run before the first line, or lines on a terminal wait in the buffer like
 * any others. A failed write does not stop the output: it is noted, and output_finish and
 * output_error report it afterwards.
 */
#include "listing_output.h"

#include "platform/platform.h"
#include "report.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = std::size_t{64} * 1024;

char buffer[OUTPUT_BUFFER_SIZE];
std::size_t buffered = 0;
bool write_each_line = false;
bool write_failed = false;
int first_error = 0;

void write_buffer() {
    if (write_each_line) {
        make_way_for_a_line(); // a progress line on the same terminal
    }
    // Only the first failure sets first_error, so a later one cannot replace its errno. The buffer
    // is emptied either way, so bytes that failed are not tried again.
    if (!write_standard_output(buffer, buffered) && !write_failed) {
        write_failed = true;
        first_error = errno;
    }
    buffered = 0;
}

} // namespace

void output_bytes(const char *bytes, std::size_t count) {
    // Every piece is far smaller than the buffer (a name, escaped at most),
    // so it always fits once the buffer has been emptied.
    if (buffered + count > sizeof buffer) {
        write_buffer();
    }
    std::memcpy(buffer + buffered, bytes, count);
    buffered += count;
}

void output_start() {
    write_each_line = standard_output_is_terminal();
}

void output_text(const char *text) {
    output_bytes(text, std::strlen(text));
}

void output_signed(std::int64_t value) {
    char digits[24];
    char *first = digits + sizeof digits;
    // Negated as unsigned, because negating the lowest int64_t as a signed value would overflow;
    // here it gives 2^63.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The digits come last one first, so they are laid down backwards from the end; testing after
    // the step makes 0 print as "0".
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--first = '-';
    }
    output_bytes(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void output_hex8(std::uint32_t value) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    char digits[8];
    for (int position = 7; position >= 0; --position) {
        digits[position] = HEX_DIGITS[value & 0xFU];
        value >>= 4U;
    }
    output_bytes(digits, sizeof digits);
}

void output_line_done() {
    if (write_each_line) {
        write_buffer();
    }
}

bool output_finish() {
    write_buffer();
    return !write_failed;
}

int output_error() {
    return first_error;
}

namespace {

std::int64_t as_signed(std::uint32_t word) {
    // Words from 0x80000000 up are negative: 0xFFFFFFFF is 4294967295 - 4294967296 = -1.
    return word < 0x80000000U ? std::int64_t{word} : std::int64_t{word} - 0x100000000LL;
}

} // namespace

void output_listing_line(std::uint32_t entry_id, const char *name, std::uint32_t start,
                         std::uint32_t size) {
    output_signed(as_signed(entry_id));
    output_text(" ");
    output_text(name);
    output_text(" \t start: ");
    output_hex8(start);
    output_text("\tsize: ");
    output_signed(as_signed(size));
    output_text("\n");
    output_line_done();
}
