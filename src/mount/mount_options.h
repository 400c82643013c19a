// archive_mount's command line.
#pragma once

struct mount_options {
    const char *archive = nullptr; // -a PATH, or null for the current folder
    const char *mountpoint = nullptr;
    bool write = false;
    bool foreground = false;
    bool unmount = false; // -u: unmount mountpoint and wait for its edits
};

// What parsing the command line came to: run, or end with a status (after
// --help, --version, or a usage error reported).
struct mount_parse {
    bool run;
    int status;
};

mount_parse parse_mount_options(int argc, char **argv, mount_options &chosen);
