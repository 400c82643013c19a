// Feeds arbitrary bytes to the reader of a mod's manifest, which comes with
// a downloaded mod: it must always end and stay inside its buffers (under
// AddressSanitizer), and whatever it reads as a whole manifest must be
// written in a form that reads back as the same lines and writes again as
// the same text.
#include "pack/mods/mod_manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(bytes), size);
    mod_manifest read;
    if (decode_manifest(text, read) != 0) {
        return 0;
    }
    std::string written = encode_manifest(read);
    mod_manifest again;
    if (decode_manifest(written, again) != 0 || encode_manifest(again) != written ||
        again.lines.size() != read.lines.size()) {
        std::abort();
    }
    for (std::size_t which = 0; which < read.lines.size(); ++which) {
        if (again.lines[which].name != read.lines[which].name) {
            std::abort();
        }
    }
    return 0;
}
