#include "pack_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void report(const std::string &what, const std::string &reason) {
    // Unchecked: with standard error gone there is nowhere left to say so.
    (void)std::fprintf(stderr, "archive_pack: %s: %s\n", what.c_str(), reason.c_str());
}

void report_errno(const std::string &what) {
    report(what, std::strerror(errno));
}

std::string path_in(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
