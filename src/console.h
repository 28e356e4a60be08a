// The console: every line the tool prints, in the form standard output wants
// it. The tool's texts are code page 866 bytes; a terminal on Linux gets them
// in its locale's character set (UTF-8, a Cyrillic 8-bit set, or Latin
// letters), a Windows console in UTF-16.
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

// How a line is written. On every terminal the argument's controls, and on
// a UTF-8 one its bytes that are not well-formed UTF-8, show as '?'.
enum class Console_form {
    cp866,           // the exact bytes: pipes and files
    utf8,            // a UTF-8 terminal, and one in the C locale or none
    cp866_terminal,  // terminals whose character set holds Cyrillic: the texts in it
    cp1251,
    koi8_r,
    koi8_u,
    iso_8859_5,
    latin,           // any other terminal: the texts transliterated into Latin letters
};

// Hands bytes to standard output; false unless all were taken.
using Console_write = bool (*)(const uint8_t* bytes, uint32_t count);

// Writes the line and CR LF through `write`, in pieces of 256 bytes and a
// last one of the rest, however much the transcoding makes of the line.
// False as soon as a piece fails.
bool write_line(const Console_line& line, Console_form form, Console_write write);

// The form for a terminal in the locale of `environment` (NAME=value entries,
// ending in a null pointer): the first of LC_ALL, LC_CTYPE and LANG that is
// set and not empty. UTF-8 for a UTF-8 locale and for none, C or POSIX (the
// terminals of today are UTF-8); the Cyrillic set a locale names; Latin
// letters for any other.
Console_form terminal_form(const char* const* environment);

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

// Sends lines to the current output (standard output until
// console_use_error_output); false if a line was not all taken.
bool console_line(const Console_line& line);

// Looks once at standard output and at the locale variables of `environment`
// (main's, where the platform hands them over), and chooses the form of every
// line after.
void console_start(const char* const* environment);

// Sends every line after to standard error, in the form standard error
// wants: for the one message that may not go to standard output.
void console_use_error_output();

// --- provided by the platform file (console_posix.cpp, console_win32.cpp) ---

enum class Console_output { standard, error };

// The form lines to `output` take: on POSIX a terminal's from the locale of
// `environment`, anything else the exact bytes. Windows looks at its output
// for every line instead (a console gets UTF-16).
Console_form output_form(Console_output output, const char* const* environment);

// Writes a line and CR LF to `output` in `form`; false if it was not all
// taken.
bool write_console_line(Console_output output, Console_form form, const Console_line& line);

}  // namespace velmaro
