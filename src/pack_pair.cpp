#include "pack_pair.h"

#include "archive_names.h"
#include "output_file.h"
#include "pack_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int NAME_ATTEMPTS = 100;

// Notes a file of the pair that stands in the folder already; false after
// reporting it when it may not be replaced. Only files (or links, which the
// rename replaces, never their targets) are replaced: a folder or anything
// else at the name stays, and the run fails.
bool note_existing(output_pair &pair, const char *name, bool replace) {
    struct stat status {};
    if (fstatat(pair.folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        report(path_in(pair.folder_name, name), std::strerror(EISDIR));
        return false;
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        report(path_in(pair.folder_name, name), NOT_REGULAR);
        return false;
    }
    if (!replace) {
        report(path_in(pair.folder_name, name), ALREADY_THERE);
        return false;
    }
    // What the walk could meet is the file the name leads to.
    if (fstatat(pair.folder, name, &status, 0) == 0) {
        pair.files.push_back({{status.st_dev, status.st_ino},
                              pair.folder_identity,
                              name,
                              "the output " + path_in(pair.folder_name, name)});
    }
    return true;
}

// Creates ".<name>.<pid>.<n>" in the folder, which nobody else uses.
int create_temporary(output_pair &pair, const char *name, std::string &temporary) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        temporary = "." + std::string(name) + "." + std::to_string(getpid()) + "." +
                    std::to_string(attempt);
        int file = create_new_file(pair.folder, temporary.c_str());
        if (file >= 0) {
            struct stat status {};
            if (fstat(file, &status) == 0) {
                pair.files.push_back(
                    {{status.st_dev, status.st_ino}, pair.folder_identity, "", ""});
            }
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    report_errno(path_in(pair.folder_name, temporary));
    temporary.clear();
    return -1;
}

bool flush_and_close(int &file, const std::string &what) {
    bool flushed = fsync(file) == 0;
    if (!flushed) {
        report_errno(what);
    }
    int closing = file;
    file = -1;
    if (close(closing) != 0 && flushed) {
        report_errno(what);
        return false;
    }
    return flushed;
}

// Renames temporary to name unless something stands there now: a pair may
// have appeared since the run began, written by another program.
bool rename_without_replacing(const output_pair &pair, const std::string &temporary,
                              const char *name) {
    if (renameat2(pair.folder, temporary.c_str(), pair.folder, name, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        report(path_in(pair.folder_name, name), ALREADY_THERE);
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        report_errno(path_in(pair.folder_name, name));
        return false;
    }
    // A file system that cannot refuse to replace: the check once more, under
    // the folder's lock, right before the rename.
    struct stat status {};
    if (fstatat(pair.folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        report(path_in(pair.folder_name, name), ALREADY_THERE);
        return false;
    }
    if (renameat(pair.folder, temporary.c_str(), pair.folder, name) != 0) {
        report_errno(path_in(pair.folder_name, name));
        return false;
    }
    return true;
}

// Whether what a swap took out of the pair's place is a folder, which is never
// replaced; it has then been swapped back.
bool swapped_out_a_folder(const output_pair &pair) {
    struct stat status {};
    if (fstatat(pair.folder, pair.data_temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode)) {
        return false;
    }
    // Best effort: the folder goes back where it stood.
    (void)renameat2(pair.folder, pair.data_temporary.c_str(), pair.folder, DATA_FILE_NAME,
                    RENAME_EXCHANGE);
    report(path_in(pair.folder_name, DATA_FILE_NAME), std::strerror(EISDIR));
    return true;
}

// Puts the new data file in place. Where one stood, the two are swapped, so
// that the old one can be put back if the index cannot follow.
bool place_data(output_pair &pair, bool &swapped) {
    const char *temporary = pair.data_temporary.c_str();
    swapped = renameat2(pair.folder, temporary, pair.folder, DATA_FILE_NAME, RENAME_EXCHANGE) == 0;
    if (swapped) {
        return !swapped_out_a_folder(pair);
    }
    // No file to swap with, or a file system that cannot swap: a plain rename.
    if (renameat(pair.folder, temporary, pair.folder, DATA_FILE_NAME) == 0) {
        pair.data_temporary.clear();
        return true;
    }
    report_errno(path_in(pair.folder_name, DATA_FILE_NAME));
    return false;
}

void take_data_back(output_pair &pair, bool swapped) {
    // Best effort, after a failure that is reported already.
    if (swapped) {
        (void)renameat2(pair.folder, pair.data_temporary.c_str(), pair.folder, DATA_FILE_NAME,
                        RENAME_EXCHANGE);
        return;
    }
    (void)unlinkat(pair.folder, DATA_FILE_NAME, 0);
}

// Puts the new pair where none stood, data file first, and fails without
// replacing anything should a file of a pair have appeared meanwhile.
bool place_new_pair(output_pair &pair) {
    if (!rename_without_replacing(pair, pair.data_temporary, DATA_FILE_NAME)) {
        return false;
    }
    pair.data_temporary.clear();
    if (!rename_without_replacing(pair, pair.index_temporary, INDEX_FILE_NAME)) {
        (void)unlinkat(pair.folder, DATA_FILE_NAME, 0); // ours, just placed; best effort
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

// Puts the new pair over whatever pair stood, the data file first.
bool replace_pair(output_pair &pair) {
    bool swapped = false;
    if (!place_data(pair, swapped)) {
        return false;
    }
    if (renameat(pair.folder, pair.index_temporary.c_str(), pair.folder, INDEX_FILE_NAME) != 0) {
        report_errno(path_in(pair.folder_name, INDEX_FILE_NAME));
        take_data_back(pair, swapped);
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

} // namespace

bool lock_output_folder(const std::string &folder_name, output_pair &pair) {
    pair.folder_name = folder_name;
    pair.folder = open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pair.folder < 0) {
        report_errno(folder_name);
        return false;
    }
    struct stat status {};
    if (fstat(pair.folder, &status) == 0) {
        pair.folder_identity = {status.st_dev, status.st_ino};
    }
    int locked = -1;
    do {
        locked = flock(pair.folder, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // Unchecked otherwise: a file system without locks (some network ones)
    // still has the renames that refuse to replace a pair without -f.
    return true;
}

bool open_output_pair(bool replace, output_pair &pair) {
    pair.replace = replace;
    if (!note_existing(pair, INDEX_FILE_NAME, replace) ||
        !note_existing(pair, DATA_FILE_NAME, replace)) {
        return false;
    }
    pair.data = create_temporary(pair, DATA_FILE_NAME, pair.data_temporary);
    if (pair.data < 0) {
        return false;
    }
    pair.index = create_temporary(pair, INDEX_FILE_NAME, pair.index_temporary);
    return pair.index >= 0;
}

bool commit_output_pair(output_pair &pair) {
    if (!flush_and_close(pair.data, path_in(pair.folder_name, DATA_FILE_NAME)) ||
        !flush_and_close(pair.index, path_in(pair.folder_name, INDEX_FILE_NAME))) {
        return false;
    }
    if (!(pair.replace ? replace_pair(pair) : place_new_pair(pair))) {
        return false;
    }
    if (fsync(pair.folder) != 0) {
        report_errno(pair.folder_name);
        return false;
    }
    return true;
}

void close_output_pair(output_pair &pair) {
    // Closing and removing are best effort: whatever is left is a temporary
    // file, never part of the pair. After a swap the data temporary is the old
    // data file, which is no longer wanted either.
    for (int *file : {&pair.index, &pair.data}) {
        if (*file >= 0) {
            (void)close(*file);
            *file = -1;
        }
    }
    for (std::string *temporary : {&pair.index_temporary, &pair.data_temporary}) {
        if (pair.folder >= 0 && !temporary->empty()) {
            (void)unlinkat(pair.folder, temporary->c_str(), 0);
            temporary->clear();
        }
    }
    if (pair.folder >= 0) {
        (void)close(pair.folder);
        pair.folder = -1;
    }
}
