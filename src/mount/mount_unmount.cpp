/*
 * Carries the result of a mount's commit from the process that served it to the one that unmounts
 * it, through two small text files. The serving process offers control_text while mounted and,
 * when asked, leaves the line from outcome_line by way of write_outcome. run_unmount reads the
 * first text, unmounts, waits for the process to end, and then prints and removes the second. The
 * formats are shared by both sides: parse_control must match control_text, and print_outcome must
 * match write_outcome.
 */
#include "mount_unmount.h"

#include "core/archive_names.h"
#include "core/folder_lock.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "mount_messages.h"
#include "platform/platform.h"
#include "platform/temporary_names.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t LONGEST_TEXT = 1 << 16;

// Past the attempts of the tools' own temporaries: the commit's run, in
// the same process, never takes this name.
std::string outcome_path(const std::string &folder) {
    // control_text announces this path and write_outcome writes to it, so both must form it here
    // from the same folder, or the waiter looks in the wrong place.
    return joined_path(folder, temporary_name(INDEX_FILE_NAME, TEMPORARY_NAME_ATTEMPTS));
}

// A small file's text, whole; false if it cannot be read.
bool read_text(const std::string &path, std::string &text) {
    platform_file file = open_for_reading_now(path.c_str());
    if (file == NO_FILE) {
        return false;
    }
    text.assign(LONGEST_TEXT, '\0');
    std::size_t done = 0;
    // got starts at 1 just to enter the loop. A read of 0 bytes is the end of the file, and a
    // failed read drops what came before, so that half a text is not taken for a whole one. An
    // empty file also gives false.
    for (long long got = 1; got > 0 && done < text.size(); done += static_cast<std::size_t>(got)) {
        got = read_at(file, &text[done], text.size() - done, done);
        if (got < 0) {
            done = 0;
            break;
        }
    }
    close_file(file); // only read
    text.resize(done);
    return done > 0;
}

// The process and the outcome file that a control file names; false if
// the text is no control file's.
bool parse_control(const std::string &text, std::uint64_t &process, std::string &outcome) {
    const std::string head = "archive_mount ";
    std::size_t end = text.find('\n');
    if (text.compare(0, head.size(), head) != 0 || end == std::string::npos) {
        return false;
    }
    // The digits must run right up to the first newline: "archive_mount 4711" gives 4711 with stop
    // on the newline, while "archive_mount 47x" stops early and is refused. Text without digits
    // gives 0, which is refused too.
    char *stop = nullptr;
    process = std::strtoull(text.c_str() + head.size(), &stop, 10);
    std::size_t next = text.find('\n', end + 1);
    // A missing second line is no error: it leaves outcome empty, which run_unmount takes as a
    // mount without edits.
    outcome = next == std::string::npos ? "" : text.substr(end + 1, next - end - 1);
    return process > 0 && stop == text.c_str() + end;
}

// Waits until the process has ended; after a moment says for what.
void wait_for_process(const char *mountpoint, std::uint64_t process) {
    std::uint64_t started = monotonic_milliseconds();
    // The process is looked at before any waiting, so one already gone costs no delay. The wait
    // has no time limit, and the message is given once.
    for (bool said = false; process_runs(process); wait_a_moment()) {
        if (!said && monotonic_milliseconds() - started >= LOCK_QUIET_MILLISECONDS) {
            report(mountpoint, std::string(WAITING_FOR) + "archive_mount" + WAITING_PROCESS +
                                   std::to_string(process) + UNMOUNT_WAITS_FOR);
            said = true;
        }
    }
}

