// Where the pairs of a run with options are: the current folder, the one -a
// names, and each one given by its path as an operand, which is what a file
// dropped on the program gives (a dropped pair unpacks into a new folder
// "soundgc" beside it). The other operands are the NAME and PATTERN ones.
#pragma once

#include "core/index_record.h"
#include "unpack_options.h"

#include <cstddef>

// Room for a path the user gives, and a name joined to it.
constexpr std::size_t PLACE_ROOM = 4096 + MAX_NAME_LENGTH + 2;

struct archive_place {
    char index[PLACE_ROOM];
    char data[PLACE_ROOM];
    char target[PLACE_ROOM]; // dropped: the folder it unpacks into
    bool given;              // named by the user, not the current folder
    bool dropped;            // given by its path as an operand
};

struct archive_places {
    archive_place *places = nullptr;
    std::size_t count = 0;
    char **patterns = nullptr; // the operands that are not pairs
    int pattern_count = 0;
};

// Finds the pairs and the patterns of the command line; false after
// reporting a path that names no pair, or when memory runs out.
bool find_places(const unpack_options &chosen, archive_places &places);

void free_places(archive_places &places);

// Whether an operand, taken as a NAME, is the path of a pair here: a file of
// it, or its folder, as given without the absolute path that makes a drop.
bool names_a_pair(const char *operand);
