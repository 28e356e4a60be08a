// Process services on Windows (kernel32 only): the program splits its
// command line itself.
#include <windows.h>

#include <string.h>

#include "velmaro.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // set by the linker

namespace velmaro {

void end_process(uint32_t status) { ExitProcess(status); }

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(&__ImageBase); }

}  // namespace velmaro

int main() {
    const char* line = GetCommandLineA();
    velmaro::velmaro_main(velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line), strlen(line)));
}
