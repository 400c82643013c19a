#include "peak_memory.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>

namespace {

long high_water_kib(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

} // namespace

void trace_me() {
    (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); // untraced if refused
}

// A traced child stops once as it starts the program and once as the program
// exits, when the peak of its memory, which exec started afresh, is read.
int wait_recording_peak(pid_t child, long &peak_rss_kib) {
    peak_rss_kib = 0;
    int status = 0;
    bool started = false;
    for (;;) {
        if (waitpid(child, &status, 0) != child) {
            throw std::runtime_error("cannot wait for a child");
        }
        if (!WIFSTOPPED(status)) {
            return status;
        }
        int pass_on = 0;
        if (!started) {
            // Unchecked: without the exit stop the peak stays 0, "unknown".
            (void)ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
            started = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak_rss_kib = high_water_kib(child);
        } else {
            pass_on = WSTOPSIG(status);
        }
        (void)ptrace(PTRACE_CONT, child, nullptr, pass_on); // fails only if it is gone
    }
}
