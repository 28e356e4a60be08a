// The steps of writing a result on Windows (kernel32 only). The one-step
// replacement itself is in replace_win32.cpp.
#include <windows.h>

#include <string.h>

#include "held_files_win32.h"
#include "long_names_win32.h"
#include "result_platform.h"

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

// A file opened only to be looked at, whoever else has it open.
HANDLE open_to_look(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The result for writing (and reading back), not cut: the name may lead to
// the page. Waited for while another program holds it.
HANDLE open_for_writing(const char* name, DWORD share, DWORD disposition, Wait& wait) {
    for (;;) {
        const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || !held(GetLastError()) || !wait.again()) return handle;
    }
}

// Looking at the result shares everything, so that another reader or writer
// does not make the tool refuse it. The handle that writes in place shares
// reading and writing, as a file written in place on Linux does: a second
// run opens it too and waits at the lock, and a web server reads along.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD SHARE_IN_PLACE = FILE_SHARE_READ | FILE_SHARE_WRITE;

Result_found refused(Existing_result& existing, DWORD error) {
    existing.io_error = io_error_from_windows(error);
    return Result_found::refused;
}

}  // namespace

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

Result_found open_result(const char* name, Open_for purpose, Wait& wait, Existing_result& existing) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            existing.io_error = io_error_from_windows(error);
            return Result_found::missing;
        }
        if (error == ERROR_PATH_NOT_FOUND) return refused(existing, error);
        // A device may have none to give (Wine's /dev/full); its handle tells.
        attributes = 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refused(existing, ERROR_ACCESS_DENIED);
    // A link stays; its target gets the result, and a missing target is made.
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD first_share = purpose == Open_for::in_place ? SHARE_IN_PLACE : SHARE_ALL;
    HANDLE handle = open_for_writing(name, first_share, link ? OPEN_ALWAYS : OPEN_EXISTING, wait);
    if (handle == INVALID_HANDLE_VALUE) {
        // Gone since it was looked at (another run replacing it): missing.
        const DWORD error = GetLastError();
        existing.io_error = io_error_from_windows(error);
        return error == ERROR_FILE_NOT_FOUND ? Result_found::missing : Result_found::refused;
    }
    const bool made = link && GetLastError() != ERROR_ALREADY_EXISTS;
    // A read-only file does not open for writing on Windows; under Wine it
    // does for root, so its attribute is asked of the handle as well.
    BY_HANDLE_FILE_INFORMATION info = information_of(handle);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        CloseHandle(handle);
        return refused(existing, ERROR_ACCESS_DENIED);
    }
    // A pipe cannot tell whether anyone reads it (Wine opens a FIFO nobody
    // reads as if somebody did): refused rather than written into nothing. A
    // device (NUL, a console, a port) is never written.
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        CloseHandle(handle);
        return refused(existing, ERROR_ACCESS_DENIED);
    }
    existing.ordinary = type == FILE_TYPE_DISK;
    existing.made = made;
    if (made) memcpy(existing.made_name, name, strlen(name) + 1);
    existing.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (purpose == Open_for::writing && existing.ordinary && !link && info.nNumberOfLinks <= 1 &&
        opened_as_named(handle, name)) {
        existing.handle = reinterpret_cast<File_handle>(handle);
        existing.identity = identity_of(info);
        return Result_found::replaceable;
    }
    if (existing.ordinary && first_share != SHARE_IN_PLACE) {
        // Written in place: opened again, sharing reading and writing only.
        CloseHandle(handle);
        handle = open_for_writing(name, SHARE_IN_PLACE, OPEN_EXISTING, wait);
        if (handle == INVALID_HANDLE_VALUE) return refused(existing, GetLastError());
        info = information_of(handle);
    }
    existing.handle = reinterpret_cast<File_handle>(handle);
    existing.identity = identity_of(info);
    return Result_found::in_place;
}

bool create_result(const char* name, Wait& wait, Existing_result& existing) {
    const HANDLE handle = open_for_writing(name, SHARE_IN_PLACE, CREATE_NEW, wait);
    if (handle == INVALID_HANDLE_VALUE) return false;
    existing.handle = reinterpret_cast<File_handle>(handle);
    existing.identity = identity_of(information_of(handle));
    existing.ordinary = true;
    existing.made = true;
    memcpy(existing.made_name, name, strlen(name) + 1);
    return true;
}

void close_place(Result_place&) {}

uint32_t create_new_file(const Result_place&, const char* name, bool, File_handle& file) {
    // Shares nothing: nobody else opens it before it takes the result's place.
    const HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// ReplaceFileW keeps the replaced file's attributes and security: the new
// file is only flushed.
uint32_t finish_new_file(File_handle file, const Existing_result*) { return flush_file(file); }

void remove_new_file(const Result_place&, const char* name) {
    if (DeleteFileA(name)) return;
    const HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

uint32_t lock_in_place(const Existing_result& existing, Wait& wait) {
    // One byte far past any result's end: a lock on the content would refuse
    // a web server's reads.
    OVERLAPPED place = {};
    place.OffsetHigh = 0x40000000;  // 2^62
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

bool touch_file(File_handle file) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return SetFileTime(handle_of(file), nullptr, &now, &now);
}

uint32_t cut_file(File_handle file) {
    const HANDLE handle = handle_of(file);
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return io_error_from_windows(GetLastError());
    if (SetEndOfFile(handle)) return 0;
    // Another program has the file mapped: it may not be cut.
    const DWORD error = GetLastError();
    return error == ERROR_USER_MAPPED_FILE ? CUT_REFUSED : io_error_from_windows(error);
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint32_t& written) {
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes, count, &n, nullptr)) return io_error_from_windows(GetLastError());
    written = n;
    return 0;
}

// Nothing that writing takes away on Windows: only flushed.
uint32_t finish_in_place(File_handle file, const Kept_facts&) { return flush_file(file); }

uint32_t flush_file(File_handle file) {
    return FlushFileBuffers(handle_of(file)) ? 0 : io_error_from_windows(GetLastError());
}

uint32_t close_written(File_handle file) {
    return CloseHandle(handle_of(file)) ? 0 : io_error_from_windows(GetLastError());
}

void close_file(File_handle file) {
    if (file != 0) CloseHandle(handle_of(file));
}

void remove_made(const Existing_result& existing) {
    // Looked at again for its identity and its final name, the link's target
    // if the name is a link; removed if it is still the file this run made.
    static wchar_t final_name[WHOLE_NAME_SIZE];
    const HANDLE handle = open_to_look(existing.made_name);
    if (handle == INVALID_HANDLE_VALUE) return;
    const bool same = same_file(identity_of(information_of(handle)), existing.identity);
    const DWORD length = GetFinalPathNameByHandleW(handle, final_name, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (same && length > 0 && length < WHOLE_NAME_SIZE) DeleteFileW(final_name);
}

}  // namespace velmaro
