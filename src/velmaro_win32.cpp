// Process and console services on Windows (kernel32 only): the program splits
// its command line itself.
#include <windows.h>

#include <cstring>

#include "velmaro.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // set by the linker

namespace velmaro {

namespace {

// On a console whose output code page is one of these, WriteFile reports
// characters rather than bytes, so a short count is no failure.
bool short_write_counts_as_complete(HANDLE output) {
    DWORD mode;
    if (!GetConsoleMode(output, &mode)) return false;  // not a console
    switch (GetConsoleOutputCP()) {
        case 1200:
        case 1201:
        case 12000:
        case 12001:
        case 65000:
        case 65001:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool console_write(const uint8_t* bytes, uint32_t count) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (!WriteFile(output, bytes, count, &written, nullptr)) return false;
    return written == count || short_write_counts_as_complete(output);
}

void end_process(uint32_t status) { ExitProcess(status); }

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(&__ImageBase); }

}  // namespace velmaro

int main() {
    const char* line = GetCommandLineA();
    velmaro::velmaro_main(velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line), std::strlen(line)));
}
