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

#ifdef VELMARO_WINDOWS_BRANCH
// Built for the tests only: the replacement Windows runs, under Wine as well.
bool on_wine() { return false; }
#else
// Whether the program runs under Wine, which names itself in its ntdll.
bool on_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// A file another program (a second run, an editor, a virus scanner, the
// search indexer) holds for a moment is tried again with a growing pause,
// for about two seconds in all, as build tools do.
constexpr DWORD WAIT_LIMIT_MS = 2000;
constexpr DWORD FIRST_PAUSE_MS = 5;
constexpr DWORD LONGEST_PAUSE_MS = 250;

class Wait {
public:
    // Pauses and says true while the wait lasts; false once it is over.
    bool again() {
        if (waited_ >= WAIT_LIMIT_MS) return false;
        Sleep(pause_);
        waited_ += pause_;
        pause_ = pause_ * 2 < LONGEST_PAUSE_MS ? pause_ * 2 : LONGEST_PAUSE_MS;
        return true;
    }

private:
    DWORD waited_ = 0;
    DWORD pause_ = FIRST_PAUSE_MS;
};

// Another handle's sharing or lock stands in the way, for now.
bool held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// What a rename or replacement over a file another program holds gives.
bool held_in_replacement(DWORD error) {
    return held(error) || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// After ERROR_UNABLE_TO_MOVE_REPLACEMENT the old result is gone and the new
// file is all there is of the result: it is never removed.
bool new_file_kept = false;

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

// The result for writing (and reading back), not cut: the name may lead to
// the page. Waited for while another program holds it.
HANDLE open_for_writing(const char* name, DWORD share, DWORD disposition) {
    Wait wait;
    for (;;) {
        const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || !held(GetLastError()) || !wait.again()) return handle;
    }
}

// Looking at the result shares everything, so that another reader or writer
// does not make the tool refuse it; the handle that writes in place shares
// reading only.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD SHARE_IN_PLACE = FILE_SHARE_READ;

// A console, a serial or printer port, NUL: no page and no result.
bool is_device(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_CHAR; }

}  // namespace

bool open_page(const char* name, Opened_page& page) {
    // Read only; others may read along but not write while the page is read.
    // Without backup semantics a directory does not open.
    const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Reading a device waits for a keyboard or a port: refused unread.
    if (is_device(handle)) {
        CloseHandle(handle);
        return false;
    }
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
    HANDLE handle = open_for_writing(name, SHARE_ALL, link ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        // Gone since it was looked at (another run replacing it): missing.
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Result_found::missing : Result_found::refused;
    const bool made = link && GetLastError() != ERROR_ALREADY_EXISTS;
    // A read-only file does not open for writing on Windows; under Wine it
    // does for root, so its attribute is asked of the handle as well.
    BY_HANDLE_FILE_INFORMATION info = information_of(handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        CloseHandle(handle);
        return Result_found::refused;
    }
    // A pipe cannot tell whether anyone reads it (Wine opens a FIFO nobody
    // reads as if somebody did): refused rather than written into nothing. A
    // device (NUL, a console, a port) is never written.
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        CloseHandle(handle);
        return Result_found::refused;
    }
    existing.ordinary = type == FILE_TYPE_DISK;
    existing.made = made;
    existing.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (existing.ordinary && !link && info.nNumberOfLinks <= 1 && opened_as_named(handle, name)) {
        existing.handle = reinterpret_cast<File_handle>(handle);
        existing.identity = identity_of(info);
        return Result_found::replaceable;
    }
    if (existing.ordinary) {
        // Written in place: opened again, sharing reading only.
        CloseHandle(handle);
        handle = open_for_writing(name, SHARE_IN_PLACE, OPEN_EXISTING);
        if (handle == INVALID_HANDLE_VALUE) return Result_found::refused;
        info = information_of(handle);
    }
    existing.handle = reinterpret_cast<File_handle>(handle);
    existing.identity = identity_of(info);
    return Result_found::in_place;
}

