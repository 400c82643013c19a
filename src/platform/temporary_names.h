// The names temporaries get, the same on every platform:
// ".<name>.<process>.<n>" for the pair's file name, and the same with ".old"
// for a file kept aside. See is_temporary_name in platform.h.
#pragma once

#include <string>

// The name of the temporary for the pair's file name, at its attempt-th try.
std::string temporary_name(const char *name, int attempt);

// How many names a temporary tries before giving up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;
