// Makes chosen calls of a tool fail, for the tests: loaded into the tool with
// LD_PRELOAD, it stands in front of the C library's functions below and
// fails those that ARCHIVE_TEST_FAULTS names, the others going through.
//
//   ARCHIVE_TEST_FAULTS="renameat2=EINVAL;linkat:*.old=EPERM;renameat:soundgc.fat=EIO"
//
// Each rule is a call's name, optionally the name its path (the new name of
// a rename or a link) must have, as a last component, with one '*' at its
// start or end standing for anything, and the errno to fail with.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct error_name {
    const char *name;
    int error;
};

const error_name ERROR_NAMES[] = {
    {"EACCES", EACCES}, {"EINVAL", EINVAL}, {"EIO", EIO},       {"EMLINK", EMLINK},
    {"ENOSPC", ENOSPC}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EROFS", EROFS},
    {"EXDEV", EXDEV},   {"EBUSY", EBUSY},   {"ENOENT", ENOENT},
};

int error_named(const char *name, std::size_t length) {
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

// The errno a rule gives call on path, or 0 when no rule names it.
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

extern "C" {

int renameat2(int from_folder, const char *from, int to_folder, const char *to,
              unsigned int flags) {
    if (int error = injected("renameat2", to)) {
        errno = error;
        return -1;
    }
    using call = int (*)(int, const char *, int, const char *, unsigned int);
    return real<call>("renameat2")(from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char *from, int to_folder, const char *to) {
    if (int error = injected("renameat", to)) {
        errno = error;
        return -1;
    }
    using call = int (*)(int, const char *, int, const char *);
    return real<call>("renameat")(from_folder, from, to_folder, to);
}

int linkat(int from_folder, const char *from, int to_folder, const char *to, int flags) {
    if (int error = injected("linkat", to)) {
        errno = error;
        return -1;
    }
    using call = int (*)(int, const char *, int, const char *, int);
    return real<call>("linkat")(from_folder, from, to_folder, to, flags);
}

int unlinkat(int folder, const char *name, int flags) {
    if (int error = injected("unlinkat", name)) {
        errno = error;
        return -1;
    }
    using call = int (*)(int, const char *, int);
    return real<call>("unlinkat")(folder, name, flags);
}

} // extern "C"
