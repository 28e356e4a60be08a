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

// How the result `found` is to be written, opened for `purpose`.
Result_found how_to_write(const Existing_result& found, Open_for purpose);

// What the system error `code` means at `step`, by this platform's table.
Error_meaning meaning_of(Write_step step, System_error code);

}  // namespace velmaro
