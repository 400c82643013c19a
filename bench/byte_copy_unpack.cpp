// A straightforward unpacker for comparison: buffered stdio throughout, the
// data copied one byte per read and one byte per write. It checks little and
// trusts the archive, so it is only for the benchmark's own workloads.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Builds the value from the lowest byte up, so the result doesn't depend on the host's byte order:
// 10 02 00 00 in hex gives 0x210. A short read leaves value untouched, and main's loop takes it as
// the end of the index.
bool read_word(std::FILE *file, std::uint32_t &value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) {
        return false;
    }
    value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
            static_cast<std::uint32_t>(bytes[2]) << 16U |
            static_cast<std::uint32_t>(bytes[3]) << 24U;
    return true;
}

// Opens first and makes a folder only when that fails, so entries in existing folders cost no
// mkdir. Only the last level is made: "a/b/c.wav" creates "a/b" and needs "a" to exist. The name
// is cut at the slash and restored, so it must be writable.
std::FILE *open_output(char *name) {
    std::FILE *output = std::fopen(name, "wb");
    if (output != nullptr) {
        return output;
    }
    char *slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        return nullptr;
    }
    *slash = '\0';
    std::printf("create dir %s\n", name);
    mkdir(name, 0777);
    *slash = '/';
    return std::fopen(name, "wb");
}

} // namespace

int main() {
    std::FILE *index = std::fopen("soundgc.fat", "rb");
    std::FILE *data = std::fopen("soundgc.big", "rb");
    if (index == nullptr || data == nullptr) {
        return 1;
    }
    std::uint32_t entry_id = 0;
    while (read_word(index, entry_id)) {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        std::uint32_t reserved = 0;
        std::uint32_t name_length = 0;
        // Room for the longest accepted name, 256 bytes, and the terminator added below.
        char name[257];
        if (!read_word(index, start) || !read_word(index, size) || !read_word(index, reserved) ||
            !read_word(index, name_length) || name_length > 256 ||
            std::fread(name, 1, name_length, index) != name_length) {
            return 1;
        }
        name[name_length] = '\0';
        std::printf("%d %s \t start: %08x\tsize: %d\n", static_cast<int>(entry_id), name, start,
                    static_cast<int>(size));
        std::FILE *output = open_output(name);
        if (output == nullptr) {
            return 1;
        }
        // Each entry carries its own start, so the index need not follow the order of the data.
        std::fseek(data, static_cast<long>(start), SEEK_SET);
        for (std::uint32_t copied = 0; copied < size; ++copied) {
            std::fputc(std::fgetc(data), output);
        }
        std::fclose(output);
    }
    return 0;
}
