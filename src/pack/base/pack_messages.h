// What archive_pack says: every error and warning is one line on standard
// error, "archive_pack: <what>: <reason>", made by core/report.h. Every text
// of archive_pack but strerror's lives here, the usage text too.
#pragma once

// Gives the program's texts as constants, some whole and some in pieces. A piece that begins or
// ends with a space, colon or parenthesis is joined to a name, a count or another reason, so those
// edges are part of the text and must survive an edit. Texts that are warnings carry the word
// themselves. USAGE stops after the line "Examples:", so one of the two example blocks has to be
// printed right after it.
constexpr const char *USAGE =
    "Usage: archive_pack [OPTION]... PATH...\n"
    "       archive_pack [OPTION]... --like DIR [PATH...]\n"
    "       archive_pack [OPTION]... --like DIR --from MOD...\n"
    "       archive_pack [OPTION]... --diff DIR -o MOD [PATH...]\n"
    "Builds soundgc.fat and soundgc.big in OUT (default: the current folder) from\n"
    "files under the current folder: anew from PATHs, or like the pair in DIR;\n"
    "or like the pair in DIR with a mod's files; or makes a mod of what changed.\n"
    "\n"
    "  PATH...             files and folders to store, in a fixed order; with --like,\n"
    "                      files to add after the original's entries\n"
    "  --like DIR          rebuild the archive in DIR from the files archive_unpack\n"
    "                      wrote here: same records, unchanged entries left in place\n"
    "  --delete PATTERN    with --like or --diff: leave out the records PATTERN picks\n"
    "  --exclude PATTERN   store no walked file or folder that PATTERN picks\n"
    "  --compact           with --like: lay the data out anew, without gaps\n"
    "  --from MOD          with --like: take the files from the mod folder MOD, not\n"
    "                      from here (repeatable: a later MOD wins)\n"
    "  --ignore-base       with --from: apply a mod made for another archive\n"
    "  --diff DIR          make in MOD (-o) a mod of the files changed here against\n"
    "                      DIR, the PATHs added and the records --delete picks\n"
    "  --align N           start every new entry at a multiple of N (a power of two\n"
    "                      up to 1048576)\n"
    "  --first-id N        the first entry's id when creating (default 0)\n"
    "  -o, --output OUT    the folder that receives the pair (it must exist), or\n"
    "                      with --diff the mod (new, or empty)\n"
    "  -C, --directory DIR work in DIR: PATHs and names are read from there\n"
    "  -f, --force         replace a pair that is already in OUT\n"
    "  -n, --dry-run       say what would change, write nothing\n"
    "  -v, --verbose       print the listing line of every entry of the new index,\n"
    "                      and name each folder that holds only folders\n"
    "      --progress      show progress on standard error from the start\n"
    "      --no-progress   never show progress\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "A PATTERN takes * and ? within a folder's name, [...] sets, and ** across\n"
    "folders, as archive_unpack's do; one that names a folder picks what it holds.\n"
    "\n"
    "Examples:\n";
// The examples, as a shell on each system takes them.
constexpr const char *USAGE_EXAMPLES =
    "  archive_pack -f --like .\n"
    "      pack back, in place, what archive_unpack wrote here, as you edited it\n"
    "  archive_pack -f --like . sfx/new.wav\n"
    "      the same, with a new file added after the original's entries\n"
    "  archive_pack -f --like . --delete sfx/old.wav\n"
    "      the same, with an entry dropped from the archive\n"
    "  archive_pack --diff /backup/sound -o mymod\n"
    "      a mod of what you changed here against the original pair (a backup of\n"
    "      it), to share without the archive\n"
    "  archive_pack -f --like /games/title/sound --from mymod -o /games/title/sound\n"
    "      the mod applied in place, checked against the archive it was made for\n";
// Each printed backslash is written twice. The last command is split over two literals with no
// newline between them, so it prints as one line. The --delete example keeps its forward slash
// because it is a PATTERN for record names, not a PATH.
constexpr const char *USAGE_EXAMPLES_WINDOWS =
    "  archive_pack -f --like .\n"
    "      pack back, in place, what archive_unpack wrote here, as you edited it\n"
    "  archive_pack -f --like . sfx\\new.wav\n"
    "      the same, with a new file added after the original's entries\n"
    "  archive_pack -f --like . --delete sfx/old.wav\n"
    "      the same, with an entry dropped from the archive\n"
    "  archive_pack --diff C:\\Backup -o mymod\n"
    "      a mod of what you changed here against the original pair (a backup of\n"
    "      it), to share without the archive\n"
    "  archive_pack -f --like \"C:\\Games\\Title\\sound\" --from mymod -o "
    "\"C:\\Games\\Title\\sound\"\n"
    "      the mod applied in place, checked against the archive it was made for\n";
