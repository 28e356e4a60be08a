// Test helper for the Windows build: holds a file open as another program
// would (an editor, a virus scanner, a web server reading the result).
//   holder.exe FILE SHARE SECONDS|input [read|write]
// SHARE is any of the letters r, w, d (FILE_SHARE_READ, _WRITE, _DELETE), or
// "-" for none; SECONDS may have a fraction ("0.5"); "input" holds the file
// until standard input ends, so that a test lets go when it has seen what it
// waited for. Prints "held" once the file is open; opened for reading (the
// default), it then reads the file to its end as a web server would and
// prints "read N" (bytes). Holds it that long, then exits 0. "refused N" / "unread N" (the system error code) and
// status 2 / 3 if the open / a read fails; status 125 for a wrong call.
// Kernel32 only and no C run-time, like velmaro.exe, so that it starts as
// fast as the runs it holds files against.
#include <windows.h>

namespace {

void say(const char* text) {
    DWORD length = 0;
    while (text[length] != '\0') ++length;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

// "what N" and a line end.
void say_number(const char* what, DWORD number) {
    static char digits[16];
    char* digit = digits + sizeof digits - 2;
    digits[sizeof digits - 2] = '\n';
    do {
        *--digit = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    say(what);
    say(digit);
}

// The next word of a command line, quotes dropped; nullptr at its end.
wchar_t* next_word(wchar_t*& line) {
    while (*line == L' ' || *line == L'\t') ++line;
    if (*line == L'\0') return nullptr;
    wchar_t* word = line;
    wchar_t* out = line;
    bool quoted = false;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') quoted = !quoted;
        else *out++ = *line;
    }
    if (*line != L'\0') ++line;
    *out = L'\0';
    return word;
}

bool share_of(const wchar_t* letters, DWORD& share) {
    share = 0;
    if (letters[0] == L'-' && letters[1] == L'\0') return true;
    for (; *letters != L'\0'; ++letters) {
        switch (*letters) {
            case L'r': share |= FILE_SHARE_READ; break;
            case L'w': share |= FILE_SHARE_WRITE; break;
            case L'd': share |= FILE_SHARE_DELETE; break;
            default: return false;
        }
    }
    return share != 0;
}

// "3", "0.5", "1.25": milliseconds.
bool milliseconds_of(const wchar_t* text, DWORD& ms) {
    DWORD whole = 0, fraction = 0, scale = 1000;
    bool digits = false;
    for (; *text >= L'0' && *text <= L'9'; ++text, digits = true) whole = whole * 10 + (*text - L'0');
    if (*text == L'.') {
        for (++text; *text >= L'0' && *text <= L'9'; ++text, digits = true) {
            scale /= 10;
            fraction += (*text - L'0') * scale;
        }
    }
    ms = whole * 1000 + fraction;
    return digits && *text == L'\0' && whole < 3600;
}

bool same(const wchar_t* a, const wchar_t* b) {
    for (; *a == *b; ++a, ++b)
        if (*a == L'\0') return true;
    return false;
}

}  // namespace

extern "C" [[noreturn]] void holder_start() {
    wchar_t* line = GetCommandLineW();
    next_word(line);  // the program's own name
    wchar_t* file = next_word(line);
    wchar_t* share_letters = next_word(line);
    wchar_t* seconds = next_word(line);
    wchar_t* access_word = next_word(line);
    DWORD share = 0, ms = 0;
    DWORD access = GENERIC_READ;
    if (access_word && same(access_word, L"write")) access = GENERIC_WRITE;
    else if (access_word && !same(access_word, L"read")) ExitProcess(125);
    const bool until_input_ends = seconds && same(seconds, L"input");
    if (!file || !share_letters || !seconds || next_word(line) || !share_of(share_letters, share) ||
        (!until_input_ends && !milliseconds_of(seconds, ms)))
        ExitProcess(125);

    const HANDLE held = CreateFileW(file, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        say_number("refused ", GetLastError());
        ExitProcess(2);
    }
    say("held\n");
    if (access == GENERIC_READ) {
        static char bytes[65536];
        DWORD total = 0, got = 0;
        do {
            if (!ReadFile(held, bytes, sizeof bytes, &got, nullptr)) {
                say_number("unread ", GetLastError());
                ExitProcess(3);
            }
            total += got;
        } while (got != 0);
        say_number("read ", total);
    }
    if (until_input_ends) {
        // A read returns nothing, or fails with a broken pipe, at the end.
        char byte;
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got != 0) {
        }
    } else {
        Sleep(ms);
    }
    CloseHandle(held);
    ExitProcess(0);
}
