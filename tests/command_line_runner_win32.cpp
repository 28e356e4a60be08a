// Test helper for the Windows build: starts velmaro.exe, found beside this
// program, with the exact command line given in VELMARO_COMMAND_LINE after a
// leading '|' (so that an empty line can be given), and ends with its status.
// Only this shows how the tool splits a command line it did not get from a
// shell's quoting.
#include <windows.h>

#include <cstring>

int main() {
    static char line[32768];
    const DWORD length = GetEnvironmentVariableA("VELMARO_COMMAND_LINE", line, sizeof line);
    if (length == 0 || length >= sizeof line || line[0] != '|') return 125;

    char program[MAX_PATH];
    const DWORD path_length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (path_length == 0 || path_length >= MAX_PATH) return 125;
    char* name = std::strrchr(program, '\\');
    name = name ? name + 1 : program;
    const char tool[] = "velmaro.exe";
    if (static_cast<size_t>(name - program) + sizeof tool > sizeof program) return 125;
    std::memcpy(name, tool, sizeof tool);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program, line + 1, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 126;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
