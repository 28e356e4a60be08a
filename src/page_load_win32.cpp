// Opening and reading the page on Windows (kernel32 only).
#include <windows.h>

#include "long_names_win32.h"
#include "page_load.h"

namespace velmaro {

namespace {

// Static, as it is larger than a stack page.
wchar_t whole[WHOLE_NAME_SIZE];

}  // namespace

bool open_page(const Folder& folder, const char* name, Opened_page& page) {
    if (!whole_name_in(folder, name, whole)) return false;
    // Read only; others may read along but not write while the page is read.
    // Without backup semantics a directory does not open.
    const HANDLE handle = CreateFileW(whole, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Reading a device (a console, a port) waits for a keyboard or a port:
    // refused unread.
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        CloseHandle(handle);
        return false;
    }
    page.handle = reinterpret_cast<File_handle>(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        page.identity = {info.dwVolumeSerialNumber,
                         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    LARGE_INTEGER size;
    if (type == FILE_TYPE_DISK && GetFileSizeEx(handle, &size)) page.size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), into, count, &read, nullptr)) return false;
    got = read;
    return true;
}

void close_page(File_handle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool hold_page_until_compared() { return false; }

}  // namespace velmaro
