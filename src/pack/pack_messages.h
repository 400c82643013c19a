// How archive_pack reports: every error and warning is one line on standard
// error, "archive_pack: <what>: <reason>", with control bytes escaped. Every
// text of archive_pack but strerror's lives here, the usage text too.
#pragma once

#include <string>

// Written to standard output as it stands, so it carries its own line ends. Its 1048576, like that
// of ALIGN_TAKES, is LARGEST_ALIGNMENT (1 << 20) in pack_options.cpp: change them together.
constexpr const char *USAGE =
    "Usage: archive_pack [-f] [-v] [-o OUT] [--align N] [--first-id N] PATH...\n"
    "       archive_pack [-f] [-v] [-o OUT] --like DIR [--compact] [--align N] [PATH...]\n"
    "Builds soundgc.fat and soundgc.big in OUT (default: the current folder) from\n"
    "files under the current folder.\n"
    "\n"
    "  PATH...         files and folders to store, in a fixed order; with --like,\n"
    "                  files to add after the original's entries\n"
    "  --like DIR      rebuild the archive in DIR from the files archive_unpack\n"
    "                  wrote here: same records, unchanged entries left in place\n"
    "  --compact       with --like: lay the data out anew, without gaps\n"
    "  --align N       start every new entry at a multiple of N (a power of two\n"
    "                  up to 1048576)\n"
    "  --first-id N    the first entry's id when creating (default 0)\n"
    "  -o, --output OUT  the folder that receives the pair\n"
    "  -f, --force     replace a pair that is already in OUT\n"
    "  -v, --verbose   print the listing line of every entry of the new index\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n";
// usage_error writes this directly after report_line's line, so it has its own newline and no
// prefix; report_line adds both to the messages below.
constexpr const char *HINT = "Try 'archive_pack --help' for more information.\n";
constexpr const char *VERSION = "archive_pack 1.0.0\n";

// Usage errors.
constexpr const char *ALIGN_TAKES = "--align takes a power of two from 1 to 1048576";
// parse_number wants a digit first and nothing after the number, so "-1", "+5" and "0x10" all end
// here, as does an empty text.
constexpr const char *FIRST_ID_TAKES = "--first-id takes a number from 0 to 4294967295";
constexpr const char *LIKE_TAKES = "--like takes a folder";
// Given for an empty folder name, and only once the combination of options has passed; an empty
// --like is refused as soon as it is read.
constexpr const char *OUTPUT_TAKES = "-o takes a folder";
constexpr const char *COMPACT_NEEDS_LIKE = "--compact needs --like";
// Rests on the option having been given, not on its value, so "--first-id 0" is refused with
// --like too.
constexpr const char *FIRST_ID_WITH_LIKE =
    "--first-id cannot be used with --like, whose ids continue the original's";
// Only a run that creates an archive needs a PATH; with --like, none means that nothing is added.
constexpr const char *NO_PATH = "no PATH to pack";

constexpr const char *NOT_REGULAR = "not a regular file (the archive holds only regular files)";
constexpr const char *ABSOLUTE_PATH = "absolute path (names are stored relative)";
constexpr const char *LEAVES_FOLDER = "path leads out of the current folder";
constexpr const char *HAS_DOT_DOT = "path has a '..' part (names are stored without them)";
constexpr const char *NAME_TOO_LONG_TO_STORE = "name longer than 255 bytes";
constexpr const char *READ_AS_ANOTHER =
    "name that this system reads as another name or as a device";
constexpr const char *NOT_IN_CODE_PAGE = "name that the system's code page cannot hold";
// hash_file and hash_entry give this when the bytes end before the expected size: no call failed
// then, so errno has no reason to offer.
constexpr const char *CHANGED_WHILE_READ = "file changed size while it was read";
// The largest size a 32-bit field holds is 4294967295, one byte less than 4 GiB.
constexpr const char *TOO_LARGE = "file of 4 GiB or more, which the index cannot hold";
// The limit here is on where an entry starts, not on where it ends.
constexpr const char *PAST_4_GIB = "would start past 4 GiB, which the index cannot hold";
// For an update that a copy cannot save either: a copy keeps the original's gaps, and only a new
// layout drops them.
constexpr const char *PAST_4_GIB_EVEN_COPIED =
    "would start past 4 GiB, which the index cannot hold (--compact lays the data out anew, "
    "without the bytes no record holds)";
// Goes with copy_reason::would_pass_4_gib. A changed entry that fits over its old bytes adds
// nothing at the end, which is how a copy can stay below the limit.
constexpr const char *COPIED_NOT_APPENDED =
    "warning: appended in place it would pass 4 GiB, so it is copied instead, changed entries "
    "over their old bytes where they fit";
// Worded as strerror gives EEXIST, with the way out added.
constexpr const char *ALREADY_THERE = "File exists (-f replaces it)";
// Starting at 4294967295 leaves room for one entry; a second would need 4294967296, which 32 bits
// cannot hold.
constexpr const char *IDS_RUN_OUT = "entry ids would pass 4294967295";
// Left open: what the thing is must be appended, so the space at the end belongs to the text.
constexpr const char *NOT_PACKED = "warning: not packed, it is ";
constexpr const char *NOT_PACKED_TEMPORARY =
    "warning: not packed, it is named as archive_pack names its temporary files (a run that "
    "was killed leaves one behind)";
// Reads on from the name of the file that now holds the old data, so that name has to come before
// it.
constexpr const char *OLD_DATA_KEPT =
    "holds the old soundgc.big, which could not be put back: rename it to soundgc.big";
// Also left open, for the reason the removal failed.
constexpr const char *NOT_REMOVED = "warning: this file of the run could not be removed: ";
constexpr const char *NO_FILE_OF_ITS_OWN =
    "warning: holds no file of its own, so archive_unpack cannot recreate it in an empty folder";

// text with its control bytes shown as \n, \t, \r or \xNN, so that a name can
// neither break a message's line nor fake another one.
std::string shown(const std::string &text);

// "archive_pack: message", on one line of standard error, whatever message holds.
void report_line(const std::string &message);

// "archive_pack: what: reason".
void report(const std::string &what, const std::string &reason);

// "archive_pack: what: strerror(errno)".
void report_errno(const std::string &what);
