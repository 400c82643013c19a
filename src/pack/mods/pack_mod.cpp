#include "pack_mod.h"

#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/report.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "pack/base/pack_bytes.h"
#include "pack/base/pack_files.h"
#include "pack/base/pack_messages.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

namespace {

// A manifest larger than this is no manifest: a line takes some 50 bytes
// and a name, for each entry of the largest archives.
constexpr std::uint64_t LARGEST_MANIFEST = std::uint64_t{256} << 20U;
constexpr std::size_t NO_MOD = ~std::size_t{0};

// Reads the manifest of a mod whole, where it has one; false after reporting
// one that cannot be read or is none.
bool read_manifest(mod_folder &mod) {
    std::string path = joined_path(mod.name, MANIFEST_NAME);
    file_info info{};
    if (!look_up(path.c_str(), info) && errno == ENOENT) {
        return true; // a plain folder of files
    }
    file_identity identity{};
    std::uint64_t size = 0;
    platform_file file = open_regular_file(path, identity, size);
    if (file == NO_FILE) {
        return false;
    }
    std::string text(static_cast<std::size_t>(std::min(size, LARGEST_MANIFEST + 1)), '\0');
    long long got =
        read_fully_at(file, reinterpret_cast<unsigned char *>(text.data()), text.size(), 0);
    close_file(file); // read only: nothing to lose
    if (got < 0) {
        report_errno(path);
        return false;
    }
    text.resize(static_cast<std::size_t>(got));
    std::size_t bad_line = decode_manifest(text, mod.manifest);
    if (bad_line == 0) {
        mod.has_manifest = true;
        return true;
    }
    // Past the last whole line, a manifest without "end" was cut short; one
    // with it holds something after it.
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    bool ended = ("\n" + text).find("\nend\n") != std::string::npos ||
                 ("\n" + text).find("\nend\r\n") != std::string::npos;
    report(path, bad_line > lines && !ended
                     ? std::string(MANIFEST_CUT)
                     : MANIFEST_LINE + std::to_string(bad_line) + MANIFEST_BAD_LINE);
    return false;
}

// The manifest's files, by name; false after reporting one named twice.
bool listed_files(const mod_folder &mod, std::map<std::string, std::uint64_t> &listed) {
    for (const manifest_line &line : mod.manifest.lines) {
        if (line.change != mod_change::remove &&
            !listed.emplace(line.name, line.file_hash).second) {
            report(joined_path(mod.name, MANIFEST_NAME), line.name + MANIFEST_NAMED_TWICE);
            return false;
        }
    }
    return true;
}

// Whether a mod holds exactly the files its manifest lists, each with the
// bytes it gives; false after reporting each that does not.
bool check_mod_files(const mod_folder &mod) {
    std::map<std::string, std::uint64_t> listed;
    if (!listed_files(mod, listed)) {
        return false;
    }
    bool whole = true;
    for (const tree_file &file : mod.files) {
        std::string path = joined_path(mod.name, file.name);
        auto found = listed.find(file.name);
        std::uint64_t hash = 0;
        if (found == listed.end()) {
            report(path, std::string(MOD_FILE_UNLISTED) + MOD_GET_IT_AGAIN);
            whole = false;
        } else if (!hash_tree_file(mod.name, file.name, file.identity, file.size, hash)) {
            return false;
        } else if (hash != found->second) {
            report(path, std::string(MOD_FILE_DIFFERS) + MOD_GET_IT_AGAIN);
            whole = false;
        }
    }
    std::set<std::string> walked;
    for (const tree_file &file : mod.files) {
        walked.insert(file.name);
    }
    for (const auto &name_and_hash : listed) {
        if (walked.count(name_and_hash.first) == 0) {
            report(joined_path(mod.name, name_and_hash.first),
                   std::string(error_text(ENOENT)) + MOD_FILE_LISTED + MOD_GET_IT_AGAIN);
            whole = false;
        }
    }
    return whole;
}

// The records by the names they are found by: the last one that takes the
// file of each name as archive_unpack writes it, and all of each name as the
// index holds it.
struct record_names {
    std::unordered_map<std::string, std::size_t> taking;
    std::unordered_map<std::string, std::vector<std::size_t>> named;
};

record_names name_records(const original_pair &original) {
    record_names names;
    names.taking = record_files_by_name(original.records, platform_name_rules());
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        names.named[original.records[which].as_path()].push_back(which);
    }
    return names;
}

