// Process and console services on Windows (kernel32 only): the program splits
// its command line itself.
#include <windows.h>

#include <string.h>

#include "velmaro.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // set by the linker

namespace velmaro {

namespace {

bool short_write_counts_as_complete(HANDLE output) {
    DWORD mode;
    if (!GetConsoleMode(output, &mode)) return false;  // not a console
    return console_counts_characters(GetConsoleOutputCP());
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
    velmaro::velmaro_main(velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line), strlen(line)));
}
