#include "pack_read_ahead.h"

#include "core/path_names.h"

#include "pack_bytes.h"

#include <utility>

namespace {

// Room for each file read ahead: one with more bytes is only opened and
// described ahead, and read when it is stored. Only the pages the files
// take are ever touched.
constexpr std::size_t ROOM = std::size_t{64} * 1024;
// A file read whole with fewer bytes than a page is staged from what was
// read, whatever the alignment (see append_entry), so it is closed as soon as
// it is read.
constexpr std::uint64_t NEEDS_NO_FILE = FIRST_PAGE;

// Walked files of one folder, which follow one another in the plan, or
// record files by their paths, read ahead.
struct read_ahead_batch {
    byte_origin kind = byte_origin::walked_file;
    const open_folder *folder = nullptr; // the walked files', or root
    open_folder root;                    // the record files' root, open while they are read
    std::size_t count = 0;
    std::size_t records[READ_AHEAD_MOST]{}; // their records in the plan, ascending
    file_read_ahead files[READ_AHEAD_MOST]{};
    std::size_t next = 0; // the first that may still be taken
    alignas(4096) unsigned char rooms[READ_AHEAD_MOST][ROOM];
};

// The batch being taken, and the next one of the same folder, being read
// while the files of the first are stored.
read_ahead_batch batches[2];
read_ahead_batch *taken = &batches[0];
read_ahead_batch *coming = &batches[1];
bool coming_started = false;

bool walked_in_same_folder(const planned_record &one, const planned_record &other) {
    return one.root == other.root && in_same_folder(one.file.c_str(), other.file.c_str());
}

// Opens the folder that the record files of batch are found in, root; false
// if it cannot be, for the files to be opened the plain way, which says why.
bool open_batch_root(read_ahead_batch &batch, const std::string &root) {
    close_folder(batch.root);
    batch.folder = &batch.root;
    return open_folder_at(root.empty() ? "." : root.c_str(), batch.root);
}

// Puts the plan's files of batch.kind from record which on into batch:
// walked files for as long as they are in the folder of first, open in
// batch.folder; record files for as long as they are in the root of first,
// which batch opens, from any folder there. False when there is none.
bool gather(read_ahead_batch &batch, const pack_plan &plan, std::size_t which,
            const planned_record &first) {
    batch.count = 0;
    batch.next = 0;
    bool walked = batch.kind == byte_origin::walked_file;
    if (!walked && !open_batch_root(batch, first.root)) {
        return false;
    }
    for (std::size_t at = which; at < plan.records.size() && batch.count < READ_AHEAD_MOST; ++at) {
        const planned_record &planned = plan.records[at];
        if (planned.origin != batch.kind || planned.holds_its_range) {
            continue; // another kind, or a record's file compared already
        }
        if (walked ? !walked_in_same_folder(first, planned) : planned.root != first.root) {
            break;
        }
        file_read_ahead &file = batch.files[batch.count];
        file = {batch.folder,
                walked ? walked_entry_name(planned.file) : planned.file.c_str(),
                batch.rooms[batch.count],
                ROOM,
                NEEDS_NO_FILE,
                NO_FILE,
                {},
                false,
                -1};
        batch.records[batch.count] = at;
        batch.count += 1;
    }
    return batch.count > 0;
}

// Closes the files of a batch that were not taken, and empties it.
void close_files_left(read_ahead_batch &batch) {
    for (std::size_t which = 0; which < batch.count; ++which) {
        if (batch.files[which].file != NO_FILE) {
            close_file(batch.files[which].file); // read only: nothing to lose
            batch.files[which].file = NO_FILE;
        }
    }
    batch.count = 0;
    batch.next = 0;
    close_folder(batch.root); // only read in
}

// Starts reading the batch that follows the one taken, of its kind and in
// its folder.
void start_coming(const pack_plan &plan) {
    std::size_t last = taken->records[taken->count - 1];
    coming->kind = taken->kind;
    coming->folder = taken->folder;
    coming_started = gather(*coming, plan, last + 1, plan.records[last]);
    if (coming_started) {
        start_reading_ahead(coming->files, coming->count);
    }
}

// Reads ahead the files of kind of the plan from record which on (walked
// ones in their folder, open in folder); then starts on the next batch.
// Nothing may be read ahead still.
void read_batch_ahead(const pack_plan &plan, std::size_t which, byte_origin kind,
                      const open_folder *folder) {
    taken->kind = kind;
    taken->folder = folder;
    if (!gather(*taken, plan, which, plan.records[which])) {
        return; // nothing read ahead: each is opened the plain way
    }
    start_reading_ahead(taken->files, taken->count);
    finish_reading_ahead();
    start_coming(plan);
}

// What was read ahead for record which in batch, or null.
file_read_ahead *read_ahead_in(read_ahead_batch &batch, std::size_t which) {
    while (batch.next < batch.count && batch.records[batch.next] < which) {
        batch.next += 1;
    }
    if (batch.next == batch.count || batch.records[batch.next] != which) {
        return nullptr;
    }
    return &batch.files[batch.next];
}

// What was read ahead for record which: in the batch taken, or in the coming
// one, which is then finished and taken, the next one started. Null when
// neither holds it.
file_read_ahead *read_ahead_for(const pack_plan &plan, std::size_t which) {
    file_read_ahead *found = read_ahead_in(*taken, which);
    if (found != nullptr || !coming_started || coming->records[0] > which) {
        return found;
    }
    finish_reading_ahead();
    coming_started = false;
    close_files_left(*taken);
    std::swap(taken, coming);
    start_coming(plan);
    return read_ahead_in(*taken, which);
}

// Whether a file read ahead is a regular file and was read whole where it
// had room, and is still open where it may be needed.
bool went_well(const file_read_ahead &file) {
    bool read_whole = file.got == static_cast<long long>(file.info.size);
    bool regular = file.described && file.info.kind == file_kind::regular;
    return regular && (file.file != NO_FILE || read_whole) &&
           (file.info.size >= file.room || read_whole);
}

// Closes the walked file now open, if any: it is only read, so nothing is
// lost.
void close_walked_file(walked_files &files) {
    if (files.source.file != NO_FILE) {
        close_file(files.source.file);
    }
    files.source = {};
}

} // namespace

