// A fresh folder for one test, on any platform.
#pragma once

#include <string>

// A fresh folder "run" inside a fresh outer folder, so that anything written
// beside the run folder shows. Removed at the end of the test unless the
// environment sets ARCHIVE_KEEP_TEST_DIRS.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;

    std::string outer;
    std::string path; // outer + "/run"
};
