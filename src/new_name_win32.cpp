// What the new file's name is made of on Windows.
#include <windows.h>

#include "new_name.h"

namespace velmaro {

uint64_t new_name_entropy() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
}

uint32_t folder_length(const char* name) {
    uint32_t folder = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') folder = i + 1;
    return folder;
}

}  // namespace velmaro
