// Standard output on POSIX systems. A terminal whose locale is UTF-8 gets the
// texts in UTF-8; everything else gets the exact bytes.
#include <unistd.h>

#include "console.h"

namespace velmaro {

namespace {

Console_form form = Console_form::cp866;

bool write_stdout(const uint8_t* bytes, uint32_t count) {
    return write(STDOUT_FILENO, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

void console_start(const char* const* environment) {
    // The locale is only read, never set: the tool itself needs none.
    form = isatty(STDOUT_FILENO) && locale_is_utf8(environment) ? Console_form::utf8 : Console_form::cp866;
}

bool console_line(const Console_line& line) { return write_line(line, form, write_stdout); }

}  // namespace velmaro