bool create_result(const char* name, Existing_result& existing) {
    const HANDLE handle = open_for_writing(name, SHARE_IN_PLACE, CREATE_NEW);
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

namespace {

// The new file renamed over the result, waited for while another program
// holds the result.
DWORD moved_over(const wchar_t* from, const wchar_t* to) {
    Wait wait;
    for (;;) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
        const DWORD error = GetLastError();
        if (!held_in_replacement(error) || !wait.again()) return error;
    }
}

// The one step on Windows: ReplaceFileW keeps the old result's attributes
// and security. Wine's ReplaceFile moves the result aside under a name of
// its own and can lose it (two names that differ in case, a folder that
// keeps its files); a rename over it is the one step there, and Wine keeps
// no Windows security to carry over anyway.
DWORD replaced_by(const wchar_t* from, const wchar_t* to) {
    if (on_wine()) return moved_over(from, to);
    Wait wait;
    for (;;) {
        if (ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) return 0;
        const DWORD error = GetLastError();
        // The old result is gone already (no backup name was given): the new
        // file goes into its place, and stays whatever happens.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            new_file_kept = true;
            return moved_over(from, to);
        }
        // The result went away meanwhile (another run replacing it): the new
        // file takes the place.
        if (error == ERROR_FILE_NOT_FOUND) return moved_over(from, to);
        if (!held_in_replacement(error) || !wait.again()) return error;
    }
}

}  // namespace

uint32_t replace_result(const char* from, const char* to, Existing_result* existing) {
    if (!existing) {
        if (!made_whole(to, whole_to) || !made_whole(from, whole_from)) return last_io_error();
        const DWORD error = moved_over(whole_from, whole_to);
        if (error == 0) return 0;
        return error == ERROR_ACCESS_DENIED ? NOT_HERE : io_error_from_windows(error);
    }
    // The replaced file may not be held open, not even by this process.
    CloseHandle(handle_of(existing->handle));
    existing->handle = 0;
    if (!made_whole(to, whole_to) || !made_whole(from, whole_from)) return last_io_error();
    switch (const DWORD error = replaced_by(whole_from, whole_to)) {
        case 0: return 0;
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_ACCESS_DENIED: {
            if (new_file_kept) return io_error_from_windows(error);
            // Another volume, or a folder that lets nothing go all the while:
            // written in place after all, through a handle of its own again.
            const HANDLE handle = open_for_writing(to, SHARE_IN_PLACE, OPEN_EXISTING);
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

uint32_t cut_file(File_handle file) {
    const HANDLE handle = handle_of(file);
    return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(handle)
               ? 0
               : last_io_error();
}

bool touch_file(File_handle file) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return SetFileTime(handle_of(file), nullptr, &now, &now);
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
    if (new_file_kept) return;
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

uint32_t lock_in_place(const Existing_result& existing) {
    // One byte far past any result's end: a lock on the content would refuse
    // a web server's reads.
    OVERLAPPED place = {};
    place.OffsetHigh = 0x40000000;  // 2^62
    Wait wait;
    for (;;) {
        if (LockFileEx(handle_of(existing.handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &place))
            return 0;
        const DWORD error = GetLastError();
        // A file system without locks has nobody to take turns with.
        if (!held(error)) return 0;
        if (!wait.again()) return io_error_from_windows(error);
    }
}

// Through the handle itself, which was opened for reading too.
bool read_old_content(const char*, const Existing_result& existing, uint8_t* into, uint32_t room, uint32_t& got) {
    const HANDLE handle = handle_of(existing.handle);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > room) return false;
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    uint32_t total = 0;
    while (total < room) {
        DWORD read = 0;
        if (!ReadFile(handle, into + total, room - total, &read, nullptr)) return false;
        if (read == 0) break;
        total += read;
    }
    got = total;
    return true;
}

uint32_t new_name_seed() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t value = static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
    // Mixed, so that runs started together differ in every character.
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return static_cast<uint32_t>(value);
}

}  // namespace velmaro
