// Holding a folder on Linux: O_PATH opens it without reading it, so a folder
// the user may only pass through is held as well. The working folder is held
// by the process already: a name without a folder part needs no open.
#include <string.h>
#include <unistd.h>

#include "held_folder.h"
#include "new_name.h"

namespace velmaro {

namespace {

// Static, as it is larger than a stack page.
char folder_name[RESULT_NAME_SIZE];

}  // namespace

const char* hold_folder(const char* name, Folder& folder) {
    const uint32_t length = folder_length(name);
    if (length == 0) {
        folder = {};
        return name;
    }
    if (length >= sizeof folder_name) return nullptr;
    memcpy(folder_name, name, length);
    folder_name[length] = '\0';
    folder.fd = open(folder_name, O_PATH | O_DIRECTORY);
    if (folder.fd < 0) {
        folder = {};
        return nullptr;
    }
    return name + length;
}

void let_folder_go(Folder& folder) {
    if (folder.fd != AT_FDCWD) close(folder.fd);
    folder = {};
}

}  // namespace velmaro
