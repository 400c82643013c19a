#include "pack_mod.h"

#include "core/name_pattern.h"
#include "core/path_names.h"
#include "core/result_texts.h"
#include "core/safe_name.h"
#include "pack_bytes.h"
#include "pack_messages.h"
#include "pack_original.h"
#include "pack_plan.h"
#include "pack_walk.h"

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
        } else if (!hash_file(path, hash)) {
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
    char stored[MAX_NAME_LENGTH + 1];
    for (std::size_t which = 0; which < original.records.size(); ++which) {
        const char *path = original.records[which].path();
        names.named[path].push_back(which);
        if (is_safe_path(path)) {
            names.taking[std::string(stored, stored_name_form(path, stored))] = which;
        }
    }
    return names;
}

// Whether the record a replace line names holds the bytes the mod was made
// against, and an added file's name is no record's; false after reporting.
bool check_file_line(const original_pair &original, const record_names &names,
                     const mod_folder &mod, const manifest_line &line) {
    auto found = names.taking.find(line.name);
    if (line.change == mod_change::add) {
        if (found == names.taking.end()) {
            return true;
        }
        report(original.records[found->second].path(),
               std::string(BASE_ENTRY_PRESENT) + OTHER_VERSION);
        return false;
    }
    if (found == names.taking.end()) {
        report(joined_path(mod.name, line.name), std::string(BASE_ENTRY_MISSING) + OTHER_VERSION);
        return false;
    }
    std::uint64_t hash = 0;
    if (!hash_entry(original, original.records[found->second].record, hash)) {
        return false;
    }
    if (hash != line.original_hash) {
        report(line.name, std::string(BASE_ENTRY_DIFFERS) + OTHER_VERSION);
        return false;
    }
    return true;
}

// Whether every record a delete line names holds bytes that one of the mod's
// delete lines of that name gives; false after reporting.
bool check_delete_line(const original_pair &original, const record_names &names,
                       const std::multimap<std::string, std::uint64_t> &deleted,
                       const manifest_line &line) {
    auto found = names.named.find(line.name);
    if (found == names.named.end()) {
        report(line.name, std::string(BASE_DELETE_MISSING) + OTHER_VERSION);
        return false;
    }
    auto given = deleted.equal_range(line.name);
    for (std::size_t which : found->second) {
        std::uint64_t hash = 0;
        if (!hash_entry(original, original.records[which].record, hash)) {
            return false;
        }
        if (std::none_of(given.first, given.second, [hash](const auto &name_and_hash) {
                return name_and_hash.second == hash;
            })) {
            report(line.name, std::string(BASE_DELETE_DIFFERS) + OTHER_VERSION);
            return false;
        }
    }
    return true;
}

bool check_mod_base(const original_pair &original, const record_names &names,
                    const mod_folder &mod) {
    std::multimap<std::string, std::uint64_t> deleted;
    for (const manifest_line &line : mod.manifest.lines) {
        if (line.change == mod_change::remove) {
            deleted.emplace(line.name, line.original_hash);
        }
    }
    bool made_for_it = true;
    for (const manifest_line &line : mod.manifest.lines) {
        made_for_it =
            (line.change == mod_change::remove ? check_delete_line(original, names, deleted, line)
                                               : check_file_line(original, names, mod, line)) &&
            made_for_it;
    }
    return made_for_it;
}

// What the mods decided so far, record by record.
struct mod_decisions {
    std::vector<std::size_t> by; // the mod that decided each record, or NO_MOD
    std::vector<bool> deleted;   // a mod deletes it
    std::map<std::string, std::pair<std::size_t, const tree_file *>> new_files; // by name:
                                                                                // whose, which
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

void apply_files(const record_names &names, const std::vector<mod_folder> &mods, std::size_t mod,
                 mod_decisions &decided, std::vector<record_file> &files) {
    for (const tree_file &file : mods[mod].files) {
        auto found = names.taking.find(file.name);
        if (found == names.taking.end()) {
            auto made = decided.new_files.emplace(file.name, std::make_pair(NO_MOD, &file)).first;
            decide(mods, mod, made->second.first, file.name);
            made->second.second = &file;
            continue;
        }
        std::size_t which = found->second;
        decide(mods, mod, decided.by[which], file.name);
        decided.deleted[which] = false;
        files[which] = {true, {}, file.size, joined_path(mods[mod].name, file.name)};
    }
}

} // namespace

bool hash_file(const std::string &path, std::uint64_t &hash) {
    file_identity identity{};
    std::uint64_t size = 0;
    platform_file file = open_regular_file(path, identity, size);
    if (file == NO_FILE) {
        return false;
    }
    content_hash hashed;
    hash_result result = hash_content(file, 0, size, false, hashed);
    int error = errno;
    close_file(file); // read only: nothing to lose
    errno = error;
    if (result == hash_result::unreadable) {
        report_errno(path);
    } else if (result == hash_result::short_of_it) {
        report(path, CHANGED_WHILE_READ);
    }
    hash = hashed.low;
    return result == hash_result::hashed;
}

bool hash_entry(const original_pair &original, const index_record &record, std::uint64_t &hash) {
    byte_source held = original_bytes(original, record);
    content_hash hashed;
    hash_result result = hash_content(held.file, held.offset, held.size, false, hashed);
    if (result == hash_result::unreadable) {
        report_errno(original.data_name);
    } else if (result == hash_result::short_of_it) {
        report(original.data_name, CHANGED_WHILE_READ);
    }
    hash = hashed.low;
    return result == hash_result::hashed;
}

bool read_mods(const std::vector<std::string> &names, const pattern_list &excluded,
               std::vector<mod_folder> &mods) {
    for (const std::string &name : names) {
        mods.push_back({name, {}, false, {}});
        mod_folder &mod = mods.back();
        if (!collect_folder(name, excluded, mod.files)) {
            return false;
        }
        mod.files.erase(
            std::remove_if(mod.files.begin(), mod.files.end(),
                           [](const tree_file &file) { return file.name == MANIFEST_NAME; }),
            mod.files.end());
        measure_tree(mod.files);
        if (!read_manifest(mod) || (mod.has_manifest && !check_mod_files(mod))) {
            return false;
        }
    }
    return true;
}

bool check_mod_bases(const original_pair &original, const std::vector<mod_folder> &mods) {
    record_names names = name_records(original);
    bool made_for_it = true;
    for (const mod_folder &mod : mods) {
        made_for_it = (!mod.has_manifest || check_mod_base(original, names, mod)) && made_for_it;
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
                   [](const auto &new_file) { return *new_file.second.second; });
    sort_in_tree_order(added);
    for (const tree_file &file : added) {
        report(joined_path(file.root, file.name), ADDED_FROM_MOD);
    }
}
