// The archive's fixed file names, and the texts both tools use about them.
#pragma once

constexpr const char *INDEX_FILE_NAME = "soundgc.fat";
constexpr const char *DATA_FILE_NAME = "soundgc.big";

// What is wrong with a damaged index, without the line feed.
constexpr const char *NAME_TOO_LONG = "name too long in soundgc.fat";
constexpr const char *INDEX_CUT_SHORT = "unexpected end of soundgc.fat";
constexpr const char *INDEX_UNREADABLE = "error reading soundgc.fat";
