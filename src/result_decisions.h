// How a result is written, decided from what the platform found: the kind of
// file and its facts, and what a system error means at a step (the
// platform's table). Pure functions, no system call.
#pragma once

#include "result_platform.h"

namespace velmaro {

enum class Result_found {
    refused,      // cannot be written: the cannot-create message
    missing,      // no file there: made in one step
    replaceable,  // replaced in one step
    in_place,     // written through its own handle
    held,         // kept out past the wait: a failed write
};

// Whether another program holds the result `found` for now: its open is
// asked again within the run's one wait.
bool held_for_now(const Existing_result& found);

// How the result `found` is to be written, opened for `purpose`.
Result_found how_to_write(const Existing_result& found, Open_for purpose);

// Whether a missing result is made where its name leads and written there in
// place, rather than made in one step: a link's missing target whose place
// was not found.
bool made_where_it_leads(Result_found how, const Existing_result& found);

// The files no result may be: the page, and standard output where it is an
// ordinary file (the report would land in a file the tool reads or writes).
struct Write_guard {
    bool page_loaded = false;
    File_identity page;
    File_identity output;
};

// Why a result that opened may not be written: the cannot-create message for
// the page, the output refusal for standard output; ok for any other file.
File_step refusal_of(const File_identity& opened, const Write_guard& guard);

// What a failed step of a one-step replacement comes to: the I/O error
// number of the failure, or one of these.
// The place takes no replacement: the result is written in place instead.
inline constexpr uint32_t NOT_HERE = UINT32_MAX;
// The new file stands in its place, but the result's name has come to lead
// elsewhere meanwhile (a link turned): the run starts again.
inline constexpr uint32_t NOT_AT_NAME = UINT32_MAX - 1;
uint32_t outcome_of(Write_step step, System_error code);

// What the system error `code` means at `step`, by this platform's table.
Error_meaning meaning_of(Write_step step, System_error code);

// Whether this platform's table gives `meaning` to any error of `step`: a
// meaning no row gives is never looked for, and costs the program nothing.
constexpr bool table_says(Write_step step, Error_meaning meaning) {
    for (const Error_row& row : ERROR_TABLE)
        if (row.step == step && row.meaning == meaning) return true;
    return false;
}
// Whether it gives `meaning` at any step.
constexpr bool table_says(Error_meaning meaning) {
    for (const Error_row& row : ERROR_TABLE)
        if (row.meaning == meaning) return true;
    return false;
}

}  // namespace velmaro
