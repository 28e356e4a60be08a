/*
 * Turns a code-page name into an absolute wide name with a "\\?\" lead, and compares such a name
 * with the one Windows reports for an open handle. Both sides then carry the same kind of lead.
 * The work buffers are shared, so calls must not overlap.
 */
#include "long_names_win32.h"

#include <string.h>

namespace velmaro {

namespace {

// Static, as they are larger than a stack page; each call fills them anew.
wchar_t given[WHOLE_NAME_SIZE];
wchar_t full[WHOLE_NAME_SIZE];
wchar_t reached[WHOLE_NAME_SIZE];
wchar_t named[WHOLE_NAME_SIZE];

}  // namespace

bool made_whole(const char* name, wchar_t (&into)[WHOLE_NAME_SIZE]) {
    static constexpr wchar_t DRIVE_LEAD[] = L"\\\\?\\";
    static constexpr wchar_t SHARE_LEAD[] = L"\\\\?\\UNC";
    // Eight characters, the seven of the longer lead and its zero, held back so that lead and name
    // together fit.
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
        // The lead ends without a backslash, so one of the name's two goes: "\\?\UNC" and
        // "\server\share".
        skip = 1;
    }
    DWORD lead_length = 0;
    while (lead[lead_length]) ++lead_length;
    memcpy(into, lead, lead_length * sizeof lead[0]);
    memcpy(into + lead_length, full + skip, (length - skip + 1) * sizeof full[0]);
    return true;
}

bool opened_as_named(HANDLE handle, const char* name) {
    if (!made_whole(name, named)) return false;
    const DWORD length = GetFinalPathNameByHandleW(handle, reached, WHOLE_NAME_SIZE, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= WHOLE_NAME_SIZE) return false;
    // TRUE ignores case; a short 8.3 spelling still differs and gives false.
    return CompareStringOrdinal(reached, static_cast<int>(length), named, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace velmaro
