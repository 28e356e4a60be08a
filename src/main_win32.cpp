// Process services on Windows (kernel32 only): the program splits its
// command line itself.
#include <windows.h>

#include <string.h>

#include "runtime_stop.h"
#include "velmaro.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // set by the linker

namespace velmaro {

void end_process(uint32_t status) { ExitProcess(status); }

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(&__ImageBase); }

}  // namespace velmaro

// The process starts here, with no C run-time: kernel32 is all the program
// imports, and nothing needs constructing before the main flow.
extern "C" [[noreturn]] void velmaro_start() {
    static velmaro::Arguments arguments;
    const char* line = GetCommandLineA();
    velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line), strlen(line), arguments);
    velmaro::velmaro_main(arguments);
}

// The C library routines the code calls, and the compiler may call for copies
// and clears, since no C run-time is linked. This file is built without
// turning loops into such calls (see CMakeLists.txt), or they would call
// themselves.
extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < count; ++i) d[i] = s[i];
    return to;
}

void* memset(void* to, int byte, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(to);
    for (size_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(byte);
    return to;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

}  // extern "C"
