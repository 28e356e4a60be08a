// Holding a folder on Windows: a handle that shares reading and writing but
// not deleting, so that the folder is neither moved nor removed while the
// run works, and the final name the handle reached, through any links, in
// which every step then names its files.
#include <windows.h>

#include <string.h>

#include "held_folder.h"
#include "long_names_win32.h"

namespace velmaro {

namespace {

// Static, as they are larger than a stack page: the name's folder part, and
// the held folder's final name, which the Folder points to until let go.
char folder_name[RESULT_NAME_SIZE + 1];
wchar_t final_name[WHOLE_NAME_SIZE];

}  // namespace

const char* hold_folder(const char* name, Folder& folder) {
    const uint32_t length = folder_length(name);
    if (length + 1 >= sizeof folder_name) return nullptr;
    memcpy(folder_name, name, length);
    // The working folder as "."; "D:" is already the drive's own
    // ("D:p.htm").
    uint32_t end = length;
    if (length == 0) folder_name[end++] = '.';
    folder_name[end] = '\0';
    // Backup semantics opens a folder. A handle that asks for no access takes
    // no part in sharing and would let the folder be moved: it asks to pass
    // through it, which every other open of the folder must then share.
    const HANDLE handle = CreateFileA(folder_name, FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD got = GetFinalPathNameByHandleW(handle, final_name, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= WHOLE_NAME_SIZE) {
        CloseHandle(handle);
        return nullptr;
    }
    folder.handle = handle;
    folder.path = final_name;
    return name + length;
}

void let_folder_go(Folder& folder) {
    if (folder.handle != nullptr) CloseHandle(folder.handle);
    folder = {};
}

}  // namespace velmaro
