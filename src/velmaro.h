// The main flow and the error stop, and the process services each platform
// provides (main_posix.cpp, main_win32.cpp).
#pragma once

#include <stdint.h>

#include "command_line.h"
#include "messages.h"

namespace velmaro {

// The main flow; never returns.
[[noreturn]] void velmaro_main(const Arguments& arguments);

// The error stop: an empty line, the message, status 1.
[[noreturn]] void OWIBKA(const Short_string& message, Argument_place argument = {});

// --- provided by the platform file (main_posix.cpp, main_win32.cpp) ---

[[noreturn]] void end_process(uint32_t status);

}  // namespace velmaro
