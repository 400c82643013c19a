/*
 * Turns the names of the loaded records into linked folder and file nodes and finds a node again
 * by its path. build_mount_tree takes the records in index order, sets aside those that refusal_of
 * gives a reason for, and hands the rest to add_record, which gets missing folders from folder_at.
 * A node is known by its number in tree.nodes, the root being 0. The path table stores just these
 * numbers and reads the names back from the tree, so a node must be in the tree before its number
 * goes into the table.
 */
#include "mount_tree.h"

#include "core/entry_checks.h"
#include "core/path_names.h"
#include "core/safe_name.h"
#include "mount_messages.h"
#include "unpack/unpack_messages.h"

#include <cstring>
#include <functional>
#include <new>

namespace {

// Why archive_unpack would not write the record here, or null when it would.
const char *refusal_of(const char *name) {
    // A name may have several problems at once; the order of these tests decides which one is
    // given as the reason.
    unsigned problems = name_problems(name);
    if ((problems & NAME_EMPTY) != 0) {
        return TEST_EMPTY_NAME;
    }
    if ((problems & NAME_UNSAFE) != 0) {
        return TEST_UNSAFE;
    }
    return (problems & NAME_IS_ARCHIVE) != 0 ? TEST_NAMES_ARCHIVE : nullptr;
}

std::uint32_t add_node(mount_tree &tree, std::uint32_t parent, const char *name, std::size_t length,
                       std::uint32_t record) {
    auto at = static_cast<std::uint32_t>(tree.nodes.size());
    mount_node node;
    node.name_at = static_cast<std::uint32_t>(tree.names.size());
    node.record = record;
    node.parent = parent;
    // The new node goes to the front of its folder's list, so children added as a, b, c are linked
    // c, b, a. The push_back below may move the vector, so no reference to a node may be kept
    // across this call.
    node.next_sibling = tree.nodes[parent].first_child;
    tree.names.append(name, length);
    tree.names.push_back('\0');
    tree.nodes[parent].first_child = at;
    tree.nodes.push_back(node);
    return at;
}

// The folder at path's first length bytes, made with those above it where
// missing; a file in the way becomes a folder, its records no longer shown.
std::uint32_t folder_at(mount_tree &tree, const std::string &path, std::size_t length) {
    if (length == 0) {
        return 0;
    }
    std::string folder = path.substr(0, length);
    auto found = tree.by_path.find(folder);
    if (found != tree.by_path.end()) {
        mount_node &node = tree.nodes[found->second];
        if (!is_folder(node)) {
            // The records are gathered while node.record and tree.earlier still hold them, so both
            // are cleared after this loop. With a record "a" and then "a/b", node a loses its
            // record but keeps its number, so by_path needs no change.
            for (std::size_t which : records_named(tree, found->second)) {
                tree.hidden.push_back({which, nullptr});
            }
            tree.earlier.erase(found->second);
            node.record = NO_NODE;
            tree.over_records.insert(found->second);
        }
        return found->second;
    }
    std::size_t slash = folder.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The parent is made first, since add_node links into it. For "a/b/c.wav" with length 3,
    // folder is "a/b" and start is 2; the call for length 1 gives "a", whose own parent is the
    // root, and then "b" is added.
    std::uint32_t parent = folder_at(tree, path, slash == std::string::npos ? 0 : slash);
    std::uint32_t made = add_node(tree, parent, folder.c_str() + start, length - start, NO_NODE);
    tree.by_path.emplace(folder, made);
    return made;
}

void add_record(mount_tree &tree, std::size_t which, const char *name) {
    char stored[MAX_NAME_LENGTH + 1];
    std::string path(stored, stored_name_form(name, stored));
    auto found = tree.by_path.find(path);
    if (found != tree.by_path.end()) {
        mount_node &node = tree.nodes[found->second];
        if (is_folder(node)) {
            tree.hidden.push_back({which, nullptr});
            tree.over_records.insert(found->second);
        } else {
            // Records 3, 7 and 9 of one name leave 9 in the node and 3 and 7 in earlier.
            tree.earlier.emplace(found->second, node.record);
            node.record = static_cast<std::uint32_t>(which); // the later record wins
        }
        return;
    }
    std::size_t slash = path.rfind('/');
    std::uint32_t parent = folder_at(tree, path, slash == std::string::npos ? 0 : slash);
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    tree.by_path.emplace(path, add_node(tree, parent, path.c_str() + start, path.size() - start,
                                        static_cast<std::uint32_t>(which)));
}

// Whether node's path is the path's first length bytes: its names from the
// last up through its folders.
bool node_has_path(const mount_tree &tree, std::uint32_t node, const std::string &path,
                   std::size_t length) {
    // For "sfx/a.wav", length 9, "a.wav" matches at 4, the slash at 3 is taken off, "sfx" matches
    // at 0, and the root is reached with length 0. Bytes left over at the root mean a longer path,
    // so no match.
    while (node != 0) {
        const char *name = name_of_node(tree, tree.nodes[node]);
        std::size_t size = std::strlen(name);
        // The size is tested first, as length - size would wrap below zero for a name longer than
        // what is left.
        if (size > length || path.compare(length - size, size, name) != 0) {
            return false;
        }
        length -= size;
        node = tree.nodes[node].parent;
        if (node != 0 && (length == 0 || path[--length] != '/')) {
            return false;
        }
    }
    return length == 0;
}

// Each node's path, made again from its names, for a larger table.
std::string path_of_node(const mount_tree &tree, std::uint32_t node) {
    std::string path = name_of_node(tree, tree.nodes[node]);
    for (node = tree.nodes[node].parent; node != 0 && node != NO_NODE;
         node = tree.nodes[node].parent) {
        path.insert(0, 1, '/');
        path.insert(0, name_of_node(tree, tree.nodes[node]));
    }
    return path;
}

} // namespace