// Carries its own newline, as VERSION does, unlike the reasons below, which become part of a line
// made elsewhere.
constexpr const char *HINT = "Try 'archive_pack --help' for more information.\n";
constexpr const char *VERSION = "archive_pack 1.0.0\n";

// Usage errors.
constexpr const char *ALIGN_TAKES = "--align takes a power of two from 1 to 1048576";
// The bound is the largest unsigned 32-bit number, the same one IDS_RUN_OUT names. A first id
// within it can still be too high for the number of entries that follow.
constexpr const char *FIRST_ID_TAKES = "--first-id takes a number from 0 to 4294967295";
constexpr const char *LIKE_TAKES = "--like takes a folder";
constexpr const char *OUTPUT_TAKES = "-o takes a folder";
constexpr const char *COMPACT_NEEDS_LIKE = "--compact needs --like";
constexpr const char *FIRST_ID_WITH_LIKE =
    "--first-id cannot be used with --like, whose ids continue the original's";
constexpr const char *NO_PATH = "no PATH to pack";
constexpr const char *DELETE_NEEDS_LIKE = "--delete needs --like";
constexpr const char *DIRECTORY_TAKES = "-C takes a folder";
// An empty --delete, as a message names it.
constexpr const char *EMPTY_DELETE = "--delete ''";
constexpr const char *EXCLUDE_TAKES = "--exclude takes a pattern";
constexpr const char *FROM_TAKES = "--from takes a folder";
constexpr const char *DIFF_TAKES = "--diff takes a folder";
constexpr const char *FROM_NEEDS_LIKE = "--from needs --like";
// Agrees with the usage form for --from, which lists no PATH; a change to one of the two texts
// needs the same change in the other.
constexpr const char *FROM_WITHOUT_PATHS =
    "--from adds the files of its folder that the archive does not hold: give no PATH";
constexpr const char *IGNORE_BASE_NEEDS_FROM = "--ignore-base needs --from";
constexpr const char *DIFF_NEEDS_OUTPUT = "--diff needs -o MOD, the folder to make the mod in";
// Ends in a space for the name of the other option, so one constant serves each such conflict.
constexpr const char *DIFF_WITH = "--diff cannot be used with ";
constexpr const char *ALL_NEEDS_LIKE = "-A needs --like or --diff";
constexpr const char *ALL_WITHOUT_FROM =
    "-A packs the files here, --from a mod's: give one of them";

// What a run says to do.
constexpr const char *NOTHING_TO_PACK = "nothing to pack";
constexpr const char *NOT_IN_ARCHIVE = "not in the archive, so nothing is deleted";
// A suffix in parentheses, to follow a reason and not to stand as one. It offers two remedies of
// different reach: --delete drops the named record, -A goes by the whole tree.
constexpr const char *TO_DELETE_IT =
    " (to drop it from the archive, give --delete NAME, or -A to pack the tree as it stands)";
// A record whose name is a folder here, or runs through a file: -A would not
// drop it, since something stands there.
constexpr const char *TO_DELETE_IT_ONLY = " (to drop it from the archive, give --delete NAME)";
// Every record whose file is gone, named on one line.
constexpr const char *NAMES_BETWEEN = ", ";
// With 40 records gone, the two pieces around the number read " (40 records in all)". The second
// has only the plural, so it does not suit a count of 1.
constexpr const char *GONE_IN_ALL_BEFORE = " (";
constexpr const char *GONE_IN_ALL_AFTER = " records in all)";
constexpr const char *TO_DELETE_THEM =
    " (to drop them from the archive, give --delete NAME for each, or -A to pack the tree as "
    "it stands)";
