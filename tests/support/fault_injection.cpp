// Makes chosen calls of a tool fail, for the tests: loaded into the tool with
// LD_PRELOAD, it stands in front of the C library's functions below and
// fails those that ARCHIVE_TEST_FAULTS names, the others going through.
//
//   ARCHIVE_TEST_FAULTS="renameat2=EINVAL;linkat:*.old=EPERM;renameat:soundgc.fat=EIO"
//
// Each rule is a call's name, optionally the name its path (the new name of
// a rename or a link, the name opened) must have, as a last component, with
// one '*' at its start or end standing for anything, and the errno to fail
// with; or a signal (SIGINT, SIGTERM, SIGHUP, SIGKILL), which the process sends itself
// right after the call has succeeded; or SWAP, for open only: right after
// the file was opened, "<its last component>.swap" in the current folder is
// renamed over it (in the folder it was opened in), as another program would swap a file between
// two opens; or CUT, for stat only: right after the call, soundgc.fat in the current folder is
// cut to half its size, as another program rewriting the index meanwhile would leave it.
// "io_uring_setup" names that system call, made through syscall(), and "openat" names
// openat2 too; "pthread_create" fails every thread the tool would start. Both names of openat are
// defined below, which the header would make one.
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct error_name {
    const char *name;
    int error;
};

const error_name ERROR_NAMES[] = {
    {"EACCES", EACCES}, {"EINVAL", EINVAL}, {"EIO", EIO},       {"EMLINK", EMLINK},
    {"ENOSPC", ENOSPC}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EROFS", EROFS},
    {"EXDEV", EXDEV},   {"EBUSY", EBUSY},   {"ENOENT", ENOENT}, {"ELOOP", ELOOP},
};

const error_name SIGNAL_NAMES[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};

// What SWAP and CUT stand for among the errno values and signals.
constexpr int SWAP_AFTER = -1000;
constexpr int CUT_AFTER = -1001;

// An errno value, a signal as its negative, SWAP_AFTER or CUT_AFTER.
int error_named(const char *name, std::size_t length) {
    if (length == 4 && std::strncmp(name, "SWAP", 4) == 0) {
        return SWAP_AFTER;
    }
    if (length == 3 && std::strncmp(name, "CUT", 3) == 0) {
        return CUT_AFTER;
    }
    for (const error_name &known : SIGNAL_NAMES) {
        if (std::strlen(known.name) == length && std::strncmp(known.name, name, length) == 0) {
            return -known.error;
        }
    }
    for (const error_name &known : ERROR_NAMES) {
        if (std::strlen(known.name) == length && std::strncmp(known.name, name, length) == 0) {
            return known.error;
        }
    }
    return EIO;
}

bool name_matches(const char *pattern, std::size_t length, const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    std::size_t name_length = std::strlen(name);
    if (length > 0 && pattern[0] == '*') {
        std::size_t tail = length - 1;
        return name_length >= tail &&
               std::strncmp(name + name_length - tail, pattern + 1, tail) == 0;
    }
    if (length > 0 && pattern[length - 1] == '*') {
        return std::strncmp(name, pattern, length - 1) == 0;
    }
    return name_length == length && std::strncmp(name, pattern, length) == 0;
}

// The errno a rule gives call on path, the signal to send after it as a
// negative number, or 0 when no rule names it.
int injected(const char *call, const char *path) {
    const char *rules = std::getenv("ARCHIVE_TEST_FAULTS");
    for (const char *rule = rules; rule != nullptr && *rule != '\0';) {
        const char *end = std::strchr(rule, ';');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - rule) : std::strlen(rule);
        const char *equals = static_cast<const char *>(std::memchr(rule, '=', length));
        const char *colon = static_cast<const char *>(std::memchr(rule, ':', length));
        if (equals != nullptr && (colon == nullptr || colon > equals)) {
            colon = nullptr;
        }
        const char *call_end = colon != nullptr ? colon : equals;
        if (equals != nullptr && static_cast<std::size_t>(call_end - rule) == std::strlen(call) &&
            std::strncmp(rule, call, std::strlen(call)) == 0 &&
            (colon == nullptr ||
             (path != nullptr &&
              name_matches(colon + 1, static_cast<std::size_t>(equals - colon - 1), path)))) {
            return error_named(equals + 1, length - static_cast<std::size_t>(equals + 1 - rule));
        }
        rule = end != nullptr ? end + 1 : nullptr;
    }
    return 0;
}

