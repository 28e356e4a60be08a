#include "result_decisions.h"

namespace velmaro {

// How a result is to be written, from what its open found.
Result_found how_to_write(const Existing_result& found, Open_for purpose) {
    if (found.held) return Result_found::held;
    if (found.kind == Result_kind::none) return found.missing ? Result_found::missing : Result_found::refused;
    // A file its user keeps (no write bit, read-only), whoever runs the tool.
    if (!found.write_allowed) return Result_found::refused;
    if (found.kind == Result_kind::device) return DEVICES_WRITTEN ? Result_found::in_place : Result_found::refused;
    if (found.kind != Result_kind::ordinary || purpose == Open_for::in_place) return Result_found::in_place;
    // Every name sees the new result; a name that leads to the file otherwise
    // than as its own is not replaced by a file of its own.
    if (found.names > 1 || !found.as_named) return Result_found::in_place;
    // A link's target is replaced in its own place, where that was found.
    if (found.linked && !found.place_name) return Result_found::in_place;
    return Result_found::replaceable;
}

Error_meaning meaning_of(Write_step step, System_error code) {
    for (const Error_row& row : ERROR_TABLE)
        if (row.step == step && (row.code == code || row.code == ANY_CODE)) return row.meaning;
    return Error_meaning::failure;
}

}  // namespace velmaro
