// The least a packer of these archives can do, as a yardstick for archive_pack.
// It checks nothing and trusts its input, so it is only for the benchmark's
// own trees and archives.
//
//   floor_pack create OUT [sync]         in a tree: per file one open, one
//                                        copy_file_range into OUT/soundgc.big
//                                        and one close, in the order readdir
//                                        gives; then the index
//   floor_pack update ORIGINAL OUT [sync] in an unpacked tree: a kernel copy of
//                                        ORIGINAL/soundgc.big, then each file
//                                        and its range read once and compared;
//                                        then the index as it was
//   floor_pack compare ORIGINAL          the comparison alone
//   floor_pack append FOLDER FILE...     the files appended to FOLDER/soundgc.big
//                                        and its index written anew beside it
//                                        and renamed over the old one, all
//                                        flushed: what a mod applied in place
//                                        cannot avoid writing
//
// With "sync", both outputs are flushed to the disk at the end, as
// archive_pack does before it renames its files into place.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

alignas(4096) unsigned char file_bytes[1U << 20U];
alignas(4096) unsigned char range_bytes[1U << 20U];

void put_word(std::string &out, std::uint32_t word) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((word >> shift) & 0xFFU);
    }
}

std::uint32_t word(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
           static_cast<std::uint32_t>(bytes[2]) << 16U |
           static_cast<std::uint32_t>(bytes[3]) << 24U;
}

bool copy_all(int from, off_t from_offset, int to, off_t to_offset, std::size_t size) {
    while (size > 0) {
        ssize_t copied = copy_file_range(from, &from_offset, to, &to_offset, size, 0);
        if (copied <= 0) {
            return false;
        }
        size -= static_cast<std::size_t>(copied);
    }
    return true;
}

struct packing {
    int data = -1;
    off_t end = 0;
    std::string index;
    std::uint32_t next_id = 0;
};

bool pack_folder(packing &into, int folder, const std::string &prefix) {
    DIR *listing = fdopendir(folder);
    if (listing == nullptr) {
        return false;
    }
    bool packed = true;
    while (const dirent *entry = readdir(listing)) {
        if (entry->d_name[0] == '.' ||
            (prefix.empty() && std::strncmp(entry->d_name, "soundgc.", 8) == 0)) {
            continue;
        }
        std::string name = prefix + entry->d_name;
        if (entry->d_type == DT_DIR) {
            int inner = openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY);
            packed = inner >= 0 && pack_folder(into, inner, name + "/");
        } else {
            int file = openat(dirfd(listing), entry->d_name, O_RDONLY);
            struct stat status {};
            packed =
                file >= 0 && fstat(file, &status) == 0 &&
                copy_all(file, 0, into.data, into.end, static_cast<std::size_t>(status.st_size));
            close(file);
            put_word(into.index, into.next_id++);
            put_word(into.index, static_cast<std::uint32_t>(into.end));
            put_word(into.index, static_cast<std::uint32_t>(status.st_size));
            put_word(into.index, 0);
            put_word(into.index, static_cast<std::uint32_t>(name.size() + 1));
            into.index.append(name.c_str(), name.size() + 1);
            into.end += status.st_size;
        }
        if (!packed) {
            break;
        }
    }
    closedir(listing);
    return packed;
}

bool write_index(const std::string &path, const std::string &index, bool flush) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written =
        file >= 0 && write(file, index.data(), index.size()) == static_cast<ssize_t>(index.size());
    written = written && (!flush || fsync(file) == 0);
    return close(file) == 0 && written;
}

