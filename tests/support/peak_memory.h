// The peak resident size of a program run in a child process, read as the
// program exits. getrusage cannot tell it: it mixes in the size of the
// process the child was forked from.
#pragma once

#include <sys/types.h>

// In the child, just before exec: asks to be traced. Where tracing is not
// allowed the program runs untraced, and its peak is reported as 0.
void trace_me();

// Waits for a child that called trace_me to end and returns its wait status.
// peak_rss_kib gets the program's peak resident size in KiB, or 0.
int wait_recording_peak(pid_t child, long &peak_rss_kib);
