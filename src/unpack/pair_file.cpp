/*
 * Opens one pair file, checks that it is regular, and turns each failure into one reported line
 * and NO_FILE.
 */
#include "pair_file.h"

#include "core/report.h"
#include "unpack_messages.h"

#include <cerrno>
#include <cstdio>

platform_file open_pair_file(const char *path, bool given, file_info &info) {
    platform_file file = open_for_reading_now(path);
    const char *why = file == NO_FILE ? error_text(errno) : nullptr;
    if (file != NO_FILE && (!describe_file(file, info) || info.kind != file_kind::regular)) {
        // A kind of regular here means describe_file itself failed, so errno gives the reason; the
        // text is fetched before close_file can change errno.
        why = info.kind == file_kind::folder    ? error_text(EISDIR)
              : info.kind == file_kind::regular ? error_text(errno)
                                                : PAIR_NOT_REGULAR;
        close_file(file); // open for reading only: nothing to lose
        file = NO_FILE;
    }
    if (file == NO_FILE) {
        char reason[256];
        (void)std::snprintf(reason, sizeof reason, "%s%s", why, given ? "" : RUN_IN_ITS_FOLDER);
        report(path, reason);
    }
    return file;
}
