#include "pack_messages.h"

#include "platform/platform.h"

#include <cerrno>

std::string shown(const std::string &text) {
    static const char HEX_DIGITS[] = "0123456789abcdef";
    std::string escaped;
    for (char byte : text) {
        auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code != 0x7F) {
            escaped += byte;
        } else if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else {
            escaped += "\\x";
            escaped += HEX_DIGITS[code >> 4U];
            escaped += HEX_DIGITS[code & 0xFU];
        }
    }
    return escaped;
}

void report_line(const std::string &message) {
    std::string line = "archive_pack: " + shown(message) + "\n";
    // Unchecked: with standard error gone there is nowhere left to say so.
    (void)write_standard_error(line.data(), line.size());
}

void report(const std::string &what, const std::string &reason) {
    report_line(what + ": " + reason);
}

void report_errno(const std::string &what) {
    report(what, error_text(errno));
}

std::string path_in(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}
