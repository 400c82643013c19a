// Many patterns (name_pattern.h) matched against each name in one walk over
// its bytes, for a run that picks records by many names and patterns at once.
//
// Exact names are looked up in a table, at the name and at each folder it
// lies in. Every other pattern is a path of steps in one tree, patterns that
// begin alike sharing their first steps ("sfx/a?.wav" and "sfx/b*" share
// "sfx/"), and a name is walked through the tree once, byte by byte, keeping
// the nodes it can stand at. A node's children by a byte are found in a hash
// table, its other children (?, [...], stars) are tried one by one, and
// identical steps share one child.
//
// A node is left once the name is known to be picked and every pattern at
// it and under it was marked already: it can pick or mark nothing more.
//
// What a name costs: its bytes times the nodes it stands at. With patterns
// that begin with bytes ("sfx/line_01?.wav", "music/*"), or with one star and
// bytes ("*.wav"), that is a few nodes whatever their number, so a run costs
// about its names' bytes plus its patterns'. Patterns that leave many nodes
// open at once (thousands of "*x*y*" or of different sets at one place) cost
// up to the nodes of the tree for each byte: never more than matching each
// pattern on its own, as a single name_pattern does.
#pragma once

#include "name_pattern.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A place in the tree of steps: after the step that leads to it.
struct pattern_node {
    pattern_step_kind via = pattern_step_kind::byte;
    std::uint32_t set = 0;    // via a byte_set: its place in pattern_set::sets
    std::int32_t ending = -1; // the patterns that end here: their place in endings
    std::uint32_t parent = 0;
    std::uint32_t pending = 0;       // the endings at it and under it not marked yet
    std::vector<std::uint32_t> wild; // the children after a step that is not a byte
};

// The patterns of a run made ready, with room for the walk. Made by
// make_pattern_set; a run's own object, matched one name after another.
struct pattern_set {
    std::deque<std::string> literal_texts;                        // in stored form
    std::unordered_map<std::string_view, std::uint32_t> literals; // into them -> ending
    std::vector<bool> literal_lengths;                            // the lengths they have
    std::vector<std::uint32_t> every;                             // the patterns "." (all of them)
    std::vector<pattern_node> nodes;                              // nodes[0]: no step taken
    std::unordered_map<std::uint64_t, std::uint32_t> byte_children; // node << 8 | byte -> node
    std::vector<std::array<unsigned char, 32>> sets;
    std::vector<std::vector<std::uint32_t>> endings; // each: the patterns that end together
    std::vector<bool> ending_marked;                 // its patterns marked in matched already
    std::vector<std::int32_t> ending_nodes;          // the node it is at; -1 for a literal
    // The walk: states are node * 2, or node * 2 + 1 within the run of a "**/".
    std::vector<std::uint32_t> active;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> seen; // the stamp of the step a state was last added at
    std::uint32_t stamp = 0;
    bool *walk_matched = nullptr; // the walk's matched
    bool walk_picked = false;     // whether the name is known to be picked
};

// Makes the count patterns of texts ready in set (texts as given, as
// make_pattern takes them); false if memory runs out for a pattern's steps,
// and std::bad_alloc, as a failed new, if it runs out for the set. No walk
// needs memory after.
bool make_pattern_set(const char *const *texts, std::size_t count, pattern_set &set);

// Whether one of the set's patterns picks the name (as stored_name_form gives
// it, of length bytes): the whole of it, or a folder it lies in. Sets
// matched[i] for each pattern i that picks it, unless matched is null; a
// pattern found once is not marked again, so matched must be the same array
// through a run.
bool set_picks_stored(pattern_set &set, const char *stored, std::size_t length, bool *matched);

// The same for a name as given, put in stored form first.
bool set_picks(pattern_set &set, const char *name, bool *matched);
