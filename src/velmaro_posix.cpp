// Process and console services on POSIX systems: the arguments arrive split.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "velmaro.h"

extern "C" const char __executable_start;  // set by the linker

namespace velmaro {

bool console_write(const uint8_t* bytes, uint32_t count) {
    return write(STDOUT_FILENO, bytes, count) == static_cast<ssize_t>(count);
}

void end_process(uint32_t status) { _exit(static_cast<int>(status)); }

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(&__executable_start); }

}  // namespace velmaro

int main(int argc, char** argv) {
    // A closed pipe on standard output must be a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);

    velmaro::Arguments arguments;
    if (argc > 1) {
        arguments.count = static_cast<uint32_t>(argc - 1);
        arguments.first.append(argv[1], strlen(argv[1]));
    }
    velmaro::velmaro_main(arguments);
}
