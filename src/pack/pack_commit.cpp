#include "pack_commit.h"

#include "core/archive_names.h"
#include "core/folder_lock.h"
#include "core/path_names.h"
#include "core/report.h"
#include "pack/base/pack_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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
        report(joined_path(pair.folder_name, name), error_text(EISDIR));
        return false;
    }
    if (info.kind != file_kind::regular && info.kind != file_kind::link) {
        report(joined_path(pair.folder_name, name), NOT_REGULAR);
        return false;
    }
    if (!replace) {
        report(joined_path(pair.folder_name, name), ALREADY_THERE);
        return false;
    }
    // What the walk could meet is the file the name leads to, and its
    // permissions are the ones the new file takes.
    if (look_up_in(pair.folder, name, true, info)) {
        pair.never_packed.push_back({info.identity, pair.folder_identity, name,
                                     "the output " + joined_path(pair.folder_name, name)});
        int which = std::strcmp(name, DATA_FILE_NAME) == 0 ? 1 : 0;
        pair.replaced[which] = info;
        pair.replacing[which] = true;
    }
    return true;
}

// A file of the run's own, which the walk skips without a word; its identity.
file_identity keep_out_silently(output_pair &pair, platform_file file) {
    file_info info{};
    if (!describe_file(file, info)) {
        return {};
    }
    pair.never_packed.push_back({info.identity, pair.folder_identity, "", ""});
    return info.identity;
}

// Creates the temporary for the pair's file name (without a name where the
// system can); it takes the permissions of the file it will replace.
platform_file create_temporary(output_pair &pair, const char *name, std::string &temporary) {
    int which = std::strcmp(name, DATA_FILE_NAME) == 0 ? 1 : 0;
    platform_file file = create_temporary_in(pair.folder, name, temporary);
    if (file == NO_FILE) {
        report_errno(joined_path(pair.folder_name, temporary));
        temporary.clear();
        return NO_FILE;
    }
    file_identity identity = keep_out_silently(pair, file);
    if (which == 1) {
        pair.data_identity = identity;
    }
    if (pair.replacing[which] && !take_permissions_of(file, pair.replaced[which])) {
        report_errno(joined_path(pair.folder_name, name));
        close_file(file); // nothing written to it yet
        if (!temporary.empty()) {
            (void)remove_in(pair.folder, temporary.c_str()); // empty: harmless if left
            temporary.clear();
        }
        return NO_FILE;
    }
    return file;
}

// Gives a temporary without a name one, right before the renames.
bool name_temporary(const output_pair &pair, platform_file file, const char *name,
                    std::string &temporary) {
    if (name_temporary_in(pair.folder, file, name, temporary)) {
        return true;
    }
    report_errno(joined_path(pair.folder_name, temporary));
    temporary.clear();
    return false;
}

bool flush(platform_file file, const std::string &what) {
    if (!flush_file(file)) {
        report_errno(what);
        return false;
    }
    return true;
}

// Names a flushed temporary and closes it.
bool name_and_close(const output_pair &pair, platform_file &file, const char *name,
                    std::string &temporary) {
    bool named = name_temporary(pair, file, name, temporary);
    platform_file closing = file;
    file = NO_FILE;
    if (!close_written_file(closing) && named) {
        report_errno(joined_path(pair.folder_name, name));
        return false;
    }
    return named;
}

// Renames a temporary to name unless something stands there now: a pair may
// have appeared since the run began, written by another program.
bool rename_without_replacing(const output_pair &pair, const std::string &temporary,
                              const char *name) {
    if (rename_in_without_replacing(pair.folder, temporary.c_str(), name)) {
        return true;
    }
    if (errno == EEXIST) {
        report(joined_path(pair.folder_name, name), ALREADY_THERE);
    } else {
        report_errno(joined_path(pair.folder_name, name));
    }
    return false;
}

