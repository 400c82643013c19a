#include "extraction_run.h"

#include "listing_output.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr const char *INDEX_FILE_NAME = "soundgc.fat";
constexpr const char *DATA_FILE_NAME = "soundgc.big";

// Every line the tool prints but the listing line. These are printed whole:
constexpr const char *INDEX_OPEN_FAILED = "error opening soundgc.fat\n";
constexpr const char *DATA_OPEN_FAILED = "error opening soundgc.big\n";
constexpr const char *RESERVED_NOT_ZERO = "***nonzero?\n";
constexpr const char *NAME_TOO_LONG = "name too long in soundgc.fat\n";
constexpr const char *INDEX_CUT_SHORT = "unexpected end of soundgc.fat\n";
constexpr const char *INDEX_UNREADABLE = "error reading soundgc.fat\n";
constexpr const char *DATA_CUT_SHORT = "unexpected end of soundgc.big\n";
constexpr const char *DATA_UNREADABLE = "error reading soundgc.big\n";
// and these are followed by a name and a line feed:
constexpr const char *CREATING_DIRECTORY = "create dir ";
constexpr const char *OUTPUT_OPEN_FAILED = "error opening ";
constexpr const char *UNSAFE_PATH = "unsafe path ";
constexpr const char *ARCHIVE_FILE_NAMED = "refusing to overwrite ";
constexpr const char *OUTPUT_WRITE_FAILED = "error writing ";

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as for any new file
constexpr mode_t NEW_DIRECTORY_MODE = 0777;

constexpr std::size_t INDEX_BUFFER_SIZE = std::size_t{64} * 1024;
// Large enough that the calls cost little beside the copying: 1 MiB measured
// the same, and would add to the peak memory.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{256} * 1024;

// See copy_through_buffer_first and buffer_place.
constexpr std::uint32_t PAGE_SIZE_ASSUMED = 4096;
constexpr std::uint32_t SMALL_ENTRY_SIZE = 16 * 1024;
constexpr std::size_t ALIASING_MARGIN = 256;

// Both buffers serve the whole run; nothing is allocated per entry. The copy
// buffer starts on a page and has room for the shift that buffer_place makes.
char index_buffer[INDEX_BUFFER_SIZE];
alignas(PAGE_SIZE_ASSUMED) unsigned char copy_buffer[COPY_BUFFER_SIZE + ALIASING_MARGIN];

bool kernel_copy_usable = true;
bool buffer_for_unaligned = false;

enum class open_outcome { opened, failed, archive_file };

void print_line(const char *line) {
    output_text(line);
    output_line_done();
}

void print_with_name(const char *message, const char *name) {
    output_text(message);
    output_text(name);
    output_text("\n");
    output_line_done();
}

std::int64_t as_signed(std::uint32_t word) {
    return word < 0x80000000U ? std::int64_t{word} : std::int64_t{word} - 0x100000000LL;
}

void print_listing_line(const index_record &record, const char *name) {
    output_signed(as_signed(record.entry_id));
    output_text(" ");
    output_text(name);
    output_text(" \t start: ");
    output_hex8(record.start);
    output_text("\tsize: ");
    output_signed(as_signed(record.size));
    output_text("\n");
    output_line_done();
}

// A name may not lead out of the current folder: it must not start with '/'
// and no '/'-separated component may be "..".
bool is_safe_path(const char *name) {
    if (name[0] == '/') {
        return false;
    }
    const char *component = name;
    for (;;) {
        const char *end = std::strchr(component, '/');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        component = end + 1;
    }
}

bool is_archive_file(const struct stat &status, const archive_files &archive) {
    for (int which = 0; which < 2; ++which) {
        if (status.st_dev == archive.device[which] && status.st_ino == archive.inode[which]) {
            return true;
        }
    }
    return false;
}

// Decides about a file that already stood at the entry's path and is open for
// writing, not yet truncated: it is emptied only once it is known not to be one
// of the archive's own files. Devices and pipes have no length to cut.
open_outcome prepare_existing_output(int output, const archive_files &archive) {
    struct stat status {};
    if (fstat(output, &status) != 0) {
        return open_outcome::failed;
    }
    if (is_archive_file(status, archive)) {
        return open_outcome::archive_file;
    }
    if (S_ISREG(status.st_mode) && ftruncate(output, 0) != 0) {
        return open_outcome::failed;
    }
    return open_outcome::opened;
}

