// The console: every line the tool prints, in the form standard output wants
// it. The tool's texts are code page 866 bytes; a terminal on Linux whose
// locale is UTF-8 gets them in UTF-8 instead.
#pragma once

#include <stdint.h>

namespace velmaro {

// A line as the tool composes it: code page 866 text, except that bytes
// [argument_begin, argument_end) are the command-line argument's own, which
// are never transcoded.
struct Console_line {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    uint32_t argument_begin = 0;
    uint32_t argument_end = 0;
};

enum class Console_form {
    cp866,     // the exact bytes: pipes and files
    terminal,  // a terminal in another locale: the exact bytes, but controls in the argument shown as '?'
    utf8,      // a UTF-8 terminal: the texts transcoded, controls in the argument shown as '?'
};

// Hands bytes to standard output; false unless all were taken.
using Console_write = bool (*)(const uint8_t* bytes, uint32_t count);

// Writes the line and CR LF through `write`, in pieces of 256 bytes and a
// last one of the rest. False as soon as a piece fails.
bool write_line(const Console_line& line, Console_form form, Console_write write);

// True when the first of LC_ALL, LC_CTYPE and LANG that is set and not empty
// in `environment` (NAME=value entries, ending in a null pointer) names the
// character set UTF-8.
bool locale_is_utf8(const char* const* environment);

// On a Windows console with one of these output code pages a write reports
// characters rather than bytes, so a short count is no failure there.
bool console_counts_characters(uint32_t code_page);

// --- provided by the platform file (console_posix.cpp, console_win32.cpp) ---

// Writes a line and CR LF to standard output; false if it was not all taken.
bool console_line(const Console_line& line);

// POSIX only: looks once at standard output and at the locale variables of
// `environment` (main's), and chooses the form of every line after. A Windows
// console always gets code page 866.
void console_start(const char* const* environment);

// Sends every line after to standard error, in the form standard error
// wants: for the one message that may not go to standard output.
void console_use_error_output();

}  // namespace velmaro
