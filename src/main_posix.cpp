// The entry on POSIX systems: the arguments arrive split; signals that would
// end a run instead of failing a write are ignored.
#include <signal.h>
#include <unistd.h>

#include "console.h"
#include "runtime_stop.h"
#include "velmaro.h"

extern "C" const char __executable_start;  // set by the linker

namespace velmaro {

void end_process(uint32_t status) { _exit(static_cast<int>(status)); }

uintptr_t image_base() { return reinterpret_cast<uintptr_t>(&__executable_start); }

}  // namespace velmaro

int main(int argc, char** argv, char** envp) {
    // A closed pipe on standard output, or a write past the file-size limit,
    // must be a failed write, not a signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
    velmaro::console_start(envp);

    static velmaro::Arguments arguments;
    if (argc > 1) {
        arguments.count = static_cast<uint32_t>(argc - 1);
        for (const char* byte = argv[1]; *byte && arguments.first.length <= velmaro::NAME_LIMIT; ++byte)
            arguments.first.append(static_cast<uint8_t>(*byte));
    }
    velmaro::velmaro_main(arguments);
}
