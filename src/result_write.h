// Writing the result: every decision of how and whether, on every platform.
// The platform files carry out the steps (result_platform.h).
#pragma once

#include "converter.h"
#include "files.h"
#include "new_name.h"
#include "result_decisions.h"

namespace velmaro {

// Standard output's identity and the page's, for the checks below.
Write_guard write_guard(bool page_loaded, const File_identity& page);

// True when standard output is the page or the file `result_name` (in
// `folder`) leads to. Pipes, terminals and devices are never compared.
bool output_is_page_or_result(const Folder& folder, const char* result_name, const Write_guard& guard);

// What writing a result works in: the result as opened, the new file's name
// and the old content. Given by the caller, as it is larger than a Windows
// stack page.
struct Write_space {
    Existing_result existing;
    char new_name[NEW_NAME_SIZE];
    // An ordinary result's content before it is written in place, or
    // compared with the new text. It holds any result the tool writes.
    uint8_t old_content[A_OUT_SIZE];
};

// Writes A_OUT[0..S_OUT] as the result `name` in the run's `folder`. Nothing
// is cut or made before the existing result has opened for writing and is
// known to be neither the page nor standard output. A result that already
// holds the text is left as it is, its times set to now. A missing result, or
// an ordinary file with one name, is replaced in one step: written whole into
// a new file beside it, flushed, then renamed over it. Anything else (a file
// with several names, a device, a FIFO, a folder that takes no new file) is
// written in place, with the result locked. A failure leaves the old result
// as it was: in place, its old content is written back (cut to nothing where
// it could not be read); only the tool's own files are ever removed. Success
// is reported only when the name leads to the file that holds the new text;
// where it has come to lead elsewhere meanwhile, the write starts again,
// within the run's one wait.
File_outcome write_result(const Folder& folder, const char* name, const Result& result, const Write_guard& guard,
                          Write_space& space);

}  // namespace velmaro
