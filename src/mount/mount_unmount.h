// archive_mount -u: unmounting a mount and waiting until its process has
// written its edits into the pair, or given up, then saying which.
//
// The mount serves a control file, MOUNT_CONTROL_NAME at its root: a name
// that no pair shows there (the data file's name, in other letters), that
// no edit can take, and that no listing names. It reads
//
//   archive_mount <process>
//   <outcome file>
//
// (the second line for a writable mount only): -u reads it, unmounts, waits
// for that process to end, then reads the outcome file, beside the pair
// under a name of the tools' temporaries, which the process writes as its
// last act once the control file was read: its status, then the line to
// print. A process that ends without one was killed: the next mount of the
// pair names what it left.
#pragma once

#include "mount_commit.h"
#include "platform/mount_serve.h"

#include <string>

constexpr const char *MOUNT_CONTROL_NAME = "Soundgc.Big";

// What the control file reads for this process.
std::string control_text(const mount_control &control);

// The line that says what the commit came to, its paths from the root
// (here is the current folder, from the root), for a waiter elsewhere.
std::string outcome_line(bool committed, const commit_outcome &outcome, const std::string &here);

// Writes the outcome for a waiting archive_mount -u, if one asked.
void write_outcome(const mount_control &control, int status, const std::string &line);

// Unmounts mountpoint and waits for its edits: the status to end with.
int run_unmount(const char *mountpoint);
