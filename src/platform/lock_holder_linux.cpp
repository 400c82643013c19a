// Who holds a folder's lock, on Linux: the kernel lists each file's locks in
// /proc/locks, with the process that took it, and in the fdinfo of every
// descriptor open on it. The process that took the lock may have gone while
// another (the serving process a mount started in the background) holds its
// descriptor still: the holder is the process whose descriptor has it.
#include "platform.h"
#include "posix_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using posix_layer::descriptor;

namespace {

// The text of a small file of /proc; what cannot be read (a process or a
// descriptor gone meanwhile) is empty.
std::string text_of(const std::string &path) {
    std::string text;
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    char chunk[4096];
    for (ssize_t got = read(file, chunk, sizeof chunk); got > 0;
         got = read(file, chunk, sizeof chunk)) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    (void)close(file); // only read
    return text;
}

// How /proc writes the file of a lock: "<major>:<minor>:<inode> ", in hex
// but for the inode.
std::string lock_key(const struct stat &status) {
    char key[64];
    (void)std::snprintf(key, sizeof key, "%02x:%02x:%llu ", major(status.st_dev),
                        minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    return key;
}

// Whether a lock line of text (/proc/locks, or a descriptor's fdinfo) is an
// exclusive flock on the file of key.
bool has_lock_on(const std::string &text, const std::string &key) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t start = text.rfind('\n', at);
        std::string line = text.substr(start == std::string::npos ? 0 : start + 1, at - start);
        if (line.find("FLOCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
            (at == 0 || text[at - 1] == ' ')) {
            return true;
        }
    }
    return false;
}

// Whether a descriptor of the process holds the lock on the file of key.
bool process_holds(const std::string &process, const std::string &key) {
    std::string folder = "/proc/" + process + "/fdinfo";
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false; // gone, or not ours to read
    }
    bool holds = false;
    for (const dirent *entry = readdir(listing); entry != nullptr && !holds;
         entry = readdir(listing)) {
        holds = entry->d_name[0] != '.' && has_lock_on(text_of(folder + "/" + entry->d_name), key);
    }
    (void)closedir(listing); // only read
    return holds;
}

// The process named in /proc/locks for the lock, which may have gone since.
std::string process_that_took(const std::string &key) {
    std::string locks = text_of("/proc/locks");
    for (std::size_t at = locks.find(key); at != std::string::npos; at = locks.find(key, at + 1)) {
        std::size_t start = locks.rfind('\n', at);
        std::string line = locks.substr(start == std::string::npos ? 0 : start + 1, at - start);
        bool waiting = line.find("->") != std::string::npos; // blocked, not holding
        if (!waiting && line.find("FLOCK") != std::string::npos &&
            line.find("WRITE") != std::string::npos) {
            std::size_t end = line.find_last_not_of(' ');
            std::size_t begin = line.find_last_of(' ', end);
            return line.substr(begin + 1, end - begin);
        }
    }
    return "";
}

// The process that holds the lock: the one that took it, or else the first
// of all whose descriptor has it.
std::string holding_process(const std::string &key) {
    std::string took = process_that_took(key);
    if (took.empty() || process_holds(took, key)) {
        return took;
    }
    DIR *processes = opendir("/proc");
    std::string found;
    for (const dirent *entry = processes != nullptr ? readdir(processes) : nullptr;
         entry != nullptr && found.empty(); entry = readdir(processes)) {
        bool number = std::strspn(entry->d_name, "0123456789") == std::strlen(entry->d_name);
        if (number && process_holds(entry->d_name, key)) {
            found = entry->d_name;
        }
    }
    if (processes != nullptr) {
        (void)closedir(processes); // only read
    }
    return found;
}

} // namespace

bool find_lock_holder(const open_folder &folder, lock_holder &holder) {
    struct stat status {};
    if (fstat(descriptor(folder), &status) != 0) {
        return false;
    }
    std::string process = holding_process(lock_key(status));
    if (process.empty()) {
        return false;
    }
    std::string name = text_of("/proc/" + process + "/comm");
    holder.program = name.substr(0, name.find('\n'));
    holder.process = std::strtoull(process.c_str(), nullptr, 10);
    return !holder.program.empty();
}
