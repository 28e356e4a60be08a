// File services on Windows (kernel32 only).
#include <windows.h>

#include "page_files.h"

namespace velmaro {

namespace {

HANDLE handle_of(File_handle file) { return reinterpret_cast<HANDLE>(file); }

// The attributes and identity of an open file; all zero where the system
// cannot tell.
BY_HANDLE_FILE_INFORMATION information_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) info = {};
    return info;
}

File_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

bool open_page(const char* name, Opened_page& page) {
    // Read only; others may read along but not write while the page is read.
    // Without backup semantics a directory does not open.
    const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    page.handle = reinterpret_cast<File_handle>(handle);
    page.identity = identity_of(information_of(handle));
    LARGE_INTEGER size;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size))
        page.size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool open_result(const char* name, File_handle& file, File_identity& identity) {
    // OPEN_ALWAYS, not CREATE_ALWAYS: the name may lead to the page, so it is
    // cut only after the check.
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A read-only file does not open for writing on Windows; under Wine it
    // does for root, so its attribute is asked of the handle as well.
    const BY_HANDLE_FILE_INFORMATION info = information_of(handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        CloseHandle(handle);
        return false;
    }
    file = reinterpret_cast<File_handle>(handle);
    identity = identity_of(info);
    return true;
}

bool cut_file(File_handle file) {
    const HANDLE handle = handle_of(file);
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(handle);
}

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    DWORD read = 0;
    if (!ReadFile(handle_of(file), into, count, &read, nullptr)) return false;
    got = read;
    return true;
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes, count, &n, nullptr)) return io_error_from_windows(GetLastError());
    written = n;
    return 0;
}

void close_file(File_handle file) { CloseHandle(handle_of(file)); }

void remove_result(const char* name, const File_identity& written) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    // Opened for its identity only, the link itself if one slipped in.
    const HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    const bool same = identity_of(information_of(handle)) == written;
    CloseHandle(handle);
    if (same) DeleteFileA(name);
}

}  // namespace velmaro
