// What keeps an entry from being unpacked, or unpacked safely, on Linux or on
// Windows, as archive_unpack -t checks and the page shows it: from its name
// and its range alone. (What records do to each other, such as two of one
// name, is the test's own business.)
#pragma once

#include "index_record.h"
#include "safe_name.h"

#include <cstdint>

constexpr unsigned NAME_EMPTY = 1U;             // no file name: empty, or ending in "/" or "."
constexpr unsigned NAME_UNSAFE = 2U;            // refused everywhere: it leaves the folder
constexpr unsigned NAME_UNSAFE_ON_WINDOWS = 4U; // refused on Windows only
constexpr unsigned NAME_IS_ARCHIVE = 8U;        // soundgc.fat or soundgc.big, in any case

unsigned name_problems(const char *name);

// How many bytes of a record's range lie past the end of a data file of
// data_size bytes.
std::uint64_t bytes_past_the_end(const index_record &record, std::uint64_t data_size);

// name as Windows reads it, for comparing names: '\' as '/', ASCII letters in
// lower case, without empty or "." components; into out, which has room for
// MAX_NAME_LENGTH + 1 bytes. Returns its length.
std::size_t windows_name_form(const char *name, char *out);

// Whether name leads to a file of the pair itself where it stands in the
// pair's folder on a system of those rules: as stored on POSIX, in any case
// on Windows. Neither tool ever writes or stores such a file.
bool names_the_pair_under(const char *name, const name_rules &rules);

// Whether a file named after name's last component (after its last '/' or
// '\\') is a file of the pair where a browser saves a download: in any case,
// and without the dots and spaces that Windows drops from a name's end and
// browsers from its start ("SOUNDGC.BIG", "soundgc.fat.", ".soundgc.big").
// No extraction writes such a file.
bool last_part_names_the_pair(const char *name);

// Whether archive_unpack writes a file for a record of that name on a system
// of those rules, in the pair's folder, where archive_pack --like reads it
// back: a name it writes there, and no file of the pair.
bool has_a_file_under(const char *name, const name_rules &rules);
