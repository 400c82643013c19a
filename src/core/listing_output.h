// Standard output as the tool writes it: the listing and every message go
// through one buffer, in the order they are printed. On a terminal each line
// is written as soon as it ends; elsewhere the buffer is written when full and
// at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>

// Decides whether lines are written one by one (standard output is a terminal).
void output_start();

void output_text(const char *text);
// count bytes, count at most 64 KiB.
void output_bytes(const char *bytes, std::size_t count);
void output_signed(std::int64_t value);
void output_hex8(std::uint32_t value);

// Ends a line: the caller has already put its line feed in the text.
void output_line_done();

// The listing line of one record, both tools' format:
// "<entry_id> <name> \t start: <start, 8 hex digits>\tsize: <size>\n", with
// entry_id and size as signed 32-bit decimals.
void output_listing_line(std::uint32_t entry_id, const char *name, std::uint32_t start,
                         std::uint32_t size);

// Writes whatever is buffered. Returns false if any write of standard output
// failed during the run, so that the exit status can say the listing is incomplete.
bool output_finish();

// The errno of the first write of standard output that failed.
int output_error();
