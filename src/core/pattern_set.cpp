#include "pattern_set.h"

#include "path_names.h"

#include <cstring>

namespace {

bool is_star(pattern_step_kind kind) {
    return kind == pattern_step_kind::any_run || kind == pattern_step_kind::any_path ||
           kind == pattern_step_kind::any_folders;
}

// The child of node after step, made when no identical step leads from it.
std::uint32_t child_after(pattern_set &set, std::uint32_t node, const pattern_step &step) {
    auto made = static_cast<std::uint32_t>(set.nodes.size());
    if (step.kind == pattern_step_kind::byte) {
        auto found = set.byte_children.emplace((std::uint64_t{node} << 8U) | step.byte, made);
        if (!found.second) {
            return found.first->second;
        }
        set.nodes.emplace_back();
        set.nodes.back().parent = node;
        return made;
    }
    for (std::uint32_t child : set.nodes[node].wild) {
        const pattern_node &there = set.nodes[child];
        if (there.via == step.kind &&
            (step.kind != pattern_step_kind::byte_set ||
             std::memcmp(set.sets[there.set].data(), step.set, sizeof step.set) == 0)) {
            return child;
        }
    }
    pattern_node added;
    added.via = step.kind;
    added.parent = node;
    if (step.kind == pattern_step_kind::byte_set) {
        added.set = static_cast<std::uint32_t>(set.sets.size());
        set.sets.emplace_back();
        std::memcpy(set.sets.back().data(), step.set, sizeof step.set);
    }
    set.nodes.push_back(added);
    set.nodes[node].wild.push_back(made);
    return made;
}

// Where pattern which ends: a place in endings, shared with the patterns that
// end at the same node or are the same literal.
std::uint32_t ending_of(pattern_set &set, std::int32_t &ending, std::uint32_t which) {
    if (ending < 0) {
        ending = static_cast<std::int32_t>(set.endings.size());
        set.endings.emplace_back();
        set.ending_nodes.push_back(-1);
    }
    set.endings[static_cast<std::size_t>(ending)].push_back(which);
    return static_cast<std::uint32_t>(ending);
}

// Counts an ending at node in pending, or one no longer, up to the root.
void change_pending(pattern_set &set, std::uint32_t node, bool one_more) {
    for (;;) {
        std::uint32_t &pending = set.nodes[node].pending;
        pending = one_more ? pending + 1 : pending - 1;
        if (node == 0) {
            return;
        }
        node = set.nodes[node].parent;
    }
}

// Puts the steps of a pattern with special bytes in the tree.
void add_steps(pattern_set &set, const name_pattern &made, std::uint32_t which) {
    std::uint32_t node = 0;
    for (std::size_t at = 0; at < made.count; ++at) {
        if (made.steps[at].kind != pattern_step_kind::in_any_folders) {
            node = child_after(set, node, made.steps[at]); // "**/" is one node, its run a state
        }
    }
    bool first = set.nodes[node].ending < 0;
    std::uint32_t ending = ending_of(set, set.nodes[node].ending, which);
    if (first) {
        set.ending_nodes[ending] = static_cast<std::int32_t>(node);
        change_pending(set, node, true);
    }
}

void add_literal(pattern_set &set, const char *text, std::uint32_t which) {
    std::size_t length = std::strlen(text);
    if (length == 0) {
        set.every.push_back(which);
        return;
    }
    auto found = set.literals.find(std::string_view(text, length));
    if (found != set.literals.end()) {
        set.endings[found->second].push_back(which);
    } else {
        set.literal_texts.emplace_back(text, length); // a deque: the text stays where it is
        std::int32_t ending = -1;
        set.literals.emplace(set.literal_texts.back(), ending_of(set, ending, which));
    }
    if (set.literal_lengths.size() <= length) {
        set.literal_lengths.resize(length + 1, false);
    }
    set.literal_lengths[length] = true;
}

bool add_pattern(pattern_set &set, const char *text, std::uint32_t which) {
    name_pattern made;
    if (!make_pattern(text, made)) {
        return false;
    }
    if (made.literal) {
        add_literal(set, made.text, which);
    } else {
        add_steps(set, made, which);
    }
    free_pattern(made);
    return true;
}

void mark(pattern_set &set, std::uint32_t ending, bool *matched) {
    if (matched == nullptr || set.ending_marked[ending]) {
        return;
    }
    set.ending_marked[ending] = true;
    for (std::uint32_t which : set.endings[ending]) {
        matched[which] = true;
    }
    if (set.ending_nodes[ending] >= 0) {
        change_pending(set, static_cast<std::uint32_t>(set.ending_nodes[ending]), false);
    }
}

// Whether a literal picks the name, or a folder it lies in; marks those that do.
bool literals_pick(pattern_set &set, const char *stored, std::size_t length, bool *matched) {
    bool picked = false;
    for (std::size_t end = 0; end <= length && end < set.literal_lengths.size(); ++end) {
        if ((end < length && stored[end] != '/') || !set.literal_lengths[end]) {
            continue; // only the name and its folders, of a length a literal has
        }
        auto found = set.literals.find(std::string_view(stored, end));
        if (found != set.literals.end()) {
            picked = true;
            mark(set, found->second, matched);
        }
    }
    return picked;
}

// Adds state to next, unless it is there already or can pick and mark
// nothing more. A star that ends patterns stays open up to the next '/' or
// the name's end, where it picks the name: its patterns are marked at once.
void add_state(pattern_set &set, std::uint32_t state) {
    if (set.seen[state] == set.stamp) {
        return;
    }
    set.seen[state] = set.stamp;
    const pattern_node &node = set.nodes[state >> 1U];
    bool ending_star =
        (state & 1U) == 0 && node.ending >= 0 &&
        (node.via == pattern_step_kind::any_run || node.via == pattern_step_kind::any_path);
    if (ending_star) {
        set.walk_picked = true;
        mark(set, static_cast<std::uint32_t>(node.ending), set.walk_matched);
    }
    if (!set.walk_picked || node.pending > 0) {
        set.next.push_back(state);
    }
}

// Adds to next the nodes that stars lead to from the nodes in it, as a star
// matches nothing too; next grows as it is read.
void add_stars(pattern_set &set) {
    for (std::size_t at = 0; at < set.next.size(); ++at) {
        std::uint32_t state = set.next[at];
        if ((state & 1U) != 0) {
            continue;
        }
        for (std::uint32_t child : set.nodes[state >> 1U].wild) {
            if (is_star(set.nodes[child].via)) {
                add_state(set, child * 2);
            }
        }
    }
}

// Begins a step of the walk: next empty, and no state seen at it yet.
void begin_step(pattern_set &set) {
    set.next.clear();
    if (++set.stamp == 0) { // once in four billion steps: no stale stamp may match
        set.seen.assign(set.seen.size(), 0);
        set.stamp = 1;
    }
}

// Where the run of a star at node goes on after byte, if it does; a "**/"
// goes on within its run, or back to its node after a '/'.
void stay_in_star(pattern_set &set, std::uint32_t node, unsigned char byte) {
    pattern_step_kind via = set.nodes[node].via;
    if (via == pattern_step_kind::any_folders) {
        add_state(set, node * 2 + (byte == '/' ? 0 : 1));
    } else if (via == pattern_step_kind::any_path ||
               (via == pattern_step_kind::any_run && byte != '/')) {
        add_state(set, node * 2);
    }
}

// Whether the step to node takes byte by itself: a '?' or a set, never a '/'.
bool takes_one_byte(const pattern_set &set, const pattern_node &node, unsigned char byte) {
    if (byte == '/') {
        return false;
    }
    return node.via == pattern_step_kind::any_byte ||
           (node.via == pattern_step_kind::byte_set &&
            (set.sets[node.set][byte / 8U] & (1U << (byte % 8U))) != 0);
}

// The states after byte, from those active before it.
void take_byte(pattern_set &set, unsigned char byte) {
    begin_step(set);
    for (std::uint32_t state : set.active) {
        std::uint32_t node = state >> 1U;
        stay_in_star(set, node, byte);
        if ((state & 1U) != 0) {
            continue;
        }
        auto found = set.byte_children.find((std::uint64_t{node} << 8U) | byte);
        if (found != set.byte_children.end()) {
            add_state(set, found->second * 2);
        }
        for (std::uint32_t child : set.nodes[node].wild) {
            if (takes_one_byte(set, set.nodes[child], byte)) {
                add_state(set, child * 2);
            }
        }
    }
    add_stars(set);
    set.active.swap(set.next);
}

// Marks the patterns that end at an active state; the name is picked if one does.
void at_an_end(pattern_set &set) {
    for (std::uint32_t state : set.active) {
        std::int32_t ending = (state & 1U) == 0 ? set.nodes[state >> 1U].ending : -1;
        if (ending >= 0) {
            set.walk_picked = true;
            mark(set, static_cast<std::uint32_t>(ending), set.walk_matched);
        }
    }
}

// Whether a pattern of the tree picks the name, or picked is true already,
// walking it once. Without matched to mark, the walk ends once it is picked.
bool steps_pick(pattern_set &set, const char *stored, std::size_t length, bool *matched,
                bool picked) {
    set.walk_matched = matched;
    set.walk_picked = picked;
    begin_step(set);
    add_state(set, 0);
    add_stars(set);
    set.active.swap(set.next);
    for (std::size_t at = 0; at < length && !set.active.empty(); ++at) {
        if (set.walk_picked && matched == nullptr) {
            return true;
        }
        if (stored[at] == '/') {
            at_an_end(set); // a folder the name lies in
        }
        take_byte(set, static_cast<unsigned char>(stored[at]));
    }
    at_an_end(set);
    return set.walk_picked;
}

} // namespace