template <typename function> function real(const char *name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// What a rule asks for after a call that succeeded on path in folder: a
// SWAP renames "<its last component>.swap" of the current folder over it, a
// CUT cuts the current folder's soundgc.fat to half its size, a signal is
// sent.
void act_after(int fault, int folder, const char *path) {
    int error = errno;
    if (fault == SWAP_AFTER) {
        const char *slash = std::strrchr(path, '/');
        std::string swap = std::string(slash != nullptr ? slash + 1 : path) + ".swap";
        (void)real<int (*)(int, const char *, int, const char *)>("renameat")(
            AT_FDCWD, swap.c_str(), folder, path); // once: the swap is gone then
    } else if (fault == CUT_AFTER) {
        struct stat index {};
        if (real<int (*)(const char *, struct stat *)>("stat")("soundgc.fat", &index) == 0) {
            (void)truncate("soundgc.fat", index.st_size / 2); // the test sees what is left
        }
    } else if (fault < 0) {
        (void)kill(getpid(), -fault); // to the process: a helper thread takes no signal
    }
    errno = error;
}

// Fails the call, or makes it and then does what a rule asks for after it;
// path is in folder (AT_FDCWD but for the opens in a folder).
template <typename function, typename... arguments>
int fault_or_call(const char *call, const char *symbol, int folder, const char *path,
                  arguments... given) {
    int fault = injected(call, path);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    int result = real<function>(symbol)(given...);
    if (fault < 0 && result >= 0) {
        act_after(fault, folder, path);
    }
    return result;
}

extern "C" {

int renameat2(int from_folder, const char *from, int to_folder, const char *to,
              unsigned int flags) {
    using call = int (*)(int, const char *, int, const char *, unsigned int);
    return fault_or_call<call>("renameat2", "renameat2", AT_FDCWD, to, from_folder, from, to_folder,
                               to, flags);
}

int renameat(int from_folder, const char *from, int to_folder, const char *to) {
    using call = int (*)(int, const char *, int, const char *);
    return fault_or_call<call>("renameat", "renameat", AT_FDCWD, to, from_folder, from, to_folder,
                               to);
}

int linkat(int from_folder, const char *from, int to_folder, const char *to, int flags) {
    using call = int (*)(int, const char *, int, const char *, int);
    return fault_or_call<call>("linkat", "linkat", AT_FDCWD, to, from_folder, from, to_folder, to,
                               flags);
}

int mkdir(const char *name, mode_t mode) {
    using call = int (*)(const char *, mode_t);
    return fault_or_call<call>("mkdir", "mkdir", AT_FDCWD, name, name, mode);
}

int unlinkat(int folder, const char *name, int flags) {
    using call = int (*)(int, const char *, int);
    return fault_or_call<call>("unlinkat", "unlinkat", AT_FDCWD, name, folder, name, flags);
}

// The mode of an openat that creates, read only then.
#define MODE_OF(flags, last)                                                                       \
    mode_t mode = 0;                                                                               \
    if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) {                              \
        va_list rest;                                                                              \
        va_start(rest, last);                                                                      \
        mode = static_cast<mode_t>(va_arg(rest, unsigned int));                                    \
        va_end(rest);                                                                              \
    }

// openat is openat64 where off_t is asked to be 64 bits; both stand here,
// and rules name them both "openat".
int openat(int folder, const char *name, int flags, ...) {
    MODE_OF(flags, flags)
    using call = int (*)(int, const char *, int, mode_t);
    return fault_or_call<call>("openat", "openat", folder, name, folder, name, flags, mode);
}

int openat64(int folder, const char *name, int flags, ...) {
    MODE_OF(flags, flags)
    using call = int (*)(int, const char *, int, mode_t);
    return fault_or_call<call>("openat", "openat64", folder, name, folder, name, flags, mode);
}

// open and open64, likewise, are both "open".
int open(const char *name, int flags, ...) {
    MODE_OF(flags, flags)
    using call = int (*)(const char *, int, mode_t);
    return fault_or_call<call>("open", "open", AT_FDCWD, name, name, flags, mode);
}

int open64(const char *name, int flags, ...) {
    MODE_OF(flags, flags)
    using call = int (*)(const char *, int, mode_t);
    return fault_or_call<call>("open", "open64", AT_FDCWD, name, name, flags, mode);
}

// stat and stat64, likewise, are both "stat".
int stat(const char *name, struct stat *status) {
    using call = int (*)(const char *, struct stat *);
    return fault_or_call<call>("stat", "stat", AT_FDCWD, name, name, status);
}

int stat64(const char *name, struct stat64 *status) {
    using call = int (*)(const char *, struct stat64 *);
    return fault_or_call<call>("stat", "stat64", AT_FDCWD, name, name, status);
}

// syscall() passes on six words whatever the call takes, as the C library's
// own does; only io_uring_setup and openat2 are ever failed here, and rules
// name openat2 "openat", as it opens what openat would. A SWAP after it
// renames over the name it opened in its folder.
long syscall(long number, ...) {
    va_list rest;
    va_start(rest, number);
    long words[6];
    for (long &word : words) {
        word = va_arg(rest, long);
    }
    va_end(rest);
    const char *opened = number == SYS_openat2 ? reinterpret_cast<const char *>(words[1]) : nullptr;
    int fault = number == SYS_io_uring_setup ? injected("io_uring_setup", nullptr)
                : opened != nullptr          ? injected("openat", opened)
                                             : 0;
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    using call = long (*)(long, ...);
    long result =
        real<call>("syscall")(number, words[0], words[1], words[2], words[3], words[4], words[5]);
    if (fault < 0 && result >= 0) {
        act_after(fault, static_cast<int>(words[0]), opened);
    }
    return result;
}

// A thread that cannot be made, as where a process may have no more: the
// tool then does all its work in the one it began with.
int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                   void *argument) {
    int fault = injected("pthread_create", nullptr);
    if (fault > 0) {
        return fault;
    }
    using call = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    return real<call>("pthread_create")(thread, attributes, routine, argument);
}

} // extern "C"