// One attempt at opening an entry's output. The file is first created
// exclusively: a new file cannot be one of the archive's, so the common case
// costs a single call and needs no check.
open_outcome try_open_output(const char *name, const archive_files &archive, int &output) {
    output = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (output >= 0) {
        return open_outcome::opened;
    }
    if (errno != EEXIST) {
        return open_outcome::failed;
    }
    output = open(name, O_WRONLY | O_CLOEXEC);
    if (output < 0) {
        return open_outcome::failed;
    }
    open_outcome outcome = prepare_existing_output(output, archive);
    if (outcome != open_outcome::opened) {
        (void)close(output); // nothing was written through it
        output = -1;
    }
    return outcome;
}

bool refused_by_kernel(int error) {
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP;
}

// Copies in the kernel while it makes progress, advancing offset and remaining.
// The bytes never pass through the process, and a file system that shares
// extents may not copy them at all.
void copy_in_kernel(int data, int output, off_t &offset, std::size_t &remaining) {
    while (remaining > 0) {
        ssize_t copied = copy_file_range(data, &offset, output, nullptr, remaining, 0);
        if (copied > 0) {
            remaining -= static_cast<std::size_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes or an error: the buffered copy takes over the rest of the
        // entry and tells the end of the data, a read error and a write error
        // apart. A kernel or file system without the call is not asked again.
        if (copied < 0 && refused_by_kernel(errno)) {
            kernel_copy_usable = false;
        }
        return;
    }
}

// copy_file_range is the default: the bytes never pass through the process,
// and a file system that shares extents need not copy them at all. But where
// the kernel copies through the page cache (ext4, tmpfs), a range that does
// not start on a page boundary goes through a pipe in page fragments, and
// there pread and write through the buffer measured 10 to 20 % faster for
// entries of 16 KiB and up. Small entries stay in the kernel, where one call
// beats two, and so do aligned ones, where the kernel copy was as fast or
// faster. Unaligned ranges cannot share extents anywhere, but on file systems
// not measured (network ones may copy on the server) the kernel copy stays.
bool copy_through_buffer_first(std::uint32_t start, std::uint32_t size) {
    return buffer_for_unaligned && size >= SMALL_ENTRY_SIZE && start % PAGE_SIZE_ASSUMED != 0;
}

// Where in the buffer the bytes read from offset go. The kernel's copy into and
// out of the buffer runs at half speed when the place it writes to lies a few
// bytes (up to 24 measured, on starts at every offset within a page) past the
// place it reads from, counted within a page. The write out of the buffer goes
// to a page-aligned place of the output, so the bytes start on a page of the
// buffer; but when offset lies in the last bytes of its page, the read would
// then write just past where it reads, and the bytes start a little further in.
unsigned char *buffer_place(off_t offset) {
    std::size_t in_page = static_cast<std::size_t>(offset) % PAGE_SIZE_ASSUMED;
    return in_page > PAGE_SIZE_ASSUMED - ALIASING_MARGIN ? copy_buffer + ALIASING_MARGIN
                                                         : copy_buffer;
}

copy_result copy_through_buffer(int data, int output, off_t offset, std::size_t remaining) {
    while (remaining > 0) {
        unsigned char *place = buffer_place(offset);
        std::size_t wanted = std::min(remaining, COPY_BUFFER_SIZE);
        ssize_t got = pread(data, place, wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return copy_result::data_unreadable;
        }
        if (got == 0) {
            return copy_result::data_short;
        }
        if (!write_all(output, place, static_cast<std::size_t>(got))) {
            return copy_result::output_unwritable;
        }
        offset += got;
        remaining -= static_cast<std::size_t>(got);
    }
    return copy_result::copied;
}

// Prints what went wrong with an entry's copy, if anything; true when nothing did.
bool report_copy(copy_result result, const char *name) {
    switch (result) {
    case copy_result::copied:
        return true;
    case copy_result::data_short:
        print_line(DATA_CUT_SHORT);
        return false;
    case copy_result::data_unreadable:
        print_line(DATA_UNREADABLE);
        return false;
    case copy_result::output_unwritable:
        print_with_name(OUTPUT_WRITE_FAILED, name);
        return false;
    }
    return false;
}

bool extract_entry(const index_record &record, name_buffer &name, int data,
                   const archive_files &archive) {
    print_listing_line(record, name);
    if (record.reserved != 0) {
        print_line(RESERVED_NOT_ZERO);
    }
    int output = open_entry_output(name, archive);
    if (output < 0) {
        return false;
    }
    copy_result result = copy_entry_data(data, output, record.start, record.size);
    if (close(output) != 0 && result == copy_result::copied) {
        result = copy_result::output_unwritable;
    }
    return report_copy(result, name);
}

// Walks the index to its end; false when a record or an entry stopped the run.
bool extract_entries(std::FILE *index, int data, const archive_files &archive) {
    index_record record{};
    name_buffer name{};
    for (;;) {
        switch (read_index_record(index, record, name)) {
        case index_read_result::record_read:
            if (!extract_entry(record, name, data, archive)) {
                return false;
            }
            break;
        case index_read_result::index_end:
            return true;
        case index_read_result::name_too_long:
            print_line(NAME_TOO_LONG);
            return false;
        case index_read_result::index_cut_short:
            print_line(INDEX_CUT_SHORT);
            return false;
        case index_read_result::index_unreadable:
            print_line(INDEX_UNREADABLE);
            return false;
        }
    }
}

// Opens one archive file for reading and notes which file it is. A directory
// holds no archive and counts as a file that cannot be opened.
int open_input(const char *name, dev_t &device, ino_t &inode) {
    int input = open(name, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(input, &status) != 0 || S_ISDIR(status.st_mode)) {
        (void)close(input); // open for reading only: nothing to lose
        return -1;
    }
    device = status.st_dev;
    inode = status.st_ino;
    return input;
}

std::FILE *open_index(archive_files &archive) {
    int input = open_input(INDEX_FILE_NAME, archive.device[0], archive.inode[0]);
    if (input < 0) {
        return nullptr;
    }
    std::FILE *index = fdopen(input, "rb");
    if (index == nullptr) {
        (void)close(input); // open for reading only: nothing to lose
        return nullptr;
    }
    // Unchecked: setvbuf fails only on arguments that are not these.
    (void)std::setvbuf(index, index_buffer, _IOFBF, sizeof index_buffer);
    return index;
}

// Opens both archive files and extracts every entry; true when all went well.
bool extract_archive() {
    archive_files archive{};
    std::FILE *index = open_index(archive);
    if (index == nullptr) {
        print_line(INDEX_OPEN_FAILED);
        return false;
    }
    int data = open_input(DATA_FILE_NAME, archive.device[1], archive.inode[1]);
    if (data < 0) {
        (void)std::fclose(index); // open for reading only: nothing to lose
        print_line(DATA_OPEN_FAILED);
        return false;
    }
    choose_copy_method(data);
    bool complete = extract_entries(index, data, archive);
    // Both are open for reading only: closing them cannot lose anything.
    (void)std::fclose(index);
    (void)close(data);
    return complete;
}

} // namespace

