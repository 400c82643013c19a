// The pair as a tree of folders and files: every record that archive_unpack
// would write is a file under its name as stored (empty and "." parts left
// out), of two records of one name the later; its folders are made up from
// the names. Built once when mounting; looked up by path as the mount is read.
#pragma once

#include "unpack/loaded_index.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

constexpr std::uint32_t NO_NODE = 0xFFFFFFFFU;

struct mount_node {
    std::uint32_t first_child = NO_NODE; // a folder's
    std::uint32_t next_sibling = NO_NODE;
    std::uint32_t name_at = 0;      // its last part, in mount_tree::names, zero-terminated
    std::uint32_t record = NO_NODE; // a file's record in the loaded index; NO_NODE for a folder
};

// A record not shown, and why, in archive_unpack -t's words; null for a
// file where a folder is needed (the record that needs it is found when
// this is said).
struct hidden_record {
    std::size_t record;
    const char *why;
};

struct mount_tree {
    std::vector<mount_node> nodes; // the root folder first
    std::string names;
    std::unordered_map<std::string, std::uint32_t> by_path; // "sfx/a.wav" -> its node
    std::vector<hidden_record> hidden;
    // The folders whose name is also a record's, not shown: an edit never
    // puts a file there, which would take that record's place.
    std::unordered_set<std::uint32_t> over_records;
    // The earlier records of a file's name, which the later one hides (few).
    std::unordered_multimap<std::uint32_t, std::size_t> earlier;
};

// Every record of a file's name: the one shown and the earlier ones.
std::vector<std::size_t> records_named(const mount_tree &tree, std::uint32_t node);

// Builds the tree of the loaded index; false if memory ran out.
bool build_mount_tree(const loaded_index &loaded, mount_tree &tree);

// The node at path ("/" the root, "/sfx/a.wav" a file), or NO_NODE.
std::uint32_t find_node(const mount_tree &tree, const char *path);

inline bool is_folder(const mount_node &node) {
    return node.record == NO_NODE;
}

inline const char *name_of_node(const mount_tree &tree, const mount_node &node) {
    return tree.names.c_str() + node.name_at;
}
