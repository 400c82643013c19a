#include "result_texts.h"

#include "archive_names.h"

#include <cstdio>

const char *index_damage_text(index_read_result result) {
    switch (result) {
    case index_read_result::record_read:
    case index_read_result::index_end:
        return nullptr;
    case index_read_result::name_too_long:
        return NAME_TOO_LONG;
    case index_read_result::index_cut_short:
        return INDEX_CUT_SHORT;
    case index_read_result::index_unreadable:
        return INDEX_UNREADABLE;
    }
    return nullptr;
}

const char *copy_failure_text(copy_result result, int error, const copy_failure_words &words) {
    const char *text = nullptr;
    switch (result) {
    case copy_result::copied:
        return nullptr;
    case copy_result::data_short:
        text = words.input_ended;
        break;
    case copy_result::data_unreadable:
        text = words.input_unreadable;
        break;
    case copy_result::output_unwritable:
        text = words.output_unwritable;
        break;
    }
    // A null word in words, or a result outside the cases, falls back to the text of error, so
    // error must still hold the failed call's errno.
    return text != nullptr ? text : error_text(error);
}

void record_label(std::uint32_t entry_id, const char *name, char *out, std::size_t room) {
    (void)std::snprintf(out, room, "id %ld (%s)",
                        static_cast<long>(static_cast<std::int32_t>(entry_id)),
                        *name != '\0' ? name : EMPTY_NAME_LABEL);
}
