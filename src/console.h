// The console: every line the tool prints, in the form standard output wants
// it. The tool's texts are code page 866 bytes; a terminal on Linux whose
// locale is UTF-8 gets them in UTF-8 instead, a Windows console in UTF-16.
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

// Decodes `count` bytes of the process's code page into at most `room` UTF-16
// units and returns how many it made; a character cut short gives U+FFFD.
using Console_decode = uint32_t (*)(const uint8_t* bytes, uint32_t count, uint16_t* units, uint32_t room);

// Room for a line of up to 255 bytes and CR LF as UTF-16: no byte gives more
// than one unit, in code page 866 or in any code page a process can have.
constexpr uint32_t CONSOLE_LINE_UNITS = 257;

// A line and CR LF as a Windows console shows them: the tool's texts through
// code page 866, the argument through `decode`, its control characters (C0,
// DEL, C1) as '?'. The line has been cut on its bytes before. Returns the
// number of units; a line too long for `units` is cut.
uint32_t compose_utf16(const Console_line& line, Console_decode decode, uint16_t (&units)[CONSOLE_LINE_UNITS]);

// --- provided by the platform file (console_posix.cpp, console_win32.cpp) ---

// Writes a line and CR LF to the current output (standard output until
// console_use_error_output); false if it was not all taken.
bool console_line(const Console_line& line);

// POSIX only: looks once at standard output and at the locale variables of
// `environment` (main's), and chooses the form of every line after. Windows
// looks at its output for every line: a console gets UTF-16, anything else
// code page 866.
void console_start(const char* const* environment);

// Sends every line after to standard error, in the form standard error
// wants: for the one message that may not go to standard output.
void console_use_error_output();

}  // namespace velmaro
