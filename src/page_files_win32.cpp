// File services on Windows (kernel32 only).
#include <windows.h>

#include "page_files.h"

namespace velmaro {

namespace {

HANDLE handle_of(File_handle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

bool open_page(const char* name, File_handle& file, bool& whole_reads) {
    // Read only; others may read along but not write while the page is read.
    // Without backup semantics a directory does not open.
    const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file = reinterpret_cast<File_handle>(handle);
    whole_reads = GetFileType(handle) == FILE_TYPE_DISK;
    return true;
}

bool create_result(const char* name, File_handle& file) {
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file = reinterpret_cast<File_handle>(handle);
    return true;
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

void remove_file(const char* name) { DeleteFileA(name); }

}  // namespace velmaro