// Makes room for count nodes in a table at most half full, and never shrinks it. Sizes are 16
// doubled as often as needed, which slot_of's mask relies on: a count of 900 gives 2048 slots.
void path_table::reserve(std::size_t count) {
    std::size_t room = 16;
    while (room < 2 * count) {
        room *= 2;
    }
    if (room <= slots_.size()) {
        return;
    }
    std::vector<slot> old(room);
    old.swap(slots_);
    // A node's slot depends on the table's size, so each is placed afresh by the hash of its
    // rebuilt path.
    for (const slot &taken : old) {
        if (taken.second != NO_NODE) {
            slots_[slot_of(path_of_node(tree_, taken.second))] = taken;
        }
    }
}

// The slot of path, or the free one where it would go.
std::size_t path_table::slot_of(const std::string &path) const {
    std::size_t mask = slots_.size() - 1;
    // Probing goes on to the next slot, wrapping at the end, until the path or a free slot turns
    // up. It ends for a missing path because emplace keeps at least half of the slots free.
    for (std::size_t probe = std::hash<std::string>{}(path)&mask;; probe = (probe + 1) & mask) {
        std::uint32_t node = slots_[probe].second;
        if (node == NO_NODE || node_has_path(tree_, node, path, path.size())) {
            return probe;
        }
    }
}

path_table::found path_table::find(const std::string &path) const {
    // slot_of needs at least one slot: with none, its mask would wrap and index an empty vector.
    if (slots_.empty()) {
        return end();
    }
    const slot &taken = slots_[slot_of(path)];
    return taken.second != NO_NODE ? found{&taken} : end();
}

std::uint32_t path_table::at(const std::string &path) const {
    return find(path)->second;
}

void path_table::emplace(const std::string &path, std::uint32_t node) {
    // Growing comes before slot_of, whose result would be stale afterwards. With 8 of 16 slots
    // used, a ninth node asks for room for 18, which gives 64 slots.
    if (2 * (used_ + 1) > slots_.size()) {
        reserve(2 * (used_ + 1));
    }
    slots_[slot_of(path)].second = node;
    ++used_;
}

bool build_mount_tree(const loaded_index &loaded, mount_tree &tree) {
    try {
        // The root takes number 0 and the empty name at offset 0. The table and the hidden and
        // earlier records are not cleared here, so tree must be a new one.
        tree.nodes.assign(1, mount_node{});
        tree.names.assign(1, '\0');
        tree.by_path.reserve(loaded.count + loaded.count / 8);
        for (std::size_t which = 0; which < loaded.count; ++which) {
            const char *name = name_of(loaded, loaded.records[which]);
            const char *why = refusal_of(name);
            if (why != nullptr) {
                tree.hidden.push_back({which, why});
                continue;
            }
            add_record(tree, which, name);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

std::uint32_t find_node(const mount_tree &tree, const char *path) {
    while (*path == '/') {
        ++path;
    }
    if (*path == '\0') {
        return 0;
    }
    // The root is not in the table, hence the test above. The rest of the path must be in stored
    // form: "/a//b" does not find "a/b".
    auto found = tree.by_path.find(path);
    return found != tree.by_path.end() ? found->second : NO_NODE;
}

std::vector<std::size_t> records_named(const mount_tree &tree, std::uint32_t node) {
    // The shown record comes first, the earlier ones in no set order. The node must be a file; a
    // folder would give NO_NODE as a record.
    std::vector<std::size_t> records = {tree.nodes[node].record};
    auto [first, last] = tree.earlier.equal_range(node);
    for (auto at = first; at != last; ++at) {
        records.push_back(at->second);
    }
    return records;
}