// A pair written elsewhere than the original's folder, said as the run's last line.
constexpr const char *WROTE_PAIR_IN = "wrote a new pair in ";
// The dry run's form of WROTE_PAIR_IN: with -n nothing is written, so the line must not claim it
// was.
constexpr const char *WOULD_WRITE_PAIR_IN = "would write a new pair in ";
// With the original in a, these three pieces read " ; a is unchanged (-o a updates it)". The
// parenthesis opened in IS_UNCHANGED is closed only by UPDATES_IT, so they belong together.
constexpr const char *ORIGINAL_UNCHANGED = " ; ";
constexpr const char *IS_UNCHANGED = " is unchanged (-o ";
constexpr const char *UPDATES_IT = " updates it)";
// The original's index missing where --like or --diff looks for it.
constexpr const char *RUN_IN_ITS_FOLDER = " (run it in the archive's folder, or give --like DIR)";
constexpr const char *GIVE_ITS_FOLDER = " (give --like or --diff the archive's folder)";
constexpr const char *READ_FROM_HERE =
    " (files are read from the current folder: run it in the unpacked folder, or give -C DIR)";
constexpr const char *OUTPUT_MUST_EXIST = " (the output folder must exist)";
constexpr const char *NOT_IN_THE_ARCHIVE_HERE = "warning: not in the archive, and not added: ";
// Follows a count: this one for 1, FILES for other numbers.
constexpr const char *ONE_FILE = " file";
constexpr const char *FILES = " files";
// Ends a list of names that is cut short, which keeps a message to its one line.
constexpr const char *MORE_FILES = ", ...";
// Makes an empty name visible; printed as it is, it would leave nothing between two colons.
constexpr const char *EMPTY_PATH = "''"; // a PATH given as ""
constexpr const char *ADD_THEM_AS_PATHS = " (give them as PATHs to add them)";
// The number of bytes goes between the two pieces. A record at 900 of size 200, in data of 1000
// bytes, runs 100 bytes past the end, so the line says 100.
constexpr const char *READS_AS_ZEROS_BEFORE =
    "warning: its range runs past the end of the original data: ";
constexpr const char *READS_AS_ZEROS_AFTER = " of its bytes now read as zeros";

// Mods: applying one, and making one.
constexpr const char *ADDED_FROM_MOD = "not in the archive, so it is added after its entries";
// After --from a --from b, where both hold a file, b stands before this text and a after it, as a
// later MOD wins.
constexpr const char *MOD_WINS_OVER = " wins over ";
constexpr const char *LATER_MOD_WINS = " (the later --from decides)";
// Starts with a colon because it follows a reason that has already said what is wrong with the
// mod.
constexpr const char *MOD_GET_IT_AGAIN = ": the mod is damaged or was changed (get it again)";
constexpr const char *MOD_FILE_DIFFERS = "does not hold the bytes that the mod's manifest gives";
constexpr const char *MOD_FILE_UNLISTED = "not in the mod's manifest";
// Starts with a comma, to follow the reason why a listed file could not be had.
constexpr const char *MOD_FILE_LISTED = ", but the mod's manifest lists it";
// Differs from MOD_FILE_DIFFERS in time: there a file does not match its manifest, here it changed
// while it was being read for storing.
constexpr const char *MOD_FILE_CHANGED =
    "changed while it was read: the bytes stored are not those the mod's manifest gives, so "
    "nothing is written";
constexpr const char *MOD_IS_A_FILE =
    "a file, not a mod's folder (unzip it first, then give --from the folder)";
// The folder found is named twice: "no soundgc.mod here, but x/m holds one (did you mean --from
// x/m?)".
constexpr const char *MANIFEST_BELOW = "no soundgc.mod here, but ";
constexpr const char *MANIFEST_BELOW_HOLDS = " holds one (did you mean --from ";
constexpr const char *MANIFEST_BELOW_END = "?)";
constexpr const char *MOD_APPLIED_ALREADY =
    "the mod is applied already: this archive holds its bytes, so nothing is written for it";
constexpr const char *EXCLUDE_NOT_FOR_MODS =
    "warning: --exclude does not apply to a mod with a manifest, whose files are taken as it "
    "lists them";
// Concerns a mod being made; MOD_EMPTY below concerns a mod folder with nothing in it to apply.
constexpr const char *MOD_HOLDS_NOTHING =
    "warning: the mod holds no change, as the files here are what this pair holds (make a mod "
    "against the original pair, such as a backup of it)";
constexpr const char *MOD_EMPTY =
    "warning: the mod holds no file and no manifest, so it changes nothing (a --diff stopped "
    "before its manifest leaves its folder empty: make the mod again)";
