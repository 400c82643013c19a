// Mods applied to an original pair (--from): folders of files at their
// archive names, each perhaps with a manifest of what it was made for. Which
// records take a mod's file, which files are new entries, and which records
// leave the index, as the mods say in their order, the later winning; and
// whether each mod is whole and was made for this archive. Nothing of the
// current folder is read.
#pragma once

#include "mod_manifest.h"
#include "pack/base/pack_record.h"

#include <string>
#include <vector>

// A mod folder as --from names it.
struct mod_folder {
    std::string name;             // as given
    std::vector<tree_file> files; // in the archive's order, with their sizes; the manifest not
    bool has_manifest = false;
    mod_manifest manifest;
    bool files_as_entries = false; // its files named by their entries alone in what is said
};

// Reading a mod's folder, around the walk that collects its files:

// Whether name may be walked as a mod's folder; false after reporting a file
// given in its place, as a mod still zipped is.
bool is_mod_folder(const std::string &name);

// Whether the folder holds a manifest at its top: then its files are taken
// as the manifest lists them, and no --exclude applies to them.
bool has_a_manifest(const std::string &name);

// Once the walk has collected mod.files: refuses a folder whose manifest lies
// one folder down (a zipped mod unzipped one level too deep), leaves out the
// files that are never packed (kept), measures the rest, and reads and checks
// the manifest where mod.has_manifest says there is one: the mod must hold
// exactly the files it lists, with the bytes it gives. False after reporting.
bool take_mod_files(mod_folder &mod, const std::vector<never_packed_file> &never_packed);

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