int create(const std::string &out, bool flush) {
    packing into{};
    into.data = open((out + "/soundgc.big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int top = open(".", O_RDONLY | O_DIRECTORY);
    if (into.data < 0 || top < 0 || !pack_folder(into, top, "")) {
        return 1;
    }
    bool flushed = !flush || fsync(into.data) == 0;
    return close(into.data) == 0 && flushed && write_index(out + "/soundgc.fat", into.index, flush)
               ? 0
               : 1;
}

bool read_whole(const std::string &path, std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char block[1U << 16U];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        bytes.append(block, got);
    }
    return std::fclose(file) == 0;
}

// Reads the file and its range once, as a comparison must.
bool read_file_and_range(const char *name, int data, off_t start, std::size_t size) {
    int file = open(name, O_RDONLY);
    if (file < 0) {
        return false;
    }
    for (std::size_t done = 0; done < size;) {
        std::size_t wanted = size - done < sizeof file_bytes ? size - done : sizeof file_bytes;
        ssize_t mine = pread(file, file_bytes, wanted, static_cast<off_t>(done));
        ssize_t theirs = pread(data, range_bytes, wanted, start + static_cast<off_t>(done));
        if (mine <= 0 || theirs <= 0) {
            break;
        }
        (void)std::memcmp(file_bytes, range_bytes, static_cast<std::size_t>(mine));
        done += static_cast<std::size_t>(mine);
    }
    return close(file) == 0;
}

// Reads every file the index names and its range once.
bool compare_all(const std::string &index, int data) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(index.data());
    for (std::size_t at = 0; at + 20 <= index.size();) {
        std::uint32_t name_length = word(bytes + at + 16);
        if (!read_file_and_range(index.c_str() + at + 20, data, word(bytes + at + 4),
                                 word(bytes + at + 8))) {
            return false;
        }
        at += 20 + name_length;
    }
    return true;
}

int update(const std::string &original, const std::string &out, bool flush) {
    std::string index;
    int data = open((original + "/soundgc.big").c_str(), O_RDONLY);
    int copy = open((out + "/soundgc.big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat status {};
    if (!read_whole(original + "/soundgc.fat", index) || data < 0 || copy < 0 ||
        fstat(data, &status) != 0 ||
        !copy_all(data, 0, copy, 0, static_cast<std::size_t>(status.st_size)) ||
        !compare_all(index, data)) {
        return 1;
    }
    bool flushed = !flush || fsync(copy) == 0;
    return close(copy) == 0 && flushed && write_index(out + "/soundgc.fat", index, flush) ? 0 : 1;
}

// The part of an update that no way of writing the pair avoids: telling which
// files changed.
int compare(const std::string &original) {
    std::string index;
    int data = open((original + "/soundgc.big").c_str(), O_RDONLY);
    return read_whole(original + "/soundgc.fat", index) && data >= 0 && compare_all(index, data)
               ? 0
               : 1;
}

int append(const std::string &folder, char **files, int count) {
    std::string index;
    int data =
        open((folder + "/soundgc.big").c_str(), O_WRONLY); // copy_file_range refuses O_APPEND
    if (!read_whole(folder + "/soundgc.fat", index) || data < 0) {
        return 1;
    }
    for (int which = 0; which < count; ++which) {
        int file = open(files[which], O_RDONLY);
        struct stat status {};
        off_t end = lseek(data, 0, SEEK_END);
        bool copied = file >= 0 && fstat(file, &status) == 0 && end >= 0 &&
                      copy_all(file, 0, data, end, static_cast<std::size_t>(status.st_size));
        close(file);
        if (!copied) {
            return 1;
        }
    }
    std::string temporary = folder + "/.soundgc.fat.floor";
    bool flushed = fsync(data) == 0;
    return close(data) == 0 && flushed && write_index(temporary, index, true) &&
                   rename(temporary.c_str(), (folder + "/soundgc.fat").c_str()) == 0
               ? 0
               : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "create") == 0) {
        return create(argv[2], argc > 3 && std::strcmp(argv[3], "sync") == 0);
    }
    if (argc >= 4 && std::strcmp(argv[1], "update") == 0) {
        return update(argv[2], argv[3], argc > 4 && std::strcmp(argv[4], "sync") == 0);
    }
    if (argc >= 3 && std::strcmp(argv[1], "compare") == 0) {
        return compare(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "append") == 0) {
        return append(argv[2], argv + 3, argc - 3);
    }
    std::fprintf(stderr, "usage: floor_pack create OUT [sync] | update ORIGINAL OUT [sync] | "
                         "compare ORIGINAL | append FOLDER FILE...\n");
    return 2;
}
