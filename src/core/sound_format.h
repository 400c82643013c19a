// Whether a sound that replaces an entry is of the entry's format, as far as
// the core reads both: the type, and where both give facts, the rate and the
// channels. archive_pack warns of each replacement that differs, and the
// page asks the same of its edits.
#pragma once

#include "sound_facts.h"

#include <cstddef>

// Room for a format's text: the type, the rate and the channels.
constexpr std::size_t SOUND_FORMAT_TEXT_ROOM = 64;

// Whether after, the reading of the replacement, differs from before, the
// entry's: in type, or in rate or channels where both readings know them.
// A reading whose headers gave no facts differs only by its type.
bool sound_format_differs(const sound_reading &before, const sound_reading &after);

// A reading's format as text: "wav, 22050 Hz, 1 channel", or the type alone
// ("unknown", "ogg") where its headers gave no facts; returns its length.
std::size_t sound_format_text(const sound_reading &reading, char (&text)[SOUND_FORMAT_TEXT_ROOM]);