constexpr const char *MANIFEST_LINE = "line ";
constexpr const char *MANIFEST_BAD_LINE = ": not a line of a mod's manifest";
// The closing line is what tells a whole manifest from a cut one: cut at a line break, it would
// otherwise read as a shorter but valid list.
constexpr const char *MANIFEST_CUT = "cut short: a mod's manifest ends with the line \"end\"";
constexpr const char *MANIFEST_NAMED_TWICE = ": names a file the manifest names already";
// The five BASE_ texts go by what the mod does to an entry. One it replaces or deletes can differ
// or be missing; one it adds can only be in the way by being present.
constexpr const char *BASE_ENTRY_DIFFERS = "this archive's entry is not the one the mod replaces";
constexpr const char *BASE_ENTRY_MISSING =
    "the mod replaces an entry that this archive does not have";
constexpr const char *BASE_ENTRY_PRESENT = "the mod adds an entry that this archive has already";
constexpr const char *BASE_DELETE_DIFFERS = "this archive's entry is not the one the mod deletes";
constexpr const char *BASE_DELETE_MISSING =
    "the mod deletes an entry that this archive does not have";
// Follows a reason, hence the colon; MOD_MADE_FOR_ANOTHER says the same after the mod's name,
// hence its leading space.
constexpr const char *OTHER_VERSION =
    ": the mod was made for another version of the archive (--ignore-base applies it anyway)";
constexpr const char *MOD_MADE_FOR_ANOTHER =
    " was made for another version of the archive (--ignore-base applies it anyway)";
// For mod b made on top of mod a, the four pieces read "b was made for the archive that a makes
// (apply a, then b in a run of its own)". Each mod is named twice, and the order of the names
// matters.
constexpr const char *MOD_MADE_ON = " was made for the archive that ";
constexpr const char *MOD_MADE_ON_MAKES = " makes (apply ";
constexpr const char *MOD_MADE_ON_THEN = ", then ";
constexpr const char *MOD_MADE_ON_END = " in a run of its own)";
constexpr const char *BASE_IGNORED =
    "warning: not checked against the archive it was made for (--ignore-base)";
constexpr const char *MOD_FOLDER_NOT_EMPTY =
    "not empty (a mod is made in a new folder or an empty one)";
// The manifest is soundgc.mod, as MANIFEST_BELOW has it; an entry of that name would need the same
// place in the mod folder.
constexpr const char *MANIFEST_NAME_TAKEN =
    "has the name of the mod's manifest, which a mod cannot hold as an entry";
constexpr const char *HOW_INTO_MOD = "into the mod folder";

// A dry run's lines, each followed by a name, and its last line: how many
// changed, added and deleted, the bytes that would be written, and how.
constexpr const char *DRY_RUN_SUMMARY =
    "%llu changed, %llu added, %llu deleted: %llu bytes would be written, %s\n";
// These three end in a space, as the entry's name comes straight after.
constexpr const char *WOULD_CHANGE = "changed ";
constexpr const char *WOULD_ADD = "added ";
constexpr const char *WOULD_DELETE = "deleted ";
// One of the HOW_ texts fills the %s of DRY_RUN_SUMMARY, as in "2 changed, 1 added, 0 deleted:
// 4096 bytes would be written, in place". The four numbers before it must be passed as unsigned
// long long, which std::uint64_t is not on every system.
constexpr const char *HOW_IN_PLACE = "in place";
constexpr const char *HOW_BY_COPY = "into a copy of the data file";
// The words "at the most" make the number of bytes an upper bound, here and in HOW_NEW.
constexpr const char *HOW_COMPACTED = "into a new data file, at the most";
constexpr const char *HOW_NEW = "into a new pair, at the most";

// Said of symbolic links too: report_unreached and open_walked_file give this reason for a link
// they meet, since it is not followed.
constexpr const char *NOT_REGULAR = "not a regular file (the archive holds only regular files)";
constexpr const char *ABSOLUTE_PATH = "absolute path (names are stored relative)";
// A path such as ../a gets out of the folder, while a/../b stays inside and is a case for
// HAS_DOT_DOT.
constexpr const char *LEAVES_FOLDER = "path leads out of the current folder";
constexpr const char *HAS_DOT_DOT = "path has a '..' part (names are stored without them)";
// Bytes are counted, not letters: 128 letters of two bytes each in UTF-8 make 256 and are too
// long.
constexpr const char *NAME_TOO_LONG_TO_STORE = "name longer than 255 bytes";
// On Windows, for example, NUL is a device and a name with a dot at its end is read without the
// dot.
constexpr const char *READ_AS_ANOTHER =
    "name that this system reads as another name or as a device";
