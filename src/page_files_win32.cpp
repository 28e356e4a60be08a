// File services on Windows (kernel32 only).
#include <windows.h>

#include <string.h>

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

uint32_t last_io_error() { return io_error_from_windows(GetLastError()); }

// Whether the program runs under Wine, which names itself in its ntdll.
bool on_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Whole names in the form that passes MAX_PATH ("\\?\C:\..."), as the
// folder may make them long: for the replace, which Wine takes whole only,
// and to compare with the name a handle reached. Static, as they are larger
// than a stack page.
constexpr DWORD WHOLE_NAME_SIZE = NEW_NAME_SIZE + MAX_PATH + 8;
wchar_t whole_from[WHOLE_NAME_SIZE];
wchar_t whole_to[WHOLE_NAME_SIZE];
wchar_t given[WHOLE_NAME_SIZE];
wchar_t full[WHOLE_NAME_SIZE];

bool made_whole(const char* name, wchar_t (&into)[WHOLE_NAME_SIZE]) {
    static constexpr wchar_t DRIVE_LEAD[] = L"\\\\?\\";
    static constexpr wchar_t SHARE_LEAD[] = L"\\\\?\\UNC";
    constexpr DWORD ROOM = sizeof SHARE_LEAD / sizeof SHARE_LEAD[0];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, given, WHOLE_NAME_SIZE) == 0) return false;
    const DWORD length = GetFullPathNameW(given, WHOLE_NAME_SIZE - ROOM, full, nullptr);
    if (length == 0 || length >= WHOLE_NAME_SIZE - ROOM) return false;
    // "C:\..." takes "\\?\" before it; "\\server\share\..." becomes
    // "\\?\UNC\server\share\..."; others stay as they are.
    const wchar_t* lead = L"";
    DWORD skip = 0;
    if (full[1] == L':' && full[2] == L'\\') {
        lead = DRIVE_LEAD;
    } else if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
        lead = SHARE_LEAD;
        skip = 1;
    }
    DWORD lead_length = 0;
    while (lead[lead_length]) ++lead_length;
    memcpy(into, lead, lead_length * sizeof lead[0]);
    memcpy(into + lead_length, full + skip, (length - skip + 1) * sizeof full[0]);
    return true;
}

// Whether `handle` was opened under `name` itself, not through a link that
// Windows does not report as one (Wine's view of a Unix symbolic link).
// Anything that cannot be told counts as a link: written in place.
bool opened_as_named(HANDLE handle, const char* name) {
    if (!made_whole(name, whole_to)) return false;
    const DWORD length = GetFinalPathNameByHandleW(handle, whole_from, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= WHOLE_NAME_SIZE) return false;
    return CompareStringOrdinal(whole_from, static_cast<int>(length), whole_to, -1, TRUE) == CSTR_EQUAL;
}

// A file opened only to be looked at, whoever else has it open.
HANDLE open_to_look(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The result for writing, not cut: the name may lead to the page. Others may
// read along, as before.
HANDLE open_for_writing(const char* name, DWORD disposition) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool read_bytes(File_handle file, uint8_t* into, uint32_t count, uint32_t& got) {
    DWORD read = 0;
    if (!ReadFile(handle_of(file), into, count, &read, nullptr)) return false;
    got = read;
    return true;
}

File_identity output_file_identity() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr || GetFileType(output) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(output, &info)) return identity_of(info);
    // Wine cannot tell the volume of a handle it inherited from its host;
    // the file's id alone then.
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(output, FileIdInfo, &id, sizeof id)) return {};
    File_identity identity;
    for (int i = 7; i >= 0; --i) identity.index = identity.index << 8 | id.FileId.Identifier[i];
    identity.volume = id.VolumeSerialNumber;
    identity.any_volume = id.VolumeSerialNumber == 0;
    return identity;
}

File_identity identity_of_name(const char* name) {
    const HANDLE handle = open_to_look(name);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const File_identity identity = identity_of(information_of(handle));
    CloseHandle(handle);
    return identity;
}

