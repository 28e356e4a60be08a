// The folder of the new file's name on POSIX systems.
#include "new_name.h"

namespace velmaro {

uint32_t folder_length(const char* name) {
    uint32_t folder = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i)
        if (name[i] == '/') folder = i + 1;
    return folder;
}

}  // namespace velmaro