// Prints the outcome the process wrote, and takes it away: its status.
int print_outcome(const char *mountpoint, std::uint64_t process, const std::string &path) {
    std::string text;
    bool read = read_text(path, text);
    (void)remove_path(path.c_str(), false); // read once; if it stays it is never packed
    std::size_t end = text.find('\n');
    // read is tested before the text is indexed, since a failed read may leave it empty. A text
    // not of write_outcome's form counts as no outcome at all, and the status is then 1.
    if (!read || end == std::string::npos || (text[0] != '0' && text[0] != '1') ||
        text.back() != '\n') {
        report(mountpoint,
               "archive_mount (process " + std::to_string(process) + ")" + UNMOUNT_UNSAID);
        return 1;
    }
    std::string line = text.substr(end + 1);
    // For "1", the line goes to report_line without its newline; for "0" it goes to standard
    // output with it. A failed write there gives status 1 even though the edits are in.
    if (text[0] == '1') {
        line.pop_back();
        report_line(line);
        return 1;
    }
    return write_standard_output(line.data(), line.size()) ? 0 : 1;
}

} // namespace

std::string control_text(const mount_control &control) {
    std::string text = "archive_mount " + std::to_string(process_number()) + "\n";
    return control.folder.empty() ? text : text + outcome_path(control.folder) + "\n";
}

std::string outcome_line(bool committed, const commit_outcome &outcome, const std::string &here) {
    if (!committed) {
        // The waiter may run in another folder, so relative paths are put under here: with here
        // "/data", "." becomes "/data" and "pair" is joined to it. Empty and absolute paths stay
        // as they are.
        auto from_here = [&here](const std::string &path) {
            return path.empty() || is_absolute_path(path.c_str()) ? path
                   : path == "."                                  ? here
                                                                  : joined_path(here, path);
        };
        std::string what = outcome.what.empty() ? "" : from_here(outcome.what) + ": ";
        std::string line = EDITS_NOT_IN + what + outcome.why;
        // kept is set when the edits were saved apart from the pair; the line then also says how
        // to apply them.
        return outcome.kept.empty()
                   ? line
                   : line + EDITS_KEPT_AS_MOD +
                         apply_line(from_here(outcome.folder), from_here(outcome.kept));
    }
    if (!outcome.edited) {
        return NO_EDIT;
    }
    return std::string(EDITS_IN) + std::to_string(outcome.changed) + " changed, " +
           std::to_string(outcome.added) + " added, " + std::to_string(outcome.deleted) +
           " deleted";
}

void write_outcome(const mount_control &control, int status, const std::string &line) {
    // Unasked, nobody would read the file and take it away. Without a folder, control_text named
    // no outcome file, so there is nowhere to write.
    if (!control.asked || control.folder.empty()) {
        return;
    }
    std::string path = outcome_path(control.folder);
    // Any status but 0 is written as 1, the two values print_outcome accepts: status 2 with the
    // line "x" becomes "1", a newline, "x" and a newline.
    std::string text = std::to_string(status != 0 ? 1 : 0) + "\n" + line + "\n";
    (void)remove_path(path.c_str(), false); // one a killed waiter left
    platform_file file = create_file(path.c_str());
    if (file == NO_FILE) {
        report_errno(path); // the waiter then says the mount ended unsaid
        return;
    }
    if (!write_all(file, text.data(), text.size()) || !close_written_file(file)) {
        report_errno(path);
    }
}

int run_unmount(const char *mountpoint) {
    std::string text;
    std::uint64_t process = 0;
    std::string outcome;
    // The control file is served by the mount itself, so it must be read before unmounting. A
    // folder without a valid one is left mounted as it was.
    if (!read_text(joined_path(mountpoint, MOUNT_CONTROL_NAME), text) ||
        !parse_control(text, process, outcome)) {
        report(mountpoint, NOT_OUR_MOUNT);
        return 1;
    }
    if (!unmount_folder(mountpoint)) {
        return 1;
    }
    // The outcome is read after the process has ended, since before that it may be absent or half
    // written.
    wait_for_process(mountpoint, process);
    if (outcome.empty()) {
        std::string line = std::string(NO_EDIT) + "\n";
        return write_standard_output(line.data(), line.size()) ? 0 : 1;
    }
    return print_outcome(mountpoint, process, outcome);
}