Result_found open_result(const char* name, Existing_result& existing) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Result_found::missing;
        if (error == ERROR_PATH_NOT_FOUND) return Result_found::refused;
        // A device may have none to give (Wine's /dev/full); its handle tells.
        attributes = 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Result_found::refused;
    // A link stays; its target gets the result, and a missing target is made.
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const HANDLE handle = open_for_writing(name, link ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return Result_found::refused;
    const bool made = link && GetLastError() != ERROR_ALREADY_EXISTS;
    // A read-only file does not open for writing on Windows; under Wine it
    // does for root, so its attribute is asked of the handle as well.
    const BY_HANDLE_FILE_INFORMATION info = information_of(handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        CloseHandle(handle);
        return Result_found::refused;
    }
    // A pipe cannot tell whether anyone reads it (Wine opens a FIFO nobody
    // reads as if somebody did): refused rather than written into nothing.
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        CloseHandle(handle);
        return Result_found::refused;
    }
    existing.handle = reinterpret_cast<File_handle>(handle);
    existing.identity = identity_of(info);
    existing.ordinary = type == FILE_TYPE_DISK;
    existing.made = made;
    if (!existing.ordinary || link || info.nNumberOfLinks > 1 || !opened_as_named(handle, name))
        return Result_found::in_place;
    return Result_found::replaceable;
}

bool create_result(const char* name, Existing_result& existing) {
    const HANDLE handle = open_for_writing(name, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) return false;
    existing.handle = reinterpret_cast<File_handle>(handle);
    existing.identity = identity_of(information_of(handle));
    existing.ordinary = true;
    existing.made = true;
    return true;
}

uint32_t create_new_file(const char* name, bool, File_handle& file) {
    const HANDLE handle =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        file = reinterpret_cast<File_handle>(handle);
        return 0;
    }
    switch (const DWORD error = GetLastError()) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return NAME_TAKEN;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_FILENAME_EXCED_RANGE: return NOT_HERE;
        default: return io_error_from_windows(error);
    }
}

// ReplaceFileW keeps the replaced file's attributes and security.
uint32_t keep_attributes(File_handle, const Existing_result&) { return 0; }

// Nothing that writing takes away on Windows.
void restore_rights(File_handle, const Existing_result&) {}

uint32_t replace_result(const char* from, const char* to, Existing_result* existing) {
    if (!existing) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? NOT_HERE : io_error_from_windows(error);
    }
    // The replaced file may not be held open, not even by this process.
    CloseHandle(handle_of(existing->handle));
    existing->handle = 0;
    if (!made_whole(to, whole_to) || !made_whole(from, whole_from)) return last_io_error();
    // Wine's ReplaceFile moves the result aside under a name of its own and
    // can lose it (two names that differ in case, a folder that keeps its
    // files); a rename over it is the one step there, and Wine keeps no
    // Windows security to carry over anyway.
    const bool replaced = on_wine() ? MoveFileExW(whole_from, whole_to, MOVEFILE_REPLACE_EXISTING)
                                    : ReplaceFileW(whole_to, whole_from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                   nullptr, nullptr);
    if (replaced) return 0;
    switch (const DWORD error = GetLastError()) {
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_ACCESS_DENIED: {
            // Another volume, or a folder that lets nothing go: written in
            // place after all, through a handle of its own again.
            const HANDLE handle = open_for_writing(to, OPEN_EXISTING);
            if (handle == INVALID_HANDLE_VALUE) return last_io_error();
            existing->handle = reinterpret_cast<File_handle>(handle);
            return NOT_HERE;
        }
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // Another program holds the result open: as a sharing violation.
            return io_error_from_windows(ERROR_SHARING_VIOLATION);
        default: return io_error_from_windows(error);
    }
}

bool cut_file(File_handle file) {
    const HANDLE handle = handle_of(file);
    return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(handle);
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes, count, &n, nullptr)) return last_io_error();
    written = n;
    return 0;
}

uint32_t flush_file(File_handle file) { return FlushFileBuffers(handle_of(file)) ? 0 : last_io_error(); }

uint32_t close_written(File_handle file) { return CloseHandle(handle_of(file)) ? 0 : last_io_error(); }

void close_file(File_handle file) {
    if (file != 0) CloseHandle(handle_of(file));
}

void remove_file(const char* name) {
    if (DeleteFileA(name)) return;
    const HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void remove_made(const char* name, const Existing_result& existing) {
    // Looked at again for its identity and its final name, the link's target
    // if the name is a link; removed if it is still the file this run made.
    const HANDLE handle = open_to_look(name);
    if (handle == INVALID_HANDLE_VALUE) return;
    const bool same = same_file(identity_of(information_of(handle)), existing.identity);
    const DWORD length = GetFinalPathNameByHandleW(handle, whole_from, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (same && length > 0 && length < WHOLE_NAME_SIZE) DeleteFileW(whole_from);
}

uint32_t lock_in_place(const Existing_result&) { return 0; }

bool read_old_content(const Existing_result&, uint8_t*, uint32_t, uint32_t&) { return false; }

uint32_t new_name_seed() {
    // Where the stack lies differs between runs at no cost.
    const char here = 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&here) >> 4);
}

}  // namespace velmaro
