// Standard output and standard error on Windows (kernel32 only). A console is
// given characters, so the texts read right whatever its code page; a pipe or
// a file gets the exact code page 866 bytes.
#include <windows.h>

#include "console.h"

namespace velmaro {

namespace {

HANDLE handle_of(Console_output output) {
    return GetStdHandle(output == Console_output::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

#ifdef VELMARO_WINDOWS_BRANCH
// The tests' stand-in for an output that takes only part of a line and
// reports no error, which Wine cannot show (its WriteFile writes the rest
// itself): where VELMARO_TEST_SHORT_OUTPUT is set, each write hands over one
// byte less. Never in velmaro.exe.
DWORD handed_over(DWORD count) {
    char set[2];
    return count > 0 && GetEnvironmentVariableA("VELMARO_TEST_SHORT_OUTPUT", set, sizeof set) != 0 ? count - 1 : count;
}
#else
DWORD handed_over(DWORD count) { return count; }
#endif

template <DWORD ID>
bool write_to(const uint8_t* bytes, uint32_t count) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(ID), bytes, handed_over(count), &written, nullptr) && written == count;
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

// Each line looks at its output itself.
Console_form output_form(Console_output, const char* const*) { return Console_form::cp866; }

bool write_console_line(Console_output output, Console_form form, const Console_line& line) {
    const HANDLE handle = handle_of(output);
    DWORD mode;
    // A console is a character device that has a console mode; anything
    // else (a pipe, a file) gets the bytes.
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetConsoleMode(handle, &mode))
        return write_line(line, form, output == Console_output::error ? write_to<STD_ERROR_HANDLE> : write_to<STD_OUTPUT_HANDLE>);
    uint16_t units[CONSOLE_LINE_UNITS];
    const uint32_t count = compose_utf16(line, decode_argument, units);
    DWORD written = 0;
    return WriteConsoleW(handle, units, count, &written, nullptr) && written == count;
}

}  // namespace velmaro
