#include "progress_line.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint64_t FIRST_AFTER_MS = 1000;
constexpr std::uint64_t REDRAWN_EVERY_MS = 200;
constexpr double MIB = 1024.0 * 1024.0;

struct progress_state {
    bool wanted = false;
    bool shown = false;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    bool matching = false; // names matched against patterns, not entries copied
    std::uint64_t started_ms = 0;
    std::uint64_t first_due_ms = 0;
    std::uint64_t drawn_ms = 0;
    std::size_t drawn_length = 0;
};

progress_state state;

// Writes the line over the one before, blanks covering what it was longer.
void draw(const char *line, std::size_t length) {
    char text[256];
    // After a line of 50 characters, one of 46 is followed by 4 blanks, so no old tail stays on
    // screen.
    std::size_t cover = state.drawn_length > length ? state.drawn_length - length : 0;
    int written = std::snprintf(text, sizeof text, "\r%s%*s", line, static_cast<int>(cover), "");
    if (written > 0) {
        // Unchecked: a progress line that cannot be shown is no failure of the run.
        (void)write_standard_error(text, static_cast<std::size_t>(written));
    }
    state.drawn_length = length;
    state.shown = true;
}

// The line of a run that copies: entries and bytes done, and the rate.
int copying_line(std::uint64_t entries_done, std::uint64_t bytes_done, std::uint64_t now,
                 char *line, std::size_t room) {
    double seconds = static_cast<double>(now - state.started_ms) / 1000.0;
    double rate = seconds > 0 ? static_cast<double>(bytes_done) / MIB / seconds : 0;
    char total[48] = "";
    if (state.bytes > 0) { // unknown when 0: only what is done is shown
        (void)std::snprintf(total, sizeof total, " of %.1f",
                            static_cast<double>(state.bytes) / MIB);
    }
    return std::snprintf(line, room, "%llu of %llu entries, %.1f%s MiB, %.1f MiB/s",
                         static_cast<unsigned long long>(entries_done),
                         static_cast<unsigned long long>(state.entries),
                         static_cast<double>(bytes_done) / MIB, total, rate);
}

// The line of names matched against patterns, of as many as there are
// when that is known.
int matching_line(std::uint64_t names_done, char *line, std::size_t room) {
    if (state.entries == NAMES_NOT_KNOWN) {
        return std::snprintf(line, room, "%llu names matched",
                             static_cast<unsigned long long>(names_done));
    }
    return std::snprintf(line, room, "%llu of %llu names matched",
                         static_cast<unsigned long long>(names_done),
                         static_cast<unsigned long long>(state.entries));
}

void start_line(progress_choice choice, std::uint64_t entries, std::uint64_t bytes, bool matching) {
    state = {};
    state.wanted = choice == progress_choice::always ||
                   (choice == progress_choice::on_a_terminal && standard_error_is_terminal());
    state.entries = entries;
    state.bytes = bytes;
    state.matching = matching;
    state.started_ms = monotonic_milliseconds();
    bool at_once = choice == progress_choice::always;
    state.first_due_ms = state.started_ms + (at_once ? 0 : FIRST_AFTER_MS);
    if (at_once) {
        progress_at(0, 0);
    }
}

} // namespace

void progress_start(progress_choice choice, std::uint64_t entries, std::uint64_t bytes) {
    start_line(choice, entries, bytes, false);
}

void progress_start_matching(progress_choice choice, std::uint64_t names) {
    start_line(choice, names, 0, true);
}

void progress_at(std::uint64_t entries_done, std::uint64_t bytes_done) {
    if (!state.wanted) {
        return;
    }
    std::uint64_t now = monotonic_milliseconds();
    if (now < (state.shown ? state.drawn_ms + REDRAWN_EVERY_MS : state.first_due_ms)) {
        return;
    }
    char line[160];
    int length = state.matching ? matching_line(entries_done, line, sizeof line)
                                : copying_line(entries_done, bytes_done, now, line, sizeof line);
    if (length > 0) {
        draw(line, static_cast<std::size_t>(length));
    }
    state.drawn_ms = now;
}

void progress_clear() {
    if (state.shown) {
        // An empty line turns the whole old one into blanks and leaves the cursor after them, so
        // another "\r" is needed to bring it back.
        draw("", 0);
        (void)write_standard_error("\r", 1); // as above
        // Has to follow draw, which sets shown to true.
        state.shown = false;
        state.drawn_length = 0;
    }
}

void progress_end() {
    // Comes before the reset, which would lose the length that has to be blanked.
    progress_clear();
    state = {};
}
