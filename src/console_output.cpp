// Which output the lines go to, and in which form: chosen once at the start,
// and again when the one message that may not go to standard output comes.
#include "console.h"

namespace velmaro {

namespace {

// Where the lines go, and in which form, from console_start on.
Console_output current = Console_output::standard;
Console_form form = Console_form::cp866;
const char* const* locale_environment = nullptr;

}  // namespace

void console_start(const char* const* environment) {
    locale_environment = environment;
    form = output_form(current, locale_environment);
}

void console_use_error_output() {
    current = Console_output::error;
    form = output_form(current, locale_environment);
}

bool console_line(const Console_line& line) { return write_console_line(current, form, line); }

}  // namespace velmaro
