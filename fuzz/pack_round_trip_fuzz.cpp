// Unpacks an arbitrary archive in a scratch folder and packs it back:
// - with nothing changed, archive_pack --like gives both files byte for byte;
// - after edits to some of the files, the updated pair and the compacted pair
//   each unpack to exactly the edited tree.
// Both runs happen in-process; AddressSanitizer and UndefinedBehaviorSanitizer
// report the rest, leaks included.
//
// Input: one byte that chooses the edits, two bytes giving the index length n
// (least significant first), then n bytes of index, then the data file.
#include "core/index_record.h"
#include "core/safe_name.h"
#include "fuzz_support.h"
#include "pack/pack_run.h"
#include "unpack/extraction_run.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct scratch {
    fs::path base;  // holds "listing" and "outside"
    fs::path run;   // outside/run: the archive unpacked, then edited
    fs::path out;   // outside/out: the packed pair
    fs::path check; // outside/check: the packed pair unpacked
};

const scratch &scratch_folder() {
    static const scratch folders = [] {
        fs::path base = make_scratch_folder("pack_fuzz");
        scratch made{base, base / "outside" / "run", base / "outside" / "out",
                     base / "outside" / "check"};
        for (const fs::path &folder : {made.run, made.out, made.check}) {
            fs::create_directories(folder);
        }
        if (chdir(made.run.c_str()) != 0) {
            finding("cannot enter the scratch folder");
        }
        return made;
    }();
    return folders;
}

int unpack_quietly(const scratch &folders) {
    int saved = send_standard_output_to(folders.base / "listing");
    int status = run_extraction();
    restore_standard_output(saved);
    return status;
}

int pack_like_run(bool compact) {
    pack_options options;
    options.replace = true;
    options.output_folder = "../out";
    options.like = ".";
    options.compact = compact;
    return run_pack(options);
}

// Every regular file under root but the pair, by relative path.
std::map<std::string, std::string> files_under(const fs::path &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_regular_file() && name != "soundgc.fat" && name != "soundgc.big") {
            files[name] = read_bytes(entry.path());
        }
    }
    return files;
}

// The names archive_unpack wrote, as paths.
std::vector<std::string> record_paths(const std::string &index) {
    std::vector<std::string> paths;
    std::FILE *stream = fmemopen(const_cast<char *>(index.data()), index.size(), "rb");
    if (stream == nullptr) {
        return paths;
    }
    index_record record{};
    name_buffer name{};
    while (read_index_record(stream, record, name) == index_read_result::record_read) {
        paths.emplace_back(name);
    }
    (void)std::fclose(stream); // a memory stream: nothing to lose
    return paths;
}

void edit_some_files(const std::vector<std::string> &paths, unsigned seed) {
    for (std::size_t which = 0; which < paths.size(); ++which) {
        if ((seed + which) % 3 != 0 || !is_safe_path(paths[which].c_str())) {
            continue;
        }
        std::size_t length = (seed * 7 + which * 13) % 40;
        write_bytes(paths[which], std::string(length, static_cast<char>('a' + which % 26)));
    }
}

// Unpacks the packed pair in the check folder; it must give the run folder's files.
void check_unpacks_to_run_folder(const scratch &folders) {
    empty_folder(folders.check);
    // Through streams, which retry a call cut short by the fuzzer's timer
    // signal; the library's file copy gives up on it.
    write_bytes(folders.check / "soundgc.fat", read_bytes(folders.out / "soundgc.fat"));
    write_bytes(folders.check / "soundgc.big", read_bytes(folders.out / "soundgc.big"));
    if (chdir(folders.check.c_str()) != 0) {
        finding("cannot enter the check folder");
    }
    int status = unpack_quietly(folders);
    if (chdir(folders.run.c_str()) != 0) {
        finding("cannot go back to the run folder");
    }
    if (status != 0) {
        finding("the packed pair does not unpack");
    }
    if (files_under(folders.check) != files_under(folders.run)) {
        finding("the packed pair unpacks to another tree than the edited one");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const scratch &folders = scratch_folder();
    unsigned seed = bytes[0];
    std::size_t index_size =
        std::min<std::size_t>(bytes[1] | std::size_t{bytes[2]} << 8U, size - 3);
    std::string index(reinterpret_cast<const char *>(bytes) + 3, index_size);
    std::string data(reinterpret_cast<const char *>(bytes) + 3 + index_size, size - 3 - index_size);
    empty_folder(folders.run);
    empty_folder(folders.out);
    write_bytes(folders.run / "soundgc.fat", index);
    write_bytes(folders.run / "soundgc.big", data);

    int unpacked = unpack_quietly(folders);
    int packed = pack_like_run(false);
    if (packed != 0 && packed != 1) {
        finding("the exit status is neither 0 nor 1");
    }
    if (unpacked != 0) {
        return 0; // files may be missing: a failed pack is fine, a crash is not
    }
    if (packed != 0) {
        finding("a tree that unpacked whole does not pack back");
    }
    if (read_bytes(folders.out / "soundgc.fat") != index ||
        read_bytes(folders.out / "soundgc.big") != data) {
        finding("packing back with nothing changed is not byte-identical");
    }
    edit_some_files(record_paths(index), seed);
    for (bool compact : {false, true}) {
        if (pack_like_run(compact) != 0) {
            finding("an edited tree does not pack back");
        }
        check_unpacks_to_run_folder(folders);
    }
    return 0;
}
