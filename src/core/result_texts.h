// The words for how reading an index or copying a range ended, written once
// for both tools.
#pragma once

#include "entry_copy.h"
#include "index_record.h"

#include <cstddef>
#include <cstdint>

// What both tools call their standard output in a message.
constexpr const char *STANDARD_OUTPUT = "standard output";

// How reading an index ended early ("name too long in soundgc.fat" and the
// like), or null for a whole read (record_read, index_end).
const char *index_damage_text(index_read_result result);

// What a tool calls each way a copy can fail; null for the words of the
// error itself.
struct copy_failure_words {
    const char *input_ended;
    const char *input_unreadable;
    const char *output_unwritable;
};

// The words for how a copy ended, error being its errno, or null when it
// copied everything.
const char *copy_failure_text(copy_result result, int error, const copy_failure_words &words);

// What both tools say when a folder's lock is held by another run for more
// than a moment: "<folder>: waiting for <program> (process <n>), which holds
// this folder; Ctrl-C to stop", or "... waiting for another run, which ..."
// where the system does not tell whose.
constexpr const char *WAITING_FOR = "waiting for ";
constexpr const char *WAITING_PROCESS = " (process ";
constexpr const char *WAITING_ANOTHER_RUN = "another run";
constexpr const char *WAITING_HOLDS_FOLDER = ", which holds this folder";
constexpr const char *WAITING_TO_STOP = "; Ctrl-C to stop";

// A record's name in its label where it has none.
constexpr const char *EMPTY_NAME_LABEL = "empty name";

// A record as every message of the tools names it, the way the listing shows
// it: its entry id (a signed decimal, as -l prints it) and its name,
// "id 14 (sfx/a.wav)", or "id 14 (empty name)"; into out of room bytes.
void record_label(std::uint32_t entry_id, const char *name, char *out, std::size_t room);
