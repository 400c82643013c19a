// Writes a small example archive, "soundgc.fat" and "soundgc.big", into the
// current folder: a few short entries, two of them in folders of their own.
#include "archive_fixture.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

int main() {
    struct example_entry {
        const char *name;
        std::string bytes;
    };
    const example_entry entries[] = {
        {"readme.txt", "Example archive for archive_unpack.\n"},
        {"music/theme.txt", "la la la\n"},
        {"sfx/click.txt", "click\n"},
        {"sfx/beep.txt", "beep beep\n"},
    };
    std::string index;
    std::string data;
    std::uint32_t entry_id = 100;
    for (const example_entry &entry : entries) {
        index += record_bytes(entry_id++, static_cast<std::uint32_t>(data.size()),
                              static_cast<std::uint32_t>(entry.bytes.size()), entry.name);
        data += entry.bytes;
    }
    try {
        write_file("soundgc.fat", index);
        write_file("soundgc.big", data);
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    return 0;
}
