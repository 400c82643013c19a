#include "pack_deleted.h"

#include "core/progress_line.h"

#include <memory>

namespace {

// How many records are matched between two looks at the progress line's clock.
constexpr std::size_t PROGRESS_EVERY = 1024;

} // namespace

std::vector<bool> records_deleted(const std::vector<new_record> &records,
                                  const pattern_list &deleted, std::vector<bool> &matched,
                                  progress_choice progress) {
    std::vector<bool> picked(records.size(), false);
    std::unique_ptr<bool[]> marks(new bool[deleted.in_all.size() + 1]());
    bool empty_given = deleted.in_all.size() < deleted.texts.size();
    bool empty_found = false;
    progress_start_matching(deleted.texts.empty() ? progress_choice::never : progress,
                            records.size());
    for (std::size_t which = 0; which < records.size(); ++which) {
        const char *name = records[which].as_path();
        // An empty pattern picks only an empty name: as stored, it would be
        // the folder every name lies in.
        bool empty = empty_given && *name == '\0';
        empty_found = empty_found || empty;
        picked[which] = set_picks(deleted.all, name, marks.get()) || empty;
        if (which % PROGRESS_EVERY == 0) {
            progress_at(which, 0);
        }
    }
    progress_end();
    matched.assign(deleted.texts.size(), empty_found);
    for (std::size_t pattern = 0; pattern < deleted.in_all.size(); ++pattern) {
        matched[deleted.in_all[pattern]] = marks[pattern];
    }
    return picked;
}
