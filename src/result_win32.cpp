// The steps of writing a result on Windows (kernel32 only), each reporting
// what it found. The one-step replacement itself is in replace_win32.cpp.
#include <windows.h>

#include <string.h>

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

// Static, as it is larger than a stack page: the whole name a step opens,
// made anew by each step.
wchar_t whole[WHOLE_NAME_SIZE];

// A file opened only to be looked at, whoever else has it open.
HANDLE open_to_look(const wchar_t* name) {
    return CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The result for writing (and reading back), not cut: the name may lead to
// the page.
HANDLE open_for_writing(const wchar_t* name, DWORD share, DWORD disposition) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Looking at the result shares everything, so that another reader or writer
// does not make the tool refuse it. The handle that writes in place shares
// reading and writing, as a file written in place on Linux does: a second
// run opens it too and waits at the lock, and a web server reads along.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD SHARE_IN_PLACE = FILE_SHARE_READ | FILE_SHARE_WRITE;

#ifdef VELMARO_WINDOWS_BRANCH
// The tests' stand-in for another run replacing the result between the look
// at its attributes and the open, which Wine cannot be made to show: where
// VELMARO_TEST_REMOVE_AFTER_LOOK is set, the result goes there. Never in
// velmaro.exe.
void removed_after_look(const wchar_t* name) {
    char set[2];
    if (GetEnvironmentVariableA("VELMARO_TEST_REMOVE_AFTER_LOOK", set, sizeof set) != 0) DeleteFileW(name);
}
#else
void removed_after_look(const wchar_t*) {}
#endif

void not_opened(Existing_result& found, DWORD error) {
    found.kind = Result_kind::none;
    found.error = error;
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

File_identity identity_of_handle(File_handle file) { return identity_of(information_of(handle_of(file))); }

File_identity identity_of_name(const Folder& folder, const char* name) {
    if (!whole_name_in(folder, name, whole)) return {};
    const HANDLE handle = open_to_look(whole);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const File_identity identity = identity_of(information_of(handle));
    CloseHandle(handle);
    return identity;
}

void open_result(const Folder& folder, const char* name, Open_for purpose, Existing_result& found, Result_hold& hold) {
    if (!whole_name_in(folder, name, whole)) return not_opened(found, ERROR_FILENAME_EXCED_RANGE);
    DWORD attributes = GetFileAttributesW(whole);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        found.missing = error == ERROR_FILE_NOT_FOUND;
        if (found.missing || error == ERROR_PATH_NOT_FOUND) return not_opened(found, error);
        // A device may have none to give (Wine's /dev/full); its handle tells.
        attributes = 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return not_opened(found, ERROR_ACCESS_DENIED);
    // A link stays; its target gets the result, and a missing target is made.
    found.linked = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    removed_after_look(whole);
    const HANDLE handle = open_for_writing(whole, purpose == Open_for::in_place ? SHARE_IN_PLACE : SHARE_ALL,
                                           found.linked ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        // Gone since it was looked at (another run replacing it): missing.
        const DWORD error = GetLastError();
        found.missing = error == ERROR_FILE_NOT_FOUND;
        return not_opened(found, error);
    }
    found.made = found.linked && GetLastError() != ERROR_ALREADY_EXISTS;
    if (found.made) memcpy(found.made_name, name, strlen(name) + 1);
    hold.handle = reinterpret_cast<File_handle>(handle);
    // A read-only file does not open for writing on Windows; under Wine it
    // does for root, so its attribute is asked of the handle as well.
    const BY_HANDLE_FILE_INFORMATION info = information_of(handle);
    found.identity = identity_of(info);
    found.write_allowed = !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        found.kind = Result_kind::device;
        return;
    }
    if (type != FILE_TYPE_DISK) {
        found.kind = Result_kind::other;
        return;
    }
    found.kind = Result_kind::ordinary;
    found.names = info.nNumberOfLinks;
    found.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // The whole name the open took, still in `whole`.
    found.named_otherwise = !opened_as_named(handle, whole);
}

System_error ready_in_place(const Folder& folder, const char* name, Existing_result& found, Result_hold& hold) {
    if (!whole_name_in(folder, name, whole)) return ERROR_FILENAME_EXCED_RANGE;
    // Opened again, sharing reading and writing only; the first handle, which
    // shares everything, lets it open, and goes once it has.
    const HANDLE handle = open_for_writing(whole, SHARE_IN_PLACE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle_of(hold.handle));
    hold.handle = reinterpret_cast<File_handle>(handle);
    found.identity = identity_of(information_of(handle));
    return 0;
}

bool create_result(const Folder& folder, const char* name, Existing_result& made, Result_hold& hold) {
    if (!whole_name_in(folder, name, whole)) return false;
    const HANDLE handle = open_for_writing(whole, SHARE_IN_PLACE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) return false;
    hold.handle = reinterpret_cast<File_handle>(handle);
    made.identity = identity_of(information_of(handle));
    made.kind = Result_kind::ordinary;
    made.made = true;
    memcpy(made.made_name, name, strlen(name) + 1);
    return true;
}

void close_place(Result_place&) {}

System_error create_new_file(const Result_place& place, const char* name, bool, File_handle& file) {
    if (!whole_name_in(place, name, whole)) return ERROR_FILENAME_EXCED_RANGE;
    // Shares nothing: nobody else opens it before it takes the result's place.
    const HANDLE handle = CreateFileW(whole, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    file = reinterpret_cast<File_handle>(handle);
    return 0;
}

// ReplaceFileW keeps the replaced file's attributes and security: nothing to
// give.
Step_error give_kept(File_handle, const Existing_result&, File_handle) { return {}; }

void remove_new_file(const Result_place& place, const char* name) {
    if (!whole_name_in(place, name, whole) || DeleteFileW(whole)) return;
    const HANDLE handle = CreateFileW(whole, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

System_error try_lock(File_handle file) {
    // One byte far past any result's end: a lock on the content would refuse
    // a web server's reads.
    OVERLAPPED place = {};
    place.OffsetHigh = 0x40000000;  // 2^62
    return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)
               ? 0
               : GetLastError();
}

// The lock goes with the handle that took it.
File_handle lock_keeper(File_handle) { return 0; }

// Through the handle itself, which was opened for reading too, from its start
// whatever its position.
bool read_old_content(const Folder&, const char*, const Existing_result&, File_handle file, uint8_t* into,
                      uint32_t room, uint32_t& got) {
    const HANDLE handle = handle_of(file);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || size.QuadPart > room) return false;
    uint32_t total = 0;
    while (total < room) {
        OVERLAPPED at = {};
        at.Offset = total;
        DWORD read = 0;
        if (!ReadFile(handle, into + total, room - total, &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return false;
        }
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

System_error cut_file(File_handle file) {
    // Every write to a file on disk names its offset: nothing to seek.
    FILE_END_OF_FILE_INFO end = {};
    return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? 0 : GetLastError();
}

uint32_t write_bytes(File_handle file, const uint8_t* bytes, uint32_t count, uint64_t at, uint32_t& written) {
    OVERLAPPED offset = {};
    offset.Offset = static_cast<DWORD>(at);
    offset.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes, count, &n, at == STREAM ? nullptr : &offset))
        return io_error_from_windows(GetLastError());
    written = n;
    return 0;
}

// Nothing that writing takes away on Windows.
void restore_after_write(File_handle, const Kept_facts&) {}

uint32_t flush_file(File_handle file) {
    return FlushFileBuffers(handle_of(file)) ? 0 : io_error_from_windows(GetLastError());
}

uint32_t close_written(File_handle file) {
    return CloseHandle(handle_of(file)) ? 0 : io_error_from_windows(GetLastError());
}

void close_file(File_handle file) {
    if (file != 0) CloseHandle(handle_of(file));
}

void remove_made(const Folder& folder, const Existing_result& existing, const Result_hold&) {
    // Looked at again for its identity and its final name, the link's target
    // if the name is a link; removed if it is still the file this run made.
    static wchar_t final_name[WHOLE_NAME_SIZE];
    if (!whole_name_in(folder, existing.made_name, whole)) return;
    const HANDLE handle = open_to_look(whole);
    if (handle == INVALID_HANDLE_VALUE) return;
    const bool same = same_file(identity_of(information_of(handle)), existing.identity);
    const DWORD length = GetFinalPathNameByHandleW(handle, final_name, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (same && length > 0 && length < WHOLE_NAME_SIZE) DeleteFileW(final_name);
}

}  // namespace velmaro