bool make_pattern_set(const char *const *texts, std::size_t count, pattern_set &set) {
    set = {};
    set.nodes.emplace_back();
    for (std::size_t which = 0; which < count; ++which) {
        if (!add_pattern(set, texts[which], static_cast<std::uint32_t>(which))) {
            return false;
        }
    }
    set.ending_marked.assign(set.endings.size(), false);
    // Room for every state, so that no walk needs memory.
    set.seen.assign(set.nodes.size() * 2, 0);
    set.active.reserve(set.nodes.size() * 2);
    set.next.reserve(set.nodes.size() * 2);
    return true;
}

bool set_picks_stored(pattern_set &set, const char *stored, std::size_t length, bool *matched) {
    bool picked = !set.every.empty();
    for (std::uint32_t which : set.every) {
        if (matched != nullptr) {
            matched[which] = true;
        }
    }
    if (!set.literals.empty()) {
        picked = literals_pick(set, stored, length, matched) || picked;
    }
    if (set.nodes.size() > 1 && !(picked && matched == nullptr)) {
        picked = steps_pick(set, stored, length, matched, picked);
    }
    return picked;
}

bool set_picks(pattern_set &set, const char *name, bool *matched) {
    if (set.every.empty() && set.literals.empty() && set.nodes.size() <= 1) {
        return false; // no pattern: no name to put in stored form
    }
    std::string stored(std::strlen(name) + 1, '\0'); // the stored form is never longer
    stored.resize(stored_name_form(name, stored.data()));
    return set_picks_stored(set, stored.c_str(), stored.size(), matched);
}
