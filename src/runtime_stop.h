// The runtime stop: how a run ends after a file or console operation fails
// that the tool does not test itself. Its report locates the failure by code
// offsets: where it was found, then the routines that were running.
#pragma once

#include <stdint.h>

namespace velmaro {

// Ends the run with a report and `number` as the status.
[[noreturn]] void runtime_stop(uint32_t number);

// Marks a routine as running for as long as it lives; `return_point` is the
// routine's own return address (__builtin_return_address(0)).
class Active_routine {
public:
    explicit Active_routine(const void* return_point);
    ~Active_routine();
    Active_routine(const Active_routine&) = delete;
    Active_routine& operator=(const Active_routine&) = delete;
};

// --- provided by the platform file (main_posix.cpp, main_win32.cpp) ---

// The address code offsets in the report are taken from.
uintptr_t image_base();

}  // namespace velmaro
