// The platform layer on Windows: the process, the standard streams, files and
// the copy (the folders are in platform_windows_folders.cpp). Plain Win32 and
// the C run-time's stream over a handle. Names go to the system through the
// narrow (ANSI code page) calls, byte for byte, as the C library's fopen does
// there; '/' and '\' both separate. There is no copy in the kernel: every copy
// goes through the tools' buffer, with ReadFile and WriteFile.
#include "platform.h"
#include "windows_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <string>

using windows_layer::file_of;
using windows_layer::handle_of;
using windows_layer::SHARE_ALL;

namespace {

// The most one ReadFile or WriteFile is asked for.
constexpr std::size_t LARGEST_CALL = std::size_t{1} << 30U;

struct error_mapping {
    DWORD system;
    int error;
};

const error_mapping ERROR_MAPPINGS[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_FILE_TOO_LARGE, EFBIG},
};

// The words glibc has for these, so that messages read the same on every
// platform; the C run-time's own words for any other.
struct error_words {
    int error;
    const char *text;
};

const error_words ERROR_WORDS[] = {
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {EEXIST, "File exists"},
    {ENOSPC, "No space left on device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {ENOTEMPTY, "Directory not empty"},
    {EXDEV, "Invalid cross-device link"},
    {ENAMETOOLONG, "File name too long"},
    {EBADF, "Bad file descriptor"},
    {ENOMEM, "Cannot allocate memory"},
    {ENOSYS, "Function not implemented"},
    {EOPNOTSUPP, "Operation not supported"},
    {EPIPE, "Broken pipe"},
    {ELOOP, "Too many levels of symbolic links"},
    {EINVAL, "Invalid argument"},
    {EFBIG, "File too large"},
    {EIO, "Input/output error"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {EPERM, "Operation not permitted"},
};

bool write_all_to(HANDLE handle, const void *bytes, std::size_t count, OVERLAPPED *at) {
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        DWORD wanted = static_cast<DWORD>(count < LARGEST_CALL ? count : LARGEST_CALL);
        DWORD written = 0;
        if (WriteFile(handle, next, wanted, &written, at) == 0 || written == 0) {
            windows_layer::set_errno_from_last_error();
            return false;
        }
        next += written;
        count -= written;
        if (at != nullptr) {
            ULONGLONG offset = (ULONGLONG{at->OffsetHigh} << 32U | at->Offset) + written;
            at->Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
            at->OffsetHigh = static_cast<DWORD>(offset >> 32U);
        }
    }
    return true;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return at;
}

platform_file opened(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        windows_layer::set_errno_from_last_error();
        return NO_FILE;
    }
    return file_of(handle);
}

} // namespace

namespace windows_layer {

void set_errno_from_last_error() {
    DWORD system = GetLastError();
    const error_mapping *found =
        std::find_if(std::begin(ERROR_MAPPINGS), std::end(ERROR_MAPPINGS),
                     [system](const error_mapping &mapping) { return mapping.system == system; });
    errno = found != std::end(ERROR_MAPPINGS) ? found->error : EIO;
}

bool describe_handle(HANDLE handle, file_info &info) {
    info = {file_kind::other, {0, 0}, 0, 0, 0, 0, 0};
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        return true; // a console, a pipe, a device: no file of the disk
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (GetFileInformationByHandle(handle, &about) == 0) {
        set_errno_from_last_error();
        return false;
    }
    if ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info.kind = file_kind::link;
    } else if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = file_kind::folder;
    } else {
        info.kind = file_kind::regular;
    }
    info.identity = {about.dwVolumeSerialNumber,
                     ULONGLONG{about.nFileIndexHigh} << 32U | about.nFileIndexLow};
    info.size = ULONGLONG{about.nFileSizeHigh} << 32U | about.nFileSizeLow;
    info.links = about.nNumberOfLinks;
    return true;
}

