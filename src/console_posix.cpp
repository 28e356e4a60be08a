// Standard output and standard error on POSIX systems. A terminal gets the
// texts in its locale's character set (terminal_form), the argument's
// controls hidden; pipes and files get the exact bytes.
#include <unistd.h>

#include "console.h"

namespace velmaro {

namespace {

int fd_of(Console_output output) { return output == Console_output::error ? STDERR_FILENO : STDOUT_FILENO; }

template <int FD>
bool write_to(const uint8_t* bytes, uint32_t count) {
    return write(FD, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

Console_form output_form(Console_output output, const char* const* environment) {
    if (!isatty(fd_of(output))) return Console_form::cp866;
    // The locale is only read, never set: the tool itself needs none.
    return terminal_form(environment);
}

bool write_console_line(Console_output output, Console_form form, const Console_line& line) {
    return write_line(line, form, output == Console_output::error ? write_to<STDERR_FILENO> : write_to<STDOUT_FILENO>);
}

}  // namespace velmaro
