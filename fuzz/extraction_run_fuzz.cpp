// Runs a whole extraction on an arbitrary index and a small data file in a
// scratch folder and checks everything a run promises:
// - exit status 0 or 1, and 0 exactly when the whole index was extracted;
// - standard output is, record by record, the listing line and only the lines
//   that may follow it, ending where the run stopped;
// - every name that leads out of the folder is refused;
// - the two archive files are unchanged;
// - nothing appears outside the run folder;
// - the run with small entries written ahead (where the kernel allows) and
//   the plain run print the same and leave the same tree.
// The scratch folder is emptied between inputs; AddressSanitizer and
// UndefinedBehaviorSanitizer report the rest, leaks included.
//
// Input: two bytes giving the index length n (least significant first), then
// n bytes of index, then the data file.
#include "core/index_record.h"
#include "core/write_ahead.h"
#include "fuzz_support.h"
#include "unpack/extraction_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct scratch {
    fs::path base; // holds "listing" and "outside/run", nothing else
    fs::path outside;
    fs::path run;
};

const scratch &scratch_folder() {
    static const scratch folders = [] {
        fs::path base = make_scratch_folder("extraction_fuzz");
        scratch made{base, base / "outside", base / "outside" / "run"};
        fs::create_directories(made.run);
        if (chdir(made.run.c_str()) != 0) {
            finding("cannot enter the scratch folder");
        }
        return made;
    }();
    return folders;
}

struct parsed_record {
    index_record record;
    std::string name;
};

// The records as the index reader sees them, and how the index ends.
index_read_result parse_index(const std::string &index, std::vector<parsed_record> &records) {
    if (index.empty()) {
        return index_read_result::index_end;
    }
    std::FILE *stream = fmemopen(const_cast<char *>(index.data()), index.size(), "rb");
    if (stream == nullptr) {
        finding("fmemopen failed");
    }
    index_record record{};
    name_buffer name{};
    index_read_result result;
    while ((result = read_index_record(stream, record, name)) == index_read_result::record_read) {
        records.push_back({record, name});
    }
    (void)std::fclose(stream); // a memory stream: nothing to lose
    return result;
}

std::string listing_line(const parsed_record &entry) {
    char line[MAX_NAME_LENGTH + 64];
    std::snprintf(line, sizeof line, "%d %s \t start: %08x\tsize: %d\n",
                  static_cast<int>(entry.record.entry_id), entry.name.c_str(), entry.record.start,
                  static_cast<int>(entry.record.size));
    return line;
}

struct output_reader {
    const std::string &output;
    std::size_t at = 0;

    bool take(const std::string &expected) {
        if (output.compare(at, expected.size(), expected) != 0) {
            return false;
        }
        at += expected.size();
        return true;
    }
};

// Whether name starts with '/' or has a '/'-separated component "..".
bool leaves_folder(const std::string &name) {
    if (!name.empty() && name[0] == '/') {
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

// Takes what may follow an entry's listing line; true when the run stopped there.
bool take_entry_lines(output_reader &reader, const std::string &name) {
    if (leaves_folder(name)) {
        if (!reader.take("unsafe path " + name + "\n")) {
            finding("a path that leaves the folder was not refused");
        }
        return true;
    }
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        (void)reader.take("create dir " + name.substr(0, slash) + "\n"); // may or may not be there
    }
    return reader.take("error opening " + name + "\n") ||
           reader.take("refusing to overwrite " + name + "\n") ||
           reader.take("error writing " + name + "\n") ||
           reader.take("unexpected end of soundgc.big\n") ||
           reader.take("error reading soundgc.big\n");
}

const char *index_end_line(index_read_result result) {
    switch (result) {
    case index_read_result::name_too_long:
        return "name too long in soundgc.fat\n";
    case index_read_result::index_cut_short:
        return "unexpected end of soundgc.fat\n";
    case index_read_result::index_unreadable:
        return "error reading soundgc.fat\n";
    case index_read_result::record_read:
    case index_read_result::index_end:
        break;
    }
    return nullptr;
}

void check_output(const std::string &output, const std::string &index, int status) {
    std::vector<parsed_record> records;
    index_read_result end = parse_index(index, records);
    output_reader reader{output};
    bool stopped = false;
    for (const parsed_record &entry : records) {
        if (!reader.take(listing_line(entry))) {
            finding("a listing line is missing or wrong");
        }
        if (entry.record.reserved != 0 && !reader.take("***nonzero?\n")) {
            finding("the reserved-word warning is missing");
        }
        stopped = take_entry_lines(reader, entry.name);
        if (stopped) {
            break;
        }
    }
    if (!stopped && index_end_line(end) != nullptr) {
        if (!reader.take(index_end_line(end))) {
            finding("the end of a damaged index is not reported");
        }
        stopped = true;
    }
    if (reader.at != output.size()) {
        finding("standard output holds a line the tool does not print there");
    }
    if (status != (stopped ? 1 : 0)) {
        finding("the exit status does not match the output");
    }
}

// Nothing but the run folder may be in "outside", nothing but it and the
// listing in the base folder.
void check_nothing_outside(const scratch &folders) {
    for (const auto &entry : fs::directory_iterator(folders.base)) {
        if (entry.path() != folders.outside && entry.path().filename() != "listing") {
            finding("a file appeared beside the run folder's parent");
        }
    }
    for (const auto &entry : fs::directory_iterator(folders.outside)) {
        if (entry.path() != folders.run) {
            finding("a file appeared beside the run folder");
        }
    }
}

// Every file and folder under root by relative path, with a file's bytes.
std::string tree_of(const fs::path &root) {
    std::vector<std::string> lines;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).string();
        line += entry.is_directory() ? "/" : " = " + read_bytes(entry.path());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string tree;
    for (const std::string &line : lines) {
        tree += line + "\n";
    }
    return tree;
}

int run_with_output_to(const fs::path &listing) {
    int saved = send_standard_output_to(listing);
    int status = run_extraction();
    restore_standard_output(saved);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const scratch &folders = scratch_folder();
    std::size_t index_size =
        std::min<std::size_t>(bytes[0] | std::size_t{bytes[1]} << 8U, size - 2);
    std::string index(reinterpret_cast<const char *>(bytes) + 2, index_size);
    std::string data(reinterpret_cast<const char *>(bytes) + 2 + index_size, size - 2 - index_size);
    write_bytes(folders.run / "soundgc.fat", index);
    write_bytes(folders.run / "soundgc.big", data);

    set_write_ahead(true);
    int status = run_with_output_to(folders.base / "listing");
    if (status != 0 && status != 1) {
        finding("the exit status is neither 0 nor 1");
    }
    std::string listing = read_bytes(folders.base / "listing");
    check_output(listing, index, status);
    if (read_bytes(folders.run / "soundgc.fat") != index ||
        read_bytes(folders.run / "soundgc.big") != data) {
        finding("an archive file was changed");
    }
    check_nothing_outside(folders);
    std::string tree = tree_of(folders.run);
    empty_folder(folders.run);

    write_bytes(folders.run / "soundgc.fat", index);
    write_bytes(folders.run / "soundgc.big", data);
    set_write_ahead(false);
    if (run_with_output_to(folders.base / "listing") != status ||
        read_bytes(folders.base / "listing") != listing || tree_of(folders.run) != tree) {
        finding("the plain run differs from the one that writes ahead");
    }
    empty_folder(folders.run);
    return 0;
}