// Takes back the data file this run placed where none stood, once the index
// cannot follow it: only the very file the run wrote, never one that took
// its place meanwhile.
void remove_placed_data_file(const output_pair &pair) {
    file_info standing{};
    if (look_up_in(pair.folder, DATA_FILE_NAME, false, standing) &&
        same_file(standing.identity, pair.data_identity)) {
        (void)remove_in(pair.folder, DATA_FILE_NAME); // the run fails already; left, it is harmless
    }
}

// Says where the data file that a failed replacement could not put back
// stands now, so that nothing of the old pair is lost.
void report_old_data_kept(const output_pair &pair, const std::string &old_name) {
    report(joined_path(pair.folder_name, old_name), OLD_DATA_KEPT);
}

// Puts the new pair where none stood, data file first, and fails without
// replacing anything should a file of a pair have appeared meanwhile.
bool place_new_pair(output_pair &pair) {
    if (!rename_without_replacing(pair, pair.data_temporary, DATA_FILE_NAME)) {
        return false;
    }
    pair.data_temporary.clear();
    if (!rename_without_replacing(pair, pair.index_temporary, INDEX_FILE_NAME)) {
        remove_placed_data_file(pair);
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

// After the index could not follow the new data file, puts the old data
// file back, or takes the new one away where none stood before.
void undo_data_file(output_pair &pair, const std::string &old_name) {
    if (old_name.empty()) {
        remove_placed_data_file(pair);
        return;
    }
    if (put_back(pair.folder, old_name, DATA_FILE_NAME)) {
        return; // what stands under old_name now, if anything, is the new one
    }
    report_old_data_kept(pair, old_name);
    for (std::string *name : {&pair.data_temporary, &pair.data_replaced}) {
        if (*name == old_name) {
            name->clear(); // never removed: it holds the old data
        }
    }
}

// Puts the new pair over whatever pair stood, the data file first. The data
// file it replaces is kept aside, so that it goes back if the index cannot
// follow; where the system can keep it in no way, nothing is replaced.
bool replace_pair(output_pair &pair) {
    std::string old_name;
    if (!replace_keeping_old(pair.folder, pair.data_temporary, DATA_FILE_NAME, old_name)) {
        report_errno(joined_path(pair.folder_name, DATA_FILE_NAME));
        if (!old_name.empty()) {
            report_old_data_kept(pair, old_name);
        }
        return false;
    }
    if (old_name != pair.data_temporary) {
        pair.data_temporary.clear(); // it is the data file now
        pair.data_replaced = old_name;
    }
    if (!rename_in(pair.folder, pair.index_temporary.c_str(), INDEX_FILE_NAME)) {
        report_errno(joined_path(pair.folder_name, INDEX_FILE_NAME));
        undo_data_file(pair, old_name);
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

// In place: the data file is in place already; the index replaces the old.
bool replace_index(output_pair &pair) {
    if (!rename_in(pair.folder, pair.index_temporary.c_str(), INDEX_FILE_NAME)) {
        report_errno(joined_path(pair.folder_name, INDEX_FILE_NAME));
        return false;
    }
    pair.index_temporary.clear();
    return true;
}

// The renames, which an interrupt never cuts in two.
bool place_pair(output_pair &pair) {
    hold_interrupts();
    bool placed = pair.in_place  ? replace_index(pair)
                  : pair.replace ? replace_pair(pair)
                                 : place_new_pair(pair);
    if (placed) {
        pair.committed = true;
        forget_temporaries();
        forget_appended_file();
        // The data file the new one replaced, kept under a name of its own,
        // is removed by an interrupt too.
        for (const std::string *kept : {&pair.data_temporary, &pair.data_replaced}) {
            if (!kept->empty()) {
                note_temporary(pair.folder, kept->c_str());
            }
        }
    }
    release_interrupts();
    return placed;
}

} // namespace

bool lock_output_folder(const std::string &folder_name, output_pair &pair) {
    pair.folder_name = folder_name;
    if (!open_folder_at(folder_name.c_str(), pair.folder)) {
        int error = errno;
        report(folder_name,
               std::string(error_text(error)) + (error == ENOENT ? OUTPUT_MUST_EXIST : ""));
        return false;
    }
    if (!folder_identity(pair.folder, pair.folder_identity)) {
        pair.folder_identity = {};
    }
    lock_folder_saying_whose(pair.folder, folder_name);
    return true;
}

bool note_standing_pair(bool replace, output_pair &pair) {
    pair.replace = replace;
    return note_existing(pair, INDEX_FILE_NAME, replace) &&
           note_existing(pair, DATA_FILE_NAME, replace);
}

bool open_output_pair(output_pair &pair) {
    if (!pair.in_place) {
        pair.data = create_temporary(pair, DATA_FILE_NAME, pair.data_temporary);
        if (pair.data == NO_FILE) {
            return false;
        }
    }
    pair.index = create_temporary(pair, INDEX_FILE_NAME, pair.index_temporary);
    return pair.index != NO_FILE;
}

platform_file open_data_in_place(const original_pair &original) {
    platform_file data = open_for_reading_and_writing(original.data_name.c_str());
    file_info opened{};
    if (data != NO_FILE &&
        (!describe_file(data, opened) || !same_file(opened.identity, original.data_file) ||
         opened.size != original.data_size)) {
        close_file(data); // nothing written through it
        data = NO_FILE;
    }
    return data;
}

bool open_output_pair_in_place(platform_file original_data, std::uint64_t original_end,
                               output_pair &pair) {
    pair.in_place = true;
    pair.data = original_data;
    pair.original_end = original_end;
    if (!modification_time_of(pair.data, pair.original_time)) {
        report_errno(joined_path(pair.folder_name, DATA_FILE_NAME));
        return false;
    }
    note_appended_file(pair.data, original_end, pair.original_time);
    return open_output_pair(pair);
}

bool commit_output_pair(output_pair &pair) {
    std::string data_name = joined_path(pair.folder_name, DATA_FILE_NAME);
    if (!flush(pair.data, data_name) ||
        !flush(pair.index, joined_path(pair.folder_name, INDEX_FILE_NAME))) {
        return false;
    }
    if (!pair.in_place && !name_and_close(pair, pair.data, DATA_FILE_NAME, pair.data_temporary)) {
        return false;
    }
    if (!name_and_close(pair, pair.index, INDEX_FILE_NAME, pair.index_temporary) ||
        !place_pair(pair)) {
        return false;
    }
    if (!flush_folder(pair.folder)) {
        report_errno(pair.folder_name);
        return false;
    }
    return true;
}

void close_output_pair(output_pair &pair) {
    // Closing and cutting back are best effort: whatever is left is bytes
    // after all that the old index references. The temporaries, and the data
    // file that the new one replaced, are never part of the pair: one that
    // cannot be removed is named in a warning, and the run's status stands.
    // A data file the run did not lengthen is left untouched: a cut to its
    // own size would still change its modification time. One cut back gets
    // its old time again, so that backups and rsync see no change.
    file_info data{};
    if (pair.in_place && !pair.committed && pair.data != NO_FILE &&
        (!describe_file(pair.data, data) || data.size != pair.original_end)) {
        (void)cut_file_to(pair.data, pair.original_end);
        (void)set_modification_time(pair.data, pair.original_time);
    }
    for (platform_file *file : {&pair.index, &pair.data}) {
        if (*file != NO_FILE) {
            close_file(*file);
            *file = NO_FILE;
        }
    }
    for (std::string *temporary :
         {&pair.index_temporary, &pair.data_temporary, &pair.data_replaced}) {
        if (is_open(pair.folder) && !temporary->empty() &&
            !remove_in(pair.folder, temporary->c_str()) && errno != ENOENT) {
            report(joined_path(pair.folder_name, *temporary),
                   std::string(NOT_REMOVED) + error_text(errno));
        }
        temporary->clear();
    }
    forget_temporaries();
    forget_appended_file();
    close_folder(pair.folder);
}
