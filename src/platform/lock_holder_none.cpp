// Who holds a folder's lock, where the system does not tell: unknown.
#include "platform.h"

bool find_lock_holder(const open_folder & /*folder*/, lock_holder & /*holder*/) {
    return false;
}