// What a mod of the run leaves of a name (as stored): deleted (gone), or
// with the bytes of hash.
struct left_by_mod {
    std::size_t mod;
    bool gone;
    std::uint64_t hash;
};
using left_by_mods = std::unordered_multimap<std::string, left_by_mod>;

// What the mods with a manifest leave of the names they change, looked up
// only for the names of refused lines.
left_by_mods what_mods_leave(const std::vector<mod_folder> &mods) {
    left_by_mods left;
    for (std::size_t which = 0; which < mods.size() && mods.size() > 1; ++which) {
        for (const manifest_line &line : mods[which].manifest.lines) {
            bool gone = line.change == mod_change::remove;
            left.emplace(gone ? stored_form(line.name.c_str()) : line.name,
                         left_by_mod{which, gone, line.file_hash});
        }
    }
    return left;
}

// What the check of one mod's base reads: the original, its records by name,
// and the mods of the run, with the one checked and what each leaves.
struct base_check {
    const original_pair &original;
    const record_names &names;
    const std::vector<mod_folder> &mods;
    const left_by_mods &left;
    std::size_t which;
};

// Another mod of the run with a manifest that leaves name (as stored) as the
// mod checked expects to find it: deleted (gone), or with the bytes of hash;
// NO_MOD if none does.
std::size_t mod_making(const base_check &check, const std::string &name, bool gone,
                       std::uint64_t hash) {
    auto range = check.left.equal_range(name);
    for (auto found = range.first; found != range.second; ++found) {
        const left_by_mod &left = found->second;
        if (left.mod != check.which && left.gone == gone && (gone || left.hash == hash)) {
            return left.mod;
        }
    }
    return NO_MOD;
}

// The end of a line that refuses a change of the mod checked, whose entry
// name (as stored) is not as the mod expects it (gone, or with the bytes of
// hash). With one mod, that it was made for another version of the archive;
// with several, which mod, and, where another of them leaves the entry as
// it expects, that it was made on that one's result.
std::string other_version(const base_check &check, const std::string &name, bool gone,
                          std::uint64_t hash) {
    if (check.mods.size() < 2) {
        return OTHER_VERSION;
    }
    const std::string &mod = check.mods[check.which].name;
    std::size_t maker = mod_making(check, name, gone, hash);
    if (maker == NO_MOD) {
        return ": " + mod + MOD_MADE_FOR_ANOTHER;
    }
    const std::string &first = check.mods[maker].name;
    return ": " + mod + MOD_MADE_ON + first + MOD_MADE_ON_MAKES + first + MOD_MADE_ON_THEN + mod +
           MOD_MADE_ON_END;
}

// Whether the record a replace line names holds the bytes the mod was made
// against, and an added file's name is no record's but one the mod deletes
// (deleted, by the names the index holds): its deletions come first, as
// --delete's do before PATHs are added. False after reporting.
bool check_file_line(const base_check &check,
                     const std::multimap<std::string, std::uint64_t> &deleted,
                     const manifest_line &line) {
    const original_pair &original = check.original;
    auto found = check.names.taking.find(line.name);
    if (line.change == mod_change::add) {
        if (found == check.names.taking.end() ||
            deleted.count(original.records[found->second].as_path()) > 0) {
            return true;
        }
        report(original.records[found->second].as_path(),
               BASE_ENTRY_PRESENT + other_version(check, line.name, true, 0));
        return false;
    }
    if (found == check.names.taking.end()) {
        report(joined_path(check.mods[check.which].name, line.name),
               BASE_ENTRY_MISSING + other_version(check, line.name, false, line.original_hash));
        return false;
    }
    std::uint64_t hash = 0;
    if (!hash_of_entry(original, original.records[found->second].record, hash)) {
        return false;
    }
    if (hash != line.original_hash) {
        report(line.name,
               BASE_ENTRY_DIFFERS + other_version(check, line.name, false, line.original_hash));
        return false;
    }
    return true;
}

