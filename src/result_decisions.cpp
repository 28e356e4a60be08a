#include "result_decisions.h"

namespace velmaro {

bool held_for_now(const Existing_result& found) {
    if (found.kind != Result_kind::none) return false;
    if constexpr (table_says(Write_step::open, Error_meaning::held))
        return found.held || meaning_of(Write_step::open, found.error) == Error_meaning::held;
    return found.held;
}

// How a result is to be written, from what its open found.
Result_found how_to_write(const Existing_result& found, Open_for purpose) {
    // Past the wait: what each system has always said of it.
    if (held_for_now(found)) return HELD_RESULT_REFUSED ? Result_found::refused : Result_found::held;
    if (found.kind == Result_kind::none) return found.missing ? Result_found::missing : Result_found::refused;
    // A file its user keeps (no write bit, read-only), whoever runs the tool.
    if (!found.write_allowed) return Result_found::refused;
    if (found.kind == Result_kind::device) return DEVICES_WRITTEN ? Result_found::in_place : Result_found::refused;
    if (found.kind != Result_kind::ordinary || purpose == Open_for::in_place) return Result_found::in_place;
    // Every name sees the new result; a name that leads to the file otherwise
    // than as its own is not replaced by a file of its own.
    if (found.names > 1 || found.named_otherwise) return Result_found::in_place;
    // A link's target is replaced in its own place, where that was found.
    if (found.linked && !found.place_found) return Result_found::in_place;
    return Result_found::replaceable;
}

bool made_where_it_leads(Result_found how, const Existing_result& found) {
    return how == Result_found::missing && found.linked && !found.place_found;
}

File_step refusal_of(const File_identity& opened, const Write_guard& guard) {
    // Two files the system cannot tell apart count as the same.
    if (guard.page_loaded && same_file(opened, guard.page)) return File_step::cannot_create;
    if (guard.output.known() && same_file(opened, guard.output)) return File_step::output_taken;
    return File_step::ok;
}

uint32_t outcome_of(Write_step step, System_error code) {
    if (code == 0) return 0;
    const Error_meaning meaning = meaning_of(step, code);
    if (meaning == Error_meaning::write_in_place) return NOT_HERE;
    // A hold that outlasted the wait, where the table has such.
    if constexpr (table_says(Error_meaning::held_or_not_here))
        if (meaning == Error_meaning::held_or_not_here) return NOT_HERE;
    return io_error_from_system(code);
}

Error_meaning meaning_of(Write_step step, System_error code) {
    for (const Error_row& row : ERROR_TABLE)
        if (row.step == step && (row.code == code || row.code == ANY_CODE)) return row.meaning;
    return Error_meaning::failure;
}

}  // namespace velmaro
