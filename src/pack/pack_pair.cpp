#include "pack_pair.h"

#include "core/archive_names.h"
#include "pack_messages.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int NAME_ATTEMPTS = 100;

// Notes a file of the pair that stands in the folder already; false after
// reporting it when it may not be replaced. Only files (or links, which the
// rename replaces, never their targets) are replaced: a folder or anything
// else at the name stays, and the run fails.
bool note_existing(output_pair &pair, const char *name, bool replace) {
    file_info info{};
    if (!look_up_in(pair.folder, name, false, info)) {
        return true;
    }
    if (info.kind == file_kind::folder) {
        report(path_in(pair.folder_name, name), error_text(EISDIR));
        return false;
    }
    if (info.kind != file_kind::regular && info.kind != file_kind::link) {
        report(path_in(pair.folder_name, name), NOT_REGULAR);
        return false;
    }
    if (!replace) {
        report(path_in(pair.folder_name, name), ALREADY_THERE);
        return false;
    }
    // What the walk could meet is the file the name leads to.
    if (look_up_in(pair.folder, name, true, info)) {
        pair.files.push_back({info.identity, pair.folder_identity, name,
                              "the output " + path_in(pair.folder_name, name)});
    }
    return true;
}

// A file of the run's own, which the walk skips without a word.
void keep_out_silently(output_pair &pair, platform_file file) {
    file_info info{};
    if (describe_file(file, info)) {
        pair.files.push_back({info.identity, pair.folder_identity, "", ""});
    }
}

// Creates ".<name>.<process>.<n>" in the folder, which nobody else uses.
platform_file create_temporary(output_pair &pair, const char *name, std::string &temporary) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        temporary = "." + std::string(name) + "." + std::to_string(process_number()) + "." +
                    std::to_string(attempt);
        platform_file file = create_file_in(pair.folder, temporary.c_str());
        if (file != NO_FILE) {
            keep_out_silently(pair, file);
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    report_errno(path_in(pair.folder_name, temporary));
    temporary.clear();
    return NO_FILE;
}

bool flush_and_close(platform_file &file, const std::string &what) {
    bool flushed = flush_file(file);
    if (!flushed) {
        report_errno(what);
    }
    platform_file closing = file;
    file = NO_FILE;
    if (!close_written_file(closing) && flushed) {
        report_errno(what);
        return false;
    }
    return flushed;
}

// Renames a temporary to name unless something stands there now: a pair may
// have appeared since the run began, written by another program.
bool rename_without_replacing(const output_pair &pair, const std::string &temporary,
                              const char *name) {
    if (rename_in_without_replacing(pair.folder, temporary.c_str(), name)) {
        return true;
    }
    if (errno == EEXIST) {
        report(path_in(pair.folder_name, name), ALREADY_THERE);
    } else {
        report_errno(path_in(pair.folder_name, name));
    }
    return false;
}

// Puts the new pair where none stood, data file first, and fails without
// replacing anything should a file of a pair have appeared meanwhile.
bool place_new_pair(output_pair &pair) {
    if (!rename_without_replacing(pair, pair.data_temporary, DATA_FILE_NAME)) {
        return false;
    }
    pair.data_temporary.clear();
    if (!rename_without_replacing(pair, pair.index_temporary, INDEX_FILE_NAME)) {
        remove_in(pair.folder, DATA_FILE_NAME); // ours, just placed
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

// Puts the new pair over whatever pair stood, the data file first. The data
// file it replaces is kept aside, so that it goes back if the index cannot
// follow.
bool replace_pair(output_pair &pair) {
    std::string old_name;
    if (!replace_keeping_old(pair.folder, pair.data_temporary, DATA_FILE_NAME, old_name)) {
        report_errno(path_in(pair.folder_name, DATA_FILE_NAME));
        return false;
    }
    if (old_name != pair.data_temporary) {
        pair.data_temporary.clear(); // it is the data file now
        pair.data_replaced = old_name;
    }
    if (!rename_in(pair.folder, pair.index_temporary.c_str(), INDEX_FILE_NAME)) {
        report_errno(path_in(pair.folder_name, INDEX_FILE_NAME));
        if (!old_name.empty()) {
            put_back(pair.folder, old_name, DATA_FILE_NAME);
        } else {
            remove_in(pair.folder, DATA_FILE_NAME); // ours; no data file stood there
        }
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

} // namespace

bool lock_output_folder(const std::string &folder_name, output_pair &pair) {
    pair.folder_name = folder_name;
    if (!open_folder_at(folder_name.c_str(), pair.folder)) {
        report_errno(folder_name);
        return false;
    }
    if (!folder_identity(pair.folder, pair.folder_identity)) {
        pair.folder_identity = {};
    }
    lock_folder(pair.folder);
    return true;
}

bool open_output_pair(bool replace, output_pair &pair) {
    pair.replace = replace;
    if (*lock_file_name() != '\0') {
        keep_out_silently(pair, pair.folder.lock);
    }
    if (!note_existing(pair, INDEX_FILE_NAME, replace) ||
        !note_existing(pair, DATA_FILE_NAME, replace)) {
        return false;
    }
    pair.data = create_temporary(pair, DATA_FILE_NAME, pair.data_temporary);
    if (pair.data == NO_FILE) {
        return false;
    }
    pair.index = create_temporary(pair, INDEX_FILE_NAME, pair.index_temporary);
    return pair.index != NO_FILE;
}

bool commit_output_pair(output_pair &pair) {
    if (!flush_and_close(pair.data, path_in(pair.folder_name, DATA_FILE_NAME)) ||
        !flush_and_close(pair.index, path_in(pair.folder_name, INDEX_FILE_NAME))) {
        return false;
    }
    if (!(pair.replace ? replace_pair(pair) : place_new_pair(pair))) {
        return false;
    }
    if (!flush_folder(pair.folder)) {
        report_errno(pair.folder_name);
        return false;
    }
    return true;
}

void close_output_pair(output_pair &pair) {
    // Closing and removing are best effort: whatever is left is a temporary
    // file, never part of the pair. The data file that the new one replaced
    // is no longer wanted either.
    for (platform_file *file : {&pair.index, &pair.data}) {
        if (*file != NO_FILE) {
            close_file(*file);
            *file = NO_FILE;
        }
    }
    for (std::string *temporary :
         {&pair.index_temporary, &pair.data_temporary, &pair.data_replaced}) {
        if (pair.folder.handle != NO_FILE && !temporary->empty()) {
            remove_in(pair.folder, temporary->c_str());
            temporary->clear();
        }
    }
    close_folder(pair.folder);
}
