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
    std::uint32_t parent = NO_NODE; // its folder; NO_NODE for the root
};

struct mount_tree;

// The nodes by their paths ("sfx/a.wav"), as a map of them would find them:
// an open-addressed table of node numbers, each slot found by the hash of
// the path and told apart by walking the node's names up through its
// folders, so that no path is kept a second time (a map of path strings
// took about 120 bytes an entry, this 8 to 16). find gives the slot, which
// holds its node as a map's element holds its value (second), or end().
class path_table {
  public:
    struct slot {
        std::uint32_t second = NO_NODE;
    };
    // What find gives, as a map's iterator: the slot, or end().
    struct found {
        const slot *at;
        const slot *operator->() const {
            return at;
        }
        bool operator==(const found &other) const {
            return at == other.at;
        }
        bool operator!=(const found &other) const {
            return at != other.at;
        }
    };
    explicit path_table(const mount_tree &tree) : tree_(tree) {}
    path_table(const path_table &) = delete;
    path_table &operator=(const path_table &) = delete;

    void reserve(std::size_t count);
    found find(const std::string &path) const;
    found end() const { // past the last slot, as a map's end
        return {slots_.data() + slots_.size()};
    }
    std::uint32_t at(const std::string &path) const;           // the node of a path that is there
    void emplace(const std::string &path, std::uint32_t node); // a path not there yet

  private:
    std::size_t slot_of(const std::string &path) const;
    const mount_tree &tree_;
    std::vector<slot> slots_;
    std::size_t used_ = 0;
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
    path_table by_path{*this}; // "sfx/a.wav" -> its node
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
