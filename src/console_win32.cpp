// The current output on Windows (kernel32 only). A console is given
// characters, so the texts read right whatever its code page; a pipe or a
// file gets the exact code page 866 bytes.
#include <windows.h>

#include "console.h"

namespace velmaro {

namespace {

// Which standard handle the lines go to.
DWORD output_id = STD_OUTPUT_HANDLE;

HANDLE current_output() { return GetStdHandle(output_id); }

bool write_bytes(const uint8_t* bytes, uint32_t count) {
    DWORD written = 0;
    return WriteFile(current_output(), bytes, count, &written, nullptr) && written == count;
}

// The argument arrived in the process's code page (UTF-8 where the manifest's
// setting is honoured). A cut-short character becomes U+FFFD.
uint32_t decode_argument(const uint8_t* bytes, uint32_t count, uint16_t* units, uint32_t room) {
    if (count == 0 || room == 0) return 0;
    const int made = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCCH>(bytes), static_cast<int>(count),
                                         reinterpret_cast<LPWSTR>(units), static_cast<int>(room));
    return made > 0 ? static_cast<uint32_t>(made) : 0;
}

}  // namespace

bool console_line(const Console_line& line) {
    const HANDLE output = current_output();
    DWORD mode;
    // A console is a character device that has a console mode; anything
    // else (a pipe, a file) gets the bytes.
    if (GetFileType(output) != FILE_TYPE_CHAR || !GetConsoleMode(output, &mode))
        return write_line(line, Console_form::cp866, write_bytes);
    uint16_t units[CONSOLE_LINE_UNITS];
    const uint32_t count = compose_utf16(line, decode_argument, units);
    DWORD written = 0;
    return WriteConsoleW(output, units, count, &written, nullptr) && written == count;
}

void console_use_error_output() { output_id = STD_ERROR_HANDLE; }

}  // namespace velmaro
