// Standard output on Windows (kernel32 only): always the exact bytes, since
// the console's own code page decides how they show.
#include <windows.h>

#include "console.h"

namespace velmaro {

namespace {

bool short_write_counts_as_complete(HANDLE output) {
    DWORD mode;
    if (!GetConsoleMode(output, &mode)) return false;  // not a console
    return console_counts_characters(GetConsoleOutputCP());
}

DWORD which_output = STD_OUTPUT_HANDLE;

bool write_stdout(const uint8_t* bytes, uint32_t count) {
    const HANDLE output = GetStdHandle(which_output);
    DWORD written = 0;
    if (!WriteFile(output, bytes, count, &written, nullptr)) return false;
    return written == count || short_write_counts_as_complete(output);
}

}  // namespace

void console_use_error_output() { which_output = STD_ERROR_HANDLE; }

bool console_line(const Console_line& line) { return write_line(line, Console_form::cp866, write_stdout); }

}  // namespace velmaro
