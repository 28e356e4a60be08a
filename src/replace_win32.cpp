// The one-step replacement on Windows: ReplaceFileW, which keeps the old
// result's attributes and security, or under Wine a rename.
#include <windows.h>

#include "long_names_win32.h"
#include "result_platform.h"

namespace velmaro {

namespace {

#ifdef VELMARO_WINDOWS_BRANCH
// Built for the tests only: the replacement Windows runs, under Wine as well.
bool on_wine() { return false; }

// The tests' stand-in for the one failure of ReplaceFileW that Wine cannot
// show: where VELMARO_TEST_LOSE_RESULT is set, a replacement takes the old
// result away, leaves a folder in its place that no rename replaces, and
// reports ERROR_UNABLE_TO_MOVE_REPLACEMENT. Never in velmaro.exe.
bool losing_the_result(const wchar_t* to) {
    char set[2];
    if (GetEnvironmentVariableA("VELMARO_TEST_LOSE_RESULT", set, sizeof set) == 0) return false;
    DeleteFileW(to);
    CreateDirectoryW(to, nullptr);
    SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return true;
}

// And where VELMARO_TEST_HOLD_RESULT is set, every replacement reports
// ERROR_UNABLE_TO_REMOVE_REPLACED and leaves the result as it was: another
// program holds it past the wait.
bool holding_the_result() {
    char set[2];
    if (GetEnvironmentVariableA("VELMARO_TEST_HOLD_RESULT", set, sizeof set) == 0) return false;
    SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
    return true;
}
#else
// Whether the program runs under Wine, which names itself in its ntdll.
bool on_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool losing_the_result(const wchar_t*) { return false; }
bool holding_the_result() { return false; }
#endif

// Static, as they are larger than a stack page; each call fills them anew.
wchar_t whole_from[WHOLE_NAME_SIZE];
wchar_t whole_to[WHOLE_NAME_SIZE];

}  // namespace

// Wine's ReplaceFile moves the result aside under a name of its own and can
// lose it (two names that differ in case, a folder that keeps its files); a
// rename over it is the one step there, and Wine keeps no Windows security to
// carry over anyway.
System_error replace_result(const Result_place& place, const char* from, const char* to, Replace_by how) {
    if (!whole_name_in(place, to, whole_to) || !whole_name_in(place, from, whole_from))
        return ERROR_FILENAME_EXCED_RANGE;
    if (how == Replace_by::replacing && !on_wine()) {
        if (losing_the_result(whole_to) || holding_the_result()) return GetLastError();
        return ReplaceFileW(whole_to, whole_from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   ? 0
                   : GetLastError();
    }
    return MoveFileExW(whole_from, whole_to, MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

}  // namespace velmaro