int run_extraction() {
    // Past a file-size limit a write then fails with EFBIG and is reported like
    // a full disk, instead of the signal ending the run with its listing unwritten.
    (void)std::signal(SIGXFSZ, SIG_IGN); // cannot fail for a valid signal
    output_start();
    bool extracted = extract_archive();
    bool listed = output_finish();
    return extracted && listed ? 0 : 1;
}

int open_entry_output(name_buffer &name, const archive_files &archive) {
    if (!is_safe_path(name)) {
        print_with_name(UNSAFE_PATH, name);
        return -1;
    }
    int output = -1;
    open_outcome outcome = try_open_output(name, archive, output);
    char *last_slash = std::strrchr(name, '/');
    if (outcome == open_outcome::failed && last_slash != nullptr) {
        // Whatever made the first attempt fail, the parent directory is made and
        // the open tried once more: trying first keeps the common case, where
        // the directory exists, at one call. Only the immediate parent is made,
        // so "a/b/c" needs "a" to exist already, perhaps from an earlier entry.
        *last_slash = '\0';
        print_with_name(CREATING_DIRECTORY, name);
        (void)mkdir(name, NEW_DIRECTORY_MODE); // unchecked: the second attempt tells
        *last_slash = '/';
        outcome = try_open_output(name, archive, output);
    }
    if (outcome == open_outcome::archive_file) {
        print_with_name(ARCHIVE_FILE_NAMED, name);
        return -1;
    }
    if (outcome == open_outcome::failed) {
        print_with_name(OUTPUT_OPEN_FAILED, name);
        return -1;
    }
    return output;
}

copy_result copy_entry_data(int data, int output, std::uint32_t start, std::uint32_t size) {
    off_t offset = start;
    std::size_t remaining = size;
    if (kernel_copy_usable && !copy_through_buffer_first(start, size)) {
        copy_in_kernel(data, output, offset, remaining);
    }
    if (remaining == 0) {
        return copy_result::copied;
    }
    return copy_through_buffer(data, output, offset, remaining);
}

void choose_copy_method(int data) {
    struct statfs file_system {};
    // Unknown when fstatfs fails: the kernel copy is then used throughout.
    buffer_for_unaligned =
        fstatfs(data, &file_system) == 0 &&
        (file_system.f_type == EXT4_SUPER_MAGIC || file_system.f_type == TMPFS_MAGIC);
}

void set_kernel_copy(bool enabled) {
    kernel_copy_usable = enabled;
}