// Whether every record a delete line names holds bytes that one of the mod's
// delete lines of that name gives; false after reporting.
bool check_delete_line(const base_check &check,
                       const std::multimap<std::string, std::uint64_t> &deleted,
                       const manifest_line &line) {
    std::string stored = stored_form(line.name.c_str());
    auto found = check.names.named.find(line.name);
    if (found == check.names.named.end()) {
        report(line.name,
               BASE_DELETE_MISSING + other_version(check, stored, false, line.original_hash));
        return false;
    }
    auto given = deleted.equal_range(line.name);
    for (std::size_t which : found->second) {
        std::uint64_t hash = 0;
        if (!hash_of_entry(check.original, check.original.records[which].record, hash)) {
            return false;
        }
        if (std::none_of(given.first, given.second, [hash](const auto &name_and_hash) {
                return name_and_hash.second == hash;
            })) {
            report(line.name,
                   BASE_DELETE_DIFFERS + other_version(check, stored, false, line.original_hash));
            return false;
        }
    }
    return true;
}

bool check_mod_base(const base_check &check) {
    const mod_folder &mod = check.mods[check.which];
    std::multimap<std::string, std::uint64_t> deleted;
    for (const manifest_line &line : mod.manifest.lines) {
        if (line.change == mod_change::remove) {
            deleted.emplace(line.name, line.original_hash);
        }
    }
    bool made_for_it = true;
    for (const manifest_line &line : mod.manifest.lines) {
        made_for_it = (line.change == mod_change::remove ? check_delete_line(check, deleted, line)
                                                         : check_file_line(check, deleted, line)) &&
                      made_for_it;
    }
    return made_for_it;
}

// Whether the records of holding hold bytes of the hash wanted; reading the
// data fails after reporting.
bool all_hold(const original_pair &original, const std::vector<std::size_t> &holding,
              std::uint64_t wanted) {
    return std::all_of(holding.begin(), holding.end(), [&](std::size_t which) {
        std::uint64_t hash = 0;
        return hash_of_entry(original, original.records[which].record, hash) && hash == wanted;
    });
}

// Whether the original holds a line's change as after the mod was applied:
// what it replaces or adds holds its file's bytes, and what it deletes is
// gone or holds what the mod adds in its place (added: the mod's additions).
bool holds_change(const original_pair &original, const record_names &names,
                  const std::map<std::string, std::uint64_t> &added, const manifest_line &line) {
    if (line.change != mod_change::remove) {
        auto found = names.taking.find(line.name);
        return found != names.taking.end() &&
               all_hold(original, std::vector<std::size_t>{found->second}, line.file_hash);
    }
    auto found = names.named.find(line.name);
    if (found == names.named.end()) {
        return true;
    }
    auto in_its_place = added.find(stored_form(line.name.c_str()));
    return in_its_place != added.end() && all_hold(original, found->second, in_its_place->second);
}

// Whether the original's index is, byte for byte, the one the mod was made
// for: found, none, or failed after reporting.
search_result holds_the_base_index(const original_pair &original, const mod_manifest &manifest) {
    std::uint64_t size = 0;
    content_hash hash;
    if (!hash_of_index(original, size, hash)) {
        return search_result::failed;
    }
    return size == manifest.index_size && hash.high == manifest.index_hash_high &&
                   hash.low == manifest.index_hash_low
               ? search_result::found
               : search_result::none;
}

// Whether the original holds every change a mod with a manifest makes, as
// after the mod was applied: found, none, or failed after reporting. A mod
// that adds or deletes an entry changes the index wherever it is applied (a
// deletion takes a record out, an addition appends one with a new id), so
// the very index it was made for is its base, never its result, even where
// the bytes cannot tell them apart: a mod that deletes a name and adds back
// the same bytes moves that entry to the end.
search_result applied_already(const original_pair &original, const record_names &names,
                              const mod_folder &mod) {
    std::map<std::string, std::uint64_t> added;
    for (const manifest_line &line : mod.manifest.lines) {
        if (line.change == mod_change::add) {
            added.emplace(line.name, line.file_hash);
        }
    }
    const std::vector<manifest_line> &lines = mod.manifest.lines;
    if (lines.empty() || !std::all_of(lines.begin(), lines.end(), [&](const manifest_line &line) {
            return holds_change(original, names, added, line);
        })) {
        return search_result::none;
    }
    bool changes_the_index = std::any_of(lines.begin(), lines.end(), [](const manifest_line &line) {
        return line.change != mod_change::replace;
    });
    if (!changes_the_index) {
        return search_result::found;
    }
    search_result base = holds_the_base_index(original, mod.manifest);
    return base == search_result::found  ? search_result::none
           : base == search_result::none ? search_result::found
                                         : search_result::failed;
}

