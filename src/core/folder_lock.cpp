/*
 * Tries for the lock for a limited time first; only when that fails does it look up the holder,
 * report it and wait.
 */
#include "folder_lock.h"

#include "report.h"
#include "result_texts.h"

void lock_folder_saying_whose(const open_folder &folder, const std::string &shown) {
    if (lock_folder_within(folder, LOCK_QUIET_MILLISECONDS)) {
        return;
    }
    lock_holder holder;
    std::string whose = find_lock_holder(folder, holder) ? holder.program + WAITING_PROCESS +
                                                               std::to_string(holder.process) + ")"
                                                         : WAITING_ANOTHER_RUN;
    // Reported before lock_folder, since that call may wait long.
    report(shown, WAITING_FOR + whose + WAITING_HOLDS_FOLDER + WAITING_TO_STOP);
    lock_folder(folder);
}
