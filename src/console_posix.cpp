// Standard output on POSIX systems. A terminal gets the texts in its
// locale's character set (terminal_form), the argument's controls hidden;
// pipes and files get the exact bytes.
#include <unistd.h>

#include "console.h"

namespace velmaro {

namespace {

int output = STDOUT_FILENO;
Console_form form = Console_form::cp866;
const char* const* locale_environment = nullptr;

bool write_output(const uint8_t* bytes, uint32_t count) {
    return write(output, bytes, count) == static_cast<ssize_t>(count);
}

Console_form form_for(int fd) {
    if (!isatty(fd)) return Console_form::cp866;
    // The locale is only read, never set: the tool itself needs none.
    return terminal_form(locale_environment);
}

}  // namespace

void console_start(const char* const* environment) {
    locale_environment = environment;
    form = form_for(output);
}

void console_use_error_output() {
    output = STDERR_FILENO;
    form = form_for(output);
}

bool console_line(const Console_line& line) { return write_line(line, form, write_output); }

}  // namespace velmaro