// What the mods decided so far, record by record.
struct mod_decisions {
    std::vector<std::size_t> by; // the mod that decided each record, or NO_MOD
    std::vector<bool> deleted;   // a mod deletes it
    std::map<std::string, std::pair<std::size_t, tree_file>> new_files; // by name: whose, which
};

// Notes that mod decides what becomes of name, and says so when an earlier
// mod had decided otherwise.
void decide(const std::vector<mod_folder> &mods, std::size_t mod, std::size_t &by,
            const std::string &name) {
    if (by != NO_MOD && by != mod) {
        report(name, mods[mod].name + MOD_WINS_OVER + mods[by].name + LATER_MOD_WINS);
    }
    by = mod;
}

void apply_deletions(const record_names &names, const std::vector<mod_folder> &mods,
                     std::size_t mod, mod_decisions &decided, std::vector<record_file> &files) {
    for (const manifest_line &line : mods[mod].manifest.lines) {
        auto found = names.named.find(line.name);
        if (line.change != mod_change::remove || found == names.named.end()) {
            continue;
        }
        for (std::size_t which : found->second) {
            decide(mods, mod, decided.by[which], line.name);
            decided.deleted[which] = true;
            files[which] = {};
        }
    }
}

// Takes the mod's files: each replaces the record of its name, or, where no
// record has it or this very mod deletes that record, is a new entry, as a
// PATH of a name --delete dropped is. A file a manifest lists must be stored
// with the bytes it gives.
void apply_files(const record_names &names, const std::vector<mod_folder> &mods, std::size_t mod,
                 mod_decisions &decided, std::vector<record_file> &files) {
    std::map<std::string, std::uint64_t> listed;
    for (const manifest_line &line : mods[mod].manifest.lines) {
        if (line.change != mod_change::remove) {
            listed.emplace(line.name, line.file_hash);
        }
    }
    for (const tree_file &file : mods[mod].files) {
        auto hash = listed.find(file.name);
        expected_hash expected{hash != listed.end(), hash != listed.end() ? hash->second : 0};
        auto found = names.taking.find(file.name);
        bool deleted_here = found != names.taking.end() && decided.deleted[found->second] &&
                            decided.by[found->second] == mod;
        if (found == names.taking.end() || deleted_here) {
            auto made = decided.new_files.emplace(file.name, std::make_pair(NO_MOD, file)).first;
            decide(mods, mod, made->second.first, file.name);
            made->second.second = file;
            made->second.second.expected = expected;
            continue;
        }
        std::size_t which = found->second;
        decide(mods, mod, decided.by[which], file.name);
        decided.deleted[which] = false;
        files[which] = {true, file.identity, file.size, file.name, expected, mods[mod].name};
    }
}

} // namespace

bool is_mod_folder(const std::string &name) {
    file_info info{};
    if (look_up(name.c_str(), info) && info.kind == file_kind::regular) {
        report(name, MOD_IS_A_FILE);
        return false;
    }
    return true; // anything else that is no folder, the walk names
}

namespace {

// The folder under a mod's top nearest to it that holds a manifest, as
// unzipping a zip of the mod's folder leaves one; empty if none does.
std::string folder_with_manifest(const mod_folder &mod) {
    std::string nearest;
    std::size_t depth = ~std::size_t{0};
    for (const tree_file &file : mod.files) {
        std::size_t slash = file.name.rfind('/');
        auto levels = static_cast<std::size_t>(std::count(file.name.begin(), file.name.end(), '/'));
        if (slash != std::string::npos &&
            file.name.compare(slash + 1, std::string::npos, MANIFEST_NAME) == 0 && levels < depth) {
            nearest = file.name.substr(0, slash);
            depth = levels;
        }
    }
    return nearest;
}

// Leaves out the files of a mod that are never packed, as the pair's own
// files when --from is the pair's folder; one met elsewhere than in its own
// place is named. False after reporting a folder of the mod that cannot be
// opened any more.
bool leave_out_never_packed(mod_folder &mod, const std::vector<never_packed_file> &never_packed) {
    walked_folder in;
    bool opened = true;
    mod.files.erase(
        std::remove_if(mod.files.begin(), mod.files.end(),
                       [&](const tree_file &file) {
                           file_info info{};
                           const char *entry = walked_entry_name(file.name);
                           opened = opened && open_walked_folder(mod.name, file.name, in);
                           return opened && look_up_in(in.folder, entry, false, info) &&
                                  is_never_packed(info.identity, in.folder, entry,
                                                  joined_path(mod.name, file.name), never_packed);
                       }),
        mod.files.end());
    close_walked_folder(in);
    return opened;
}

} // namespace