constexpr const char *NOT_IN_CODE_PAGE = "name that the system's code page cannot hold";
// hash_of_source says it only when the file ended too soon, is_file_looked_at when the size
// differs either way.
constexpr const char *CHANGED_WHILE_READ = "file changed size while it was read";
constexpr const char *REPLACED_WHILE_READ =
    "file replaced by another while it was read (the one read is not the one looked at)";
constexpr const char *TOO_LARGE = "file of 4 GiB or more, which the index cannot hold";
// Here the start counts, not the size. Of three files of 3 GiB each, laid end to end, the second
// starts at 3 GiB and passes, and the third would start at 6 GiB.
constexpr const char *PAST_4_GIB = "would start past 4 GiB, which the index cannot hold";
// For a case that --compact may cure, because bytes that no record holds still push later entries
// towards the limit.
constexpr const char *PAST_4_GIB_EVEN_COPIED =
    "would start past 4 GiB, which the index cannot hold (--compact lays the data out anew, "
    "without the bytes no record holds)";
// Appending leaves the old bytes of changed entries in place: 3.9 GiB of data with 0.2 GiB changed
// would grow to 4.1 GiB, whereas a copy can reuse those places.
constexpr const char *COPIED_NOT_APPENDED =
    "warning: appended in place it would pass 4 GiB, so it is copied instead, changed entries "
    "over their old bytes where they fit";
constexpr const char *ALREADY_THERE = "File exists (-f replaces it)";
constexpr const char *IDS_RUN_OUT = "entry ids would pass 4294967295";
// is_never_packed adds what the file is. With PAIR_HERE the line can read "warning: not packed, it
// is the pair's own soundgc.fat".
constexpr const char *NOT_PACKED = "warning: not packed, it is ";
constexpr const char *PAIR_HERE = "the pair's own ";
// This and the next text rest on the file's name alone, so a user's own file named in that manner
// gets the same warning.
constexpr const char *NOT_PACKED_TEMPORARY =
    "warning: not packed, it is named as archive_pack names its temporary files (a run that "
    "was killed leaves one behind)";
constexpr const char *NOT_PACKED_MOUNT_FOLDER =
    "warning: not packed, it is named as archive_mount names the folder of its edits (a mount "
    "that was killed leaves one behind, which archive_pack --from applies)";
constexpr const char *OLD_DATA_KEPT =
    "holds the old soundgc.big, which could not be put back: rename it to soundgc.big";
// Ends with a colon and a space, as the reason the removal failed comes after it.
constexpr const char *NOT_REMOVED = "warning: this file of the run could not be removed: ";
// With only a/b/c.wav in it, a holds nothing but a folder and is such a case, while b holds a file
// and is not.
constexpr const char *NO_FILE_OF_ITS_OWN =
    "warning: holds no file of its own, so archive_unpack cannot recreate it in an empty folder";
// In place of a NO_FILE_OF_ITS_OWN line for each folder, unless -v:
// "warning: <n> folders hold no file of their own, the first <folder>: ...".
constexpr const char *BARE_FOLDERS_BEFORE = "warning: ";
// The count stands before this piece and the first folder's name after it. The wording is plural,
// so a single folder takes ONE_BARE_FOLDER, which has its number built in.
constexpr const char *BARE_FOLDERS_FIRST = " folders hold no file of their own, the first ";
constexpr const char *BARE_FOLDERS_AFTER =
    ": archive_unpack without arguments cannot recreate them in an empty folder, as it makes "
    "one level; any option (-q, -C DIR) makes every level; -v names each";
// A record's file of another sound format than its entry:
// "<file>: warning: the entry is wav, 22050 Hz, 1 channel; this file is ...",
// then "warning: <n> files differ ...".
constexpr const char *FORMAT_OF_ENTRY = "warning: the entry is ";
constexpr const char *FORMAT_OF_FILE = "; this file is ";
constexpr const char *FORMATS_DIFFER_BEFORE = "warning: ";
// The number 1 goes before it, as a count does before FORMATS_DIFFER; only the grammar differs, so
// both should change together.
constexpr const char *ONE_FORMAT_DIFFERS =
    " file differs from its entry in sound type, rate or channels";
constexpr const char *FORMATS_DIFFER =
    " files differ from their entries in sound type, rate or channels";
constexpr const char *ONE_BARE_FOLDER = "warning: 1 folder holds no file of its own, ";
constexpr const char *ONE_BARE_FOLDER_AFTER =
    ": archive_unpack without arguments cannot recreate it in an empty folder, as it makes one "
    "level; any option (-q, -C DIR) makes every level";
