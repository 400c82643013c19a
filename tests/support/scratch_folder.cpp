/*
 * Ties two nested folders to an object's lifetime: the constructor makes them or throws, and the
 * destructor removes them with errors ignored, as it must not throw.
 */
#include "scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path temporary_base() {
    const char *base = std::getenv("TMPDIR");
    return base != nullptr ? fs::path(base) : fs::temp_directory_path();
}

} // namespace

scratch_folder::scratch_folder() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    for (int attempt = 0; attempt < 100 && outer.empty(); ++attempt) {
        fs::path candidate =
            temporary_base() / ("archive_unpack." + std::to_string(generator() % 1000000000));
        // False means the name is taken, so the next attempt draws another number; other failures
        // throw.
        if (fs::create_directory(candidate)) {
            outer = candidate.generic_string();
        }
    }
    if (outer.empty()) {
        throw std::runtime_error("cannot make a scratch folder");
    }
    path = outer + "/run";
    // Set explicitly because the umask may have removed the access another user needs to enter.
    fs::permissions(outer, fs::perms(0755));
    fs::create_directory(path);
    fs::permissions(path, fs::perms(0755));
}

scratch_folder::~scratch_folder() {
    if (std::getenv("ARCHIVE_KEEP_TEST_DIRS") != nullptr) {
        std::cerr << "kept " << outer << '\n';
        return;
    }
    std::error_code ignored;
    // Folders a test made read-only would stop the removal of what they hold.
    for (const auto &entry : fs::recursive_directory_iterator(outer, ignored)) {
        // Setting permissions follows a symlink, so links are passed over to leave their targets
        // unchanged.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(outer, ignored);
}