bool has_a_manifest(const std::string &name) {
    file_info info{};
    return look_up(joined_path(name, MANIFEST_NAME).c_str(), info);
}

bool take_mod_files(mod_folder &mod, const std::vector<never_packed_file> &never_packed) {
    std::string inner = mod.has_manifest ? std::string() : folder_with_manifest(mod);
    if (!inner.empty()) {
        std::string there = joined_path(mod.name, inner);
        report(mod.name,
               MANIFEST_BELOW + there + MANIFEST_BELOW_HOLDS + there + MANIFEST_BELOW_END);
        return false;
    }
    mod.files.erase(
        std::remove_if(mod.files.begin(), mod.files.end(),
                       [](const tree_file &file) { return file.name == MANIFEST_NAME; }),
        mod.files.end());
    if (!leave_out_never_packed(mod, never_packed) || !measure_tree(mod.files)) {
        return false;
    }
    return read_manifest(mod) && (!mod.has_manifest || check_mod_files(mod));
}

bool check_mod_bases(const original_pair &original, std::vector<mod_folder> &mods) {
    record_names names = name_records(original);
    left_by_mods left = what_mods_leave(mods);
    std::vector<bool> applied(mods.size(), false);
    bool made_for_it = true;
    for (std::size_t which = 0; which < mods.size(); ++which) {
        const mod_folder &mod = mods[which];
        search_result held =
            mod.has_manifest ? applied_already(original, names, mod) : search_result::none;
        if (held == search_result::failed) {
            return false;
        }
        applied[which] = held == search_result::found;
        if (applied[which]) {
            report(mod.name, MOD_APPLIED_ALREADY);
            continue;
        }
        base_check check{original, names, mods, left, which};
        made_for_it = (!mod.has_manifest || check_mod_base(check)) && made_for_it;
    }
    // Taken out only now: the checks name the mods by their places.
    for (std::size_t which = mods.size(); which-- > 0;) {
        if (applied[which]) {
            mods.erase(mods.begin() + static_cast<std::ptrdiff_t>(which));
        }
    }
    return made_for_it;
}

void warn_of_unchecked_bases(const std::vector<mod_folder> &mods) {
    for (const mod_folder &mod : mods) {
        if (mod.has_manifest) {
            report(mod.name, BASE_IGNORED);
        }
    }
}

void apply_mods(const original_pair &original, const std::vector<mod_folder> &mods,
                std::vector<record_file> &files, std::vector<bool> &deleted,
                std::vector<tree_file> &added) {
    record_names names = name_records(original);
    files.assign(original.records.size(), {});
    mod_decisions decided{std::vector<std::size_t>(original.records.size(), NO_MOD),
                          std::vector<bool>(original.records.size(), false),
                          {}};
    for (std::size_t mod = 0; mod < mods.size(); ++mod) {
        apply_deletions(names, mods, mod, decided, files);
        apply_files(names, mods, mod, decided, files);
    }
    for (std::size_t which = 0; which < deleted.size(); ++which) {
        deleted[which] = deleted[which] || decided.deleted[which];
    }
    std::transform(decided.new_files.begin(), decided.new_files.end(), std::back_inserter(added),
                   [](const auto &named) { return named.second.second; });
    sort_in_tree_order(added);
    for (const tree_file &file : added) {
        bool as_entry = std::any_of(mods.begin(), mods.end(), [&file](const mod_folder &mod) {
            return mod.files_as_entries && mod.name == file.root;
        });
        report(as_entry ? file.name : joined_path(file.root, file.name), ADDED_FROM_MOD);
    }
}
