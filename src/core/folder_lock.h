// Taking a pair folder's lock, as archive_pack and a writable mount do: a
// run that finds it held waits, and after a second says for whom.
#pragma once

#include "platform/platform.h"

#include <string>

// How long a run waits for a folder's lock before it says so.
constexpr unsigned LOCK_QUIET_MILLISECONDS = 1000;

// Takes the folder's lock (lock_folder); held by another run for longer than
// LOCK_QUIET_MILLISECONDS, it says whose it is, naming the folder as shown,
// and waits on.
void lock_folder_saying_whose(const open_folder &folder, const std::string &shown);
