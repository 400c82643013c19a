// Files read ahead side by side: a few helpers, and the calling thread once
// it finishes the batch, take the files of a batch one at a time until none
// is left. The helpers are
// made on the first batch and wait between batches; they live until the
// process ends, as does what they wait on, so that nothing they use goes
// away under them when the run ends.
#include "helper_threads.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Four threads at once measured about four times as fast as one on small
// files in the page cache; more gave little more.
constexpr unsigned HELPERS_MOST = 3;

struct helper_pool {
    std::mutex lock;
    std::condition_variable batch_given;
    std::condition_variable batch_done;
    // The batch: set under the lock before round moves on, and left as it is
    // until every helper has said it is done with it.
    file_read_ahead *files = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::uint64_t round = 0;
    unsigned done = 0; // helpers done with this round
    unsigned helpers = 0;
};

helper_pool *pool = nullptr; // made once, never freed: see above
bool tried = false;

// The batch started last.
struct batch_started {
    file_read_ahead *files;
    std::size_t count;
};
batch_started started{nullptr, 0};

// Files are taken a few consecutive ones at a time, so that the files of one
// folder, which follow one another in an archive packed from a tree, are
// looked up in it opened once.
constexpr std::size_t TAKEN_AT_ONCE = 8;

// The folder of the last file looked up at a path with folders in it,
// opened without links, for the next ones in the same folder.
struct last_folder {
    const open_folder *base = nullptr;
    std::string path;
    open_folder folder;
};

void look_up_one(file_read_ahead &file, last_folder &last) {
    const char *slash = file.folder != nullptr ? std::strrchr(file.name, '/') : nullptr;
    if (slash == nullptr) {
        file.described = file.folder != nullptr
                             ? look_up_without_links(*file.folder, file.name, file.info)
                             : look_up(file.name, file.info);
        return;
    }
    std::string path(file.name, slash);
    if (last.base != file.folder || last.path != path || !is_open(last.folder)) {
        close_folder(last.folder);
        last.base = file.folder;
        last.path = path;
        // One that does not open leaves the file undescribed, for the caller
        // to look it up again the plain way, which says why.
        (void)open_folder_without_links(*file.folder, path.c_str(), last.folder);
    }
    file.described =
        is_open(last.folder) && look_up_without_links(last.folder, slash + 1, file.info);
}

void read_one(file_read_ahead &file, last_folder &last) {
    file.described = false;
    file.got = -1;
    if (file.look_only) {
        look_up_one(file, last);
        return;
    }
    file.file = file.folder != nullptr ? open_for_reading_without_links(*file.folder, file.name)
                                       : open_for_reading_now(file.name);
    if (file.file == NO_FILE) {
        return;
    }
    file.described = describe_file(file.file, file.info);
    if (file.described && file.info.kind == file_kind::regular && file.info.size < file.room) {
        file.got = read_at(file.file, file.bytes, static_cast<std::size_t>(file.info.size) + 1, 0);
    }
    if (file.got >= 0 && static_cast<std::uint64_t>(file.got) == file.info.size &&
        file.info.size < file.close_below) {
        close_file(file.file); // read only: nothing to lose
        file.file = NO_FILE;
    }
}

void take_files(file_read_ahead *files, std::size_t count) {
    last_folder last;
    for (std::size_t first = pool->next.fetch_add(TAKEN_AT_ONCE); first < count;
         first = pool->next.fetch_add(TAKEN_AT_ONCE)) {
        for (std::size_t which = first; which < std::min(first + TAKEN_AT_ONCE, count); ++which) {
            read_one(files[which], last);
        }
    }
    close_folder(last.folder);
}

void help() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> held(pool->lock);
    for (;;) {
        while (pool->round == seen) {
            pool->batch_given.wait(held);
        }
        seen = pool->round;
        held.unlock();
        take_files(pool->files, pool->count);
        held.lock();
        pool->done += 1;
        if (pool->done == pool->helpers) {
            pool->batch_done.notify_one();
        }
    }
}

// The helpers, made once; none where the machine has one processor or no
// thread can be made, and the calling thread then reads every file itself.
void start_helpers() {
    tried = true;
    unsigned processors = std::thread::hardware_concurrency();
    unsigned wanted = std::min(HELPERS_MOST, processors > 1 ? processors - 1 : 0);
    if (wanted == 0) {
        return;
    }
    pool = new helper_pool;
    for (unsigned made = 0; made < wanted; ++made) {
        std::lock_guard<std::mutex> held(pool->lock);
        if (!start_helper_thread(help)) {
            break;
        }
        pool->helpers += 1;
    }
}

} // namespace

void start_reading_ahead(file_read_ahead *files, std::size_t count) {
    if (!tried) {
        start_helpers();
    }
    started = {files, count};
    if (pool == nullptr || pool->helpers == 0) {
        return; // the caller reads them all when it finishes the batch
    }
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->files = files;
        pool->count = count;
        pool->next.store(0);
        pool->done = 0;
        pool->round += 1;
    }
    pool->batch_given.notify_all();
}

void finish_reading_ahead() {
    if (pool == nullptr || pool->helpers == 0) {
        last_folder last;
        std::for_each(started.files, started.files + started.count,
                      [&last](file_read_ahead &file) { read_one(file, last); });
        close_folder(last.folder);
        return;
    }
    take_files(started.files, started.count);
    std::unique_lock<std::mutex> held(pool->lock);
    while (pool->done != pool->helpers) {
        pool->batch_done.wait(held);
    }
}