HANDLE open_existing(const char *name, DWORD access, DWORD flags) {
    return CreateFileA(name, access, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

} // namespace windows_layer

void prepare_process() {
    // Bytes as they are on standard output and error: lines end in "\n" alone,
    // as on every other platform. No dialog box for a drive that is not ready.
    (void)_setmode(_fileno(stdout), _O_BINARY); // standard streams: cannot fail
    (void)_setmode(_fileno(stderr), _O_BINARY);
    (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); // returns the old mode
}

std::uint64_t process_number() {
    return GetCurrentProcessId();
}

const char *error_text(int error) {
    const error_words *found =
        std::find_if(std::begin(ERROR_WORDS), std::end(ERROR_WORDS),
                     [error](const error_words &words) { return words.error == error; });
    return found != std::end(ERROR_WORDS) ? found->text : std::strerror(error);
}

std::uint64_t monotonic_milliseconds() {
    return GetTickCount64();
}

bool change_folder(const char *path) {
    if (SetCurrentDirectoryA(path) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

void wait_for_key_before_the_console_closes() {
    DWORD processes[2];
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // One process on the console: this one, which made it. Another would be
    // the command prompt the tool was started from, which keeps it open.
    if (GetConsoleProcessList(processes, 2) != 1 || GetFileType(input) != FILE_TYPE_CHAR ||
        GetConsoleMode(input, &mode) == 0) {
        return;
    }
    static const char PROMPT[] = "Press a key to close this window.\n";
    (void)write_standard_error(PROMPT, sizeof PROMPT - 1); // the console: nothing else to do
    (void)FlushConsoleInputBuffer(input);                  // keys pressed before do not count
    INPUT_RECORD event{};
    DWORD read = 0;
    while (ReadConsoleInputW(input, &event, 1, &read) != 0 && read == 1) {
        if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown != 0) {
            return;
        }
    }
}

bool standard_output_is_terminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool standard_error_is_terminal() {
    return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

platform_file standard_output_file() {
    return file_of(GetStdHandle(STD_OUTPUT_HANDLE));
}

namespace {

// Writes text to a console in its wide characters, read from the ANSI code
// page, as the names' bytes are meant: a console shows narrow bytes through
// its own (OEM) code page, which would show other characters. Files and
// pipes get the bytes as they stand. False when handle is no console.
bool write_to_console(HANDLE handle, const void *bytes, std::size_t count) {
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) {
        return false;
    }
    const char *next = static_cast<const char *>(bytes);
    while (count > 0) {
        int piece = static_cast<int>(count < LARGEST_CALL / 4 ? count : LARGEST_CALL / 4);
        std::wstring wide(static_cast<std::size_t>(piece), L'\0');
        int length = MultiByteToWideChar(CP_ACP, 0, next, piece, wide.data(), piece);
        DWORD written = 0;
        if (length > 0) {
            (void)WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written,
                                nullptr); // a console that cannot be written to is no failure
        }
        next += piece;
        count -= static_cast<std::size_t>(piece);
    }
    return true;
}

bool write_standard(DWORD which, const void *bytes, std::size_t count) {
    HANDLE handle = GetStdHandle(which);
    return write_to_console(handle, bytes, count) || write_all_to(handle, bytes, count, nullptr);
}

} // namespace

bool write_standard_output(const void *bytes, std::size_t count) {
    return write_standard(STD_OUTPUT_HANDLE, bytes, count);
}

bool write_standard_error(const void *bytes, std::size_t count) {
    return write_standard(STD_ERROR_HANDLE, bytes, count);
}

platform_file open_for_reading(const char *name) {
    return opened(windows_layer::open_existing(name, GENERIC_READ, 0));
}

platform_file open_for_reading_now(const char *name) {
    return open_for_reading(name); // no FIFO on Windows waits for its writer
}

platform_file create_file(const char *name) {
    return opened(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

platform_file open_for_writing(const char *name) {
    return opened(CreateFileA(name, GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

platform_file open_for_reading_and_writing(const char *name) {
    return opened(windows_layer::open_existing(name, GENERIC_READ | GENERIC_WRITE, 0));
}

bool cut_file_to(platform_file file, std::uint64_t size) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(handle_of(file), end, nullptr, FILE_BEGIN) == 0 ||
        SetEndOfFile(handle_of(file)) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

bool modification_time_of(platform_file file, file_time &time) {
    FILETIME written{};
    if (GetFileTime(handle_of(file), nullptr, nullptr, &written) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    time = {static_cast<std::int64_t>(windows_layer::filetime_value(written)), 0};
    return true;
}

bool set_modification_time(platform_file file, const file_time &time) {
    // Given explicitly, the time also stays as set when the handle closes.
    FILETIME written = windows_layer::filetime_of(static_cast<std::uint64_t>(time.whole));
    if (SetFileTime(handle_of(file), nullptr, nullptr, &written) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

bool take_permissions_of(platform_file file, const file_info &replaced) {
    (void)file; // a new file takes its folder's permissions, as the one it replaces did
    (void)replaced;
    return true;
}

bool describe_file(platform_file file, file_info &info) {
    return windows_layer::describe_handle(handle_of(file), info);
}

bool empty_file(platform_file file) {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) == 0 ||
        SetEndOfFile(handle_of(file)) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

void close_file(platform_file file) {
    (void)CloseHandle(handle_of(file)); // read, or its writing already checked
}

bool close_written_file(platform_file file) {
    if (CloseHandle(handle_of(file)) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

bool flush_file(platform_file file) {
    if (FlushFileBuffers(handle_of(file)) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}

std::FILE *stream_of(platform_file file) {
    int descriptor = _open_osfhandle(file, _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        return nullptr;
    }
    // Should _fdopen fail, the descriptor keeps the handle, which the
    // caller then closes: it is not closed twice.
    return _fdopen(descriptor, "rb");
}

bool look_up(const char *name, file_info &info) {
    HANDLE handle = windows_layer::open_existing(name, 0, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    bool described = windows_layer::describe_handle(handle, info);
    (void)CloseHandle(handle); // opened for its attributes only
    return described;
}

long long read_at(platform_file file, void *into, std::size_t count, std::uint64_t offset) {
    OVERLAPPED at = at_offset(offset);
    DWORD wanted = static_cast<DWORD>(count < LARGEST_CALL ? count : LARGEST_CALL);
    DWORD got = 0;
    if (ReadFile(handle_of(file), into, wanted, &got, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        windows_layer::set_errno_from_last_error();
        return -1;
    }
    return got;
}

bool write_all_at(platform_file file, const void *bytes, std::size_t count, std::uint64_t offset) {
    OVERLAPPED at = at_offset(offset);
    return write_all_to(handle_of(file), bytes, count, &at);
}

bool write_all(platform_file file, const void *bytes, std::size_t count) {
    return write_all_to(handle_of(file), bytes, count, nullptr);
}

bool next_data_run(platform_file file, std::uint64_t from, std::uint64_t size, std::uint64_t &start,
                   std::uint64_t &end) {
    (void)file; // sparse files are rare on Windows: the rest is one run
    start = from;
    end = size;
    return from < size;
}

void expect_reading_through(platform_file file) {
    (void)file; // Windows takes the hint only when a file is opened
}

void start_writeback(platform_file file, std::uint64_t offset, std::uint64_t count) {
    (void)file; // no such hint: FlushFileBuffers before the renames writes it all
    (void)offset;
    (void)count;
}

bool make_folder(const char *name) {
    if (CreateDirectoryA(name, nullptr) == 0) {
        windows_layer::set_errno_from_last_error();
        return false;
    }
    return true;
}
