// Making a mod (--diff): from an update's plan, the files that change the
// original or add to it, copied into a new folder with the manifest of what
// the mod holds and what it was made for. The manifest is written first and
// every file is checked against it once written, so that a mod cut short
// (a full disk, an interrupt) is never taken for a whole one.
#pragma once

#include "mod_manifest.h"
#include "pack/base/pack_record.h"

#include <string>
#include <vector>

// A mod to write: its manifest, and for each of its lines the path of the
// file to copy (empty for a deletion).
struct mod_contents {
    mod_manifest manifest;
    std::vector<std::string> sources;
};

// The files a mod made here never holds: the pair it is made against, and
// the pair that stands here, as the tree update that the mod stands for
// (archive_pack -f --like . here) takes both files here for its output and
// never packs them.
std::vector<never_packed_file> files_never_in_a_mod(const original_pair &original);

// What the plan changes in the original: the records whose files changed,
// the walked files that are stored (kept and named: the files never packed
// and the records' files, as an update leaves them out), and the records
// deleted (one flag per record of the original), with the hashes of their
// bytes and of the original index. False after reporting.
bool gather_mod(const original_pair &original, const pack_plan &plan,
                const std::vector<bool> &deleted,
                const std::vector<never_packed_file> &never_packed,
                const std::vector<file_identity> &named, mod_contents &mod);

// The bytes a mod of the plan would take: its files' and its manifest's.
std::uint64_t mod_bytes(const original_pair &original, const pack_plan &plan);

// Writes the mod into folder, which must be empty or missing (it is made,
// one level): the manifest, then each file. On failure what the run made is
// removed again. False after reporting.
bool write_mod(const std::string &folder, const mod_contents &mod);
