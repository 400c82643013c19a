// Mods applied to an original pair (--from): folders of files at their
// archive names, each perhaps with a manifest of what it was made for. Which
// records take a mod's file, which files are new entries, and which records
// leave the index, as the mods say in their order, the later winning; and
// whether each mod is whole and was made for this archive. Nothing of the
// current folder is read.
#pragma once

#include "mod_manifest.h"
#include "pack_record.h"

#include <string>
#include <vector>

// A mod folder as --from names it.
struct mod_folder {
    std::string name;             // as given
    std::vector<tree_file> files; // in the archive's order, with their sizes; the manifest not
    bool has_manifest = false;
    mod_manifest manifest;
};

// The XXH3 of a whole file; false after reporting.
bool hash_file(const std::string &path, std::uint64_t &hash);

// The XXH3 of the bytes of record that the original data file holds; false
// after reporting.
bool hash_entry(const original_pair &original, const index_record &record, std::uint64_t &hash);

// Walks each mod folder and reads its manifest, where it has one; a mod with
// a manifest must hold exactly the files it lists, with the bytes it gives.
// Files that are never packed (kept) are left out. A file given for a
// folder, and a folder whose manifest lies one folder down (a zipped mod
// unzipped one level too deep), are refused. False after reporting.
bool read_mods(const std::vector<std::string> &names, const pattern_list &excluded,
               const std::vector<kept_out> &kept, std::vector<mod_folder> &mods);

// Whether every mod with a manifest was made for the original: the entries
// it replaces or deletes hold the bytes it was made against (only those are
// read), and those it adds are not there but where it deletes them. A mod
// that the original holds already, as after it was applied, is said to be
// and taken out of mods. False after reporting each that is not so.
bool check_mod_bases(const original_pair &original, std::vector<mod_folder> &mods);

// Says of each mod with a manifest that it is not checked (--ignore-base).
void warn_of_unchecked_bases(const std::vector<mod_folder> &mods);

// What the mods do to the original, in their order: for each record the
// file it takes, if any (files), and whether a mod deletes it (deleted, set
// where one does); the files that no record names, in the archive's order
// (added), each named in a line. A record takes a file when it is the last
// record whose name, as archive_unpack writes it, is the file's name in the
// mod; records whose names archive_unpack refuses take none.
void apply_mods(const original_pair &original, const std::vector<mod_folder> &mods,
                std::vector<record_file> &files, std::vector<bool> &deleted,
                std::vector<tree_file> &added);
