#include "long_names_win32.h"

#include <string.h>

namespace velmaro {

namespace {

// Static, as they are larger than a stack page; each call fills them anew.
wchar_t given[WHOLE_NAME_SIZE];
wchar_t full[WHOLE_NAME_SIZE];
wchar_t reached[WHOLE_NAME_SIZE];

DWORD length_of(const wchar_t* text) {
    DWORD length = 0;
    while (text[length]) ++length;
    return length;
}

bool starts_with(const wchar_t* text, const wchar_t* lead) {
    while (*lead)
        if (*text++ != *lead++) return false;
    return true;
}

}  // namespace

bool whole_name_in(const Folder& folder, const char* name, wchar_t (&into)[WHOLE_NAME_SIZE]) {
    static constexpr wchar_t DRIVE_LEAD[] = L"\\\\?\\";
    static constexpr wchar_t SHARE_LEAD[] = L"\\\\?\\UNC";
    constexpr DWORD DRIVE_LEAD_LENGTH = sizeof DRIVE_LEAD / sizeof DRIVE_LEAD[0] - 1;
    constexpr DWORD SHARE_LEAD_LENGTH = sizeof SHARE_LEAD / sizeof SHARE_LEAD[0] - 1;
    constexpr DWORD ROOM = SHARE_LEAD_LENGTH + 1;
    // The folder's name without its lead, "C:\folder" or "\\server\share",
    // so that the name in it is read by Windows' rules, which the lead turns
    // off: "NUL" is the device, "p.htm." the file p.htm.
    const wchar_t* path = folder.path;
    DWORD at = 0;
    if (starts_with(path, SHARE_LEAD)) {
        // "\\?\UNC\server" as "\\server"
        given[at++] = L'\\';
        path += SHARE_LEAD_LENGTH;
    } else if (starts_with(path, DRIVE_LEAD)) {
        path += DRIVE_LEAD_LENGTH;
    }
    const DWORD path_length = length_of(path);
    if (path_length + at + 2 >= WHOLE_NAME_SIZE) return false;
    memcpy(given + at, path, path_length * sizeof path[0]);
    at += path_length;
    if (at == 0 || given[at - 1] != L'\\') given[at++] = L'\\';
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, given + at, static_cast<int>(WHOLE_NAME_SIZE - at)) == 0)
        return false;
    const DWORD length = GetFullPathNameW(given, WHOLE_NAME_SIZE - ROOM, full, nullptr);
    if (length == 0 || length >= WHOLE_NAME_SIZE - ROOM) return false;
    // "C:\..." takes "\\?\" before it; "\\server\share\..." becomes
    // "\\?\UNC\server\share\..."; others (a device, "\\.\NUL") stay as
    // they are.
    const wchar_t* lead = L"";
    DWORD skip = 0;
    if (full[1] == L':' && full[2] == L'\\') {
        lead = DRIVE_LEAD;
    } else if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
        lead = SHARE_LEAD;
        skip = 1;
    }
    const DWORD lead_length = length_of(lead);
    memcpy(into, lead, lead_length * sizeof lead[0]);
    memcpy(into + lead_length, full + skip, (length - skip + 1) * sizeof full[0]);
    return true;
}

bool opened_as_named(HANDLE handle, const wchar_t* whole) {
    const DWORD length = GetFinalPathNameByHandleW(handle, reached, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= WHOLE_NAME_SIZE) return false;
    return CompareStringOrdinal(reached, static_cast<int>(length), whole, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace velmaro