walked_open open_walked_file_ahead(const pack_plan &plan, std::size_t which, walked_folder &in,
                                   const std::vector<never_packed_file> &never_packed,
                                   const std::vector<file_identity> &named, byte_source &source) {
    const planned_record &planned = plan.records[which];
    source = file_bytes(NO_FILE, 0, walked_name_shown(planned.root, planned.file));
    file_read_ahead *ahead = read_ahead_for(plan, which);
    if (ahead == nullptr) {
        drop_read_ahead(); // before its folder may close
        if (!open_walked_folder(planned.root, planned.file, in)) {
            return walked_open::failed;
        }
        read_batch_ahead(plan, which, byte_origin::walked_file, &in.folder);
        ahead = read_ahead_in(*taken, which);
    }
    if (!went_well(*ahead)) {
        if (ahead->file != NO_FILE) {
            close_file(ahead->file); // read only: nothing to lose
            ahead->file = NO_FILE;
        }
        return open_walked_file(planned.root, planned.file, in, never_packed, named, source);
    }
    source.file = ahead->file;
    source.size = ahead->info.size;
    source.bytes = ahead->got >= 0 ? ahead->bytes : nullptr;
    ahead->file = NO_FILE; // the caller's now
    walked_open outcome =
        kept_or_stored(ahead->info, in, ahead->name, source.name, never_packed, named);
    if (outcome != walked_open::to_store && source.file != NO_FILE) {
        close_file(source.file); // read only: nothing to lose
        source.file = NO_FILE;
    }
    return outcome;
}

bool take_record_file_ahead(const pack_plan &plan, std::size_t which, record_file_read &read) {
    file_read_ahead *ahead = read_ahead_for(plan, which);
    if (ahead == nullptr) {
        drop_read_ahead();
        read_batch_ahead(plan, which, byte_origin::record_file, nullptr);
        ahead = read_ahead_in(*taken, which);
    }
    if (ahead == nullptr) {
        return false; // their root could not be opened
    }
    if (!went_well(*ahead)) {
        if (ahead->file != NO_FILE) {
            close_file(ahead->file); // read only: nothing to lose
            ahead->file = NO_FILE;
        }
        return false;
    }
    read = {ahead->file, ahead->info, ahead->got >= 0 ? ahead->bytes : nullptr};
    ahead->file = NO_FILE; // the caller's now
    return true;
}

void drop_read_ahead() {
    if (coming_started) {
        finish_reading_ahead(); // its files are closed like the others
        coming_started = false;
        close_files_left(*coming);
    }
    close_files_left(*taken);
}

bool next_walked_file(walked_files &files) {
    close_walked_file(files);
    const std::vector<planned_record> &records = files.plan.records;
    while (files.next < records.size() && records[files.next].origin != byte_origin::walked_file) {
        ++files.next;
    }
    if (files.next == records.size()) {
        return false;
    }
    files.which = files.next++;
    const planned_record &planned = records[files.which];
    files.opened = files.ahead
                       ? open_walked_file_ahead(files.plan, files.which, files.in,
                                                files.never_packed, files.named, files.source)
                       : open_walked_file(planned.root, planned.file, files.in, files.never_packed,
                                          files.named, files.source);
    return true;
}

void finish_walked_files(walked_files &files) {
    close_walked_file(files);
    if (files.ahead) {
        drop_read_ahead();
    }
    close_walked_folder(files.in);
}

bool probe_walked_files(pack_plan &plan, const std::vector<never_packed_file> &never_packed,
                        const std::vector<file_identity> &named) {
    walked_files files{plan, never_packed, named};
    bool done = true;
    while (done && next_walked_file(files)) {
        planned_record &planned = plan.records[files.which];
        planned.stored = files.opened == walked_open::to_store;
        planned.size = planned.stored ? files.source.size : 0; // one left out takes no byte
        done = files.opened != walked_open::failed;
    }
    finish_walked_files(files);
    return done;
}
