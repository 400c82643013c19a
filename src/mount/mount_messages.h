// The fixed texts of archive_mount, in one place.
#pragma once

// Holds the wording as constants, which the option parsing, the checks before a mount and the
// serving code pick from and hand to the functions that print. Some texts are whole lines; others
// are pieces joined around a path or a reason at run time, so their leading and trailing spaces,
// commas and colons belong to the message. The usage, hint and version texts end in their own
// newline because they are written out as they stand; the others carry none.
constexpr const char *MOUNT_USAGE =
    "Usage: archive_mount [-a PATH] [-w] [-f] MOUNTPOINT\n"
    "       archive_mount -u MOUNTPOINT\n"
    "Shows the pair soundgc.fat and soundgc.big as a folder at MOUNTPOINT: each entry\n"
    "that archive_unpack would write is a read-only file there, under its name.\n"
    "\n"
    "  -a, --archive PATH  the pair: a folder that holds it, or either file of it\n"
    "                      (by default the current folder)\n"
    "  -f, --foreground    stay in the foreground until unmounted (Ctrl-C unmounts)\n"
    "  -w, --write         take edits, and write them into the pair when unmounted\n"
    "  -u, --unmount       unmount MOUNTPOINT, wait until its edits are in the pair\n"
    "                      (or kept), and say which\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Without -f it returns once the folder is ready and serves it in the background.\n"
    "archive_mount -u MOUNTPOINT unmounts it. Names that are unsafe, or that name the\n"
    "pair itself, are not shown; each is named on standard error when mounting.\n"
    "With -w the edits are written into the pair when it is unmounted, as\n"
    "archive_pack -f --like . would write the edited tree; until then they are kept\n"
    "in a hidden folder beside the pair.\n";
constexpr const char *MOUNT_HINT = "Try 'archive_mount --help' for more information.\n";
constexpr const char *MOUNT_VERSION = "archive_mount 1.0.0\n";

// Also the answer to two mountpoints or an empty one, not just to a missing one.
constexpr const char *ONE_MOUNTPOINT = "give one MOUNTPOINT";
// Follows the reason a record is left out, hence the leading comma.
constexpr const char *NOT_SHOWN = ", not shown";
constexpr const char *MOUNT_NOT_A_PAIR =
    "not an archive (soundgc.fat or soundgc.big, or a folder that holds them)";
constexpr const char *MOUNT_FAILED = "could not be mounted";
// Also told when the pair's path merely passes through the mountpoint, by a link for instance.
constexpr const char *MOUNT_OVER_PAIR =
    "is the pair's folder or a folder that holds it: mounted there, it would hide the pair it "
    "shows; give another MOUNTPOINT";
// Comes after the line that names the damage, and only with -w: a read-only mount goes on.
constexpr const char *DAMAGED_NOT_WRITABLE =
    "not mounted with -w: archive_pack would not update a damaged index (without -w the "
    "entries before the damage are shown)";
constexpr const char *PAIR_CHANGED =
    "the pair changed since it was mounted: the edits are not written into it";
constexpr const char *STILL_BEING_WRITTEN =
    "still open for writing when the mount ended, so it may be cut: the edits are not written "
    "into the pair";
constexpr const char *EDITS_KEPT = "the edits are kept in ";
constexpr const char *EDITS_APPLY_WITH = " (a mod): apply them with ";
constexpr const char *APPLY_WITH = "archive_pack -f --like ";
constexpr const char *APPLY_FAILED = "archive_pack did not apply them (its lines say why)";

// archive_mount -u.
constexpr const char *NOT_OUR_MOUNT = "not a folder that archive_mount serves";
// Closes a parenthesis that the text before it must open.
constexpr const char *UNMOUNT_WAITS_FOR = ") to write the edits into the pair";
constexpr const char *UNMOUNT_UNSAID =
    " ended before it said whether the edits went in (was it killed?): the next archive_mount "
    "of the pair names what it left";
constexpr const char *EDITS_IN = "the edits are in: ";
constexpr const char *NO_EDIT = "no edit";
constexpr const char *EDITS_NOT_IN = "the edits could not go in: ";
constexpr const char *EDITS_KEPT_AS_MOD = "; they are kept as a mod: ";
constexpr const char *UNMOUNT_ALONE = "-u takes a MOUNTPOINT and no other option";
// Stands between the hidden folder's path and the command that applies it, so it starts with a
// colon and ends with a space.
constexpr const char *LEFT_BY_A_MOUNT =
    ": the edits of a mount that ended before they went in (a mod): apply them with ";
