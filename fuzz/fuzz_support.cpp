/*
 * Does the file and descriptor work around in-process runs, and aborts through finding when a
 * write or a descriptor swap fails. Each send_standard_output_to must be paired with
 * restore_standard_output, given the descriptor the first returned. The list of created folders is
 * the only state kept between calls.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Constructed before the exit handler is registered, so it is still alive when that handler runs.
std::vector<fs::path> scratch_folders;

void remove_scratch_folders() {
    for (const fs::path &folder : scratch_folders) {
        std::error_code ignored; // best effort: the folder is under TMPDIR anyway
        fs::remove_all(folder, ignored);
    }
}

} // namespace

void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    // abort skips atexit handlers, so the scratch folders stay on disk after a finding.
    std::abort();
}

fs::path make_scratch_folder(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        finding("cannot make a scratch folder");
    }
    // Registered with the first folder only; one handler removes them all.
    if (scratch_folders.empty()) {
        (void)std::atexit(remove_scratch_folders); // fails only when the table is full
    }
    scratch_folders.emplace_back(pattern);
    return pattern;
}

void write_bytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        finding("cannot write an input file");
    }
}

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, the same as an empty one.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int send_standard_output_to(const fs::path &path) {
    int saved = dup(STDOUT_FILENO);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved < 0 || file < 0 || dup2(file, STDOUT_FILENO) < 0) {
        finding("cannot send standard output to a file");
    }
    (void)close(file); // standard output holds it now
    return saved;
}

void restore_standard_output(int saved) {
    if (dup2(saved, STDOUT_FILENO) < 0) {
        finding("cannot restore standard output");
    }
    (void)close(saved); // a duplicate: nothing to lose
}

void empty_folder(const fs::path &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
}
