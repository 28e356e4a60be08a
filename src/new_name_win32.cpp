// What the new file's name is made of on Windows.
#include <windows.h>

#include "new_name.h"

namespace velmaro {

uint64_t new_name_entropy() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
}

bool is_folder_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

}  // namespace velmaro
