// The current output on POSIX systems. A terminal whose locale is UTF-8 gets
// the texts in UTF-8; everything else gets the exact bytes.
#include <unistd.h>

#include "console.h"

namespace velmaro {

namespace {

int output_fd = STDOUT_FILENO;
const char* const* locale_environment = nullptr;
Console_form form = Console_form::cp866;

void choose_form() {
    // The locale is only read, never set: the tool itself needs none.
    form = isatty(output_fd) && locale_is_utf8(locale_environment) ? Console_form::utf8 : Console_form::cp866;
}

bool write_output(const uint8_t* bytes, uint32_t count) {
    return write(output_fd, bytes, count) == static_cast<ssize_t>(count);
}

}  // namespace

void console_start(const char* const* environment) {
    locale_environment = environment;
    choose_form();
}

void console_use_error_output() {
    output_fd = STDERR_FILENO;
    choose_form();
}

bool console_line(const Console_line& line) { return write_line(line, form, write_output); }

}  // namespace velmaro
