// Runs a program and prints its peak resident memory in KiB, as the kernel
// counted it for that program alone: VmHWM, read when the process is about to
// exit. (The rusage figure of `time` also counts the forked copy of `time`
// before exec, which for a small program is most of it.) With --faults first,
// prints instead the page faults the program took, minor and major, from its
// first instruction to its exit: the process's count when it is about to
// exit less its count when the exec is done.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Minor and major page faults of the process so far: fields 10 and 12 of
// /proc/PID/stat, counted after the command name's closing parenthesis.
long faults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(line.substr(end + 1));
    std::string field;
    long minor = -1, major = -1;
    for (int n = 3; fields >> field && n <= 12; ++n) {
        if (n == 10) minor = std::stol(field);
        if (n == 12) major = std::stol(field);
    }
    return minor < 0 || major < 0 ? -1 : minor + major;
}

}  // namespace

int main(int argc, char** argv) {
    const bool count_faults = argc > 1 && std::strcmp(argv[1], "--faults") == 0;
    if (count_faults) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_memory [--faults] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);  // stopped at exec
    const long faults_at_exec = faults(child);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    long peak = -1;  // or the faults
    while (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            const long at_exit = count_faults ? faults(child) : 0;
            if (!count_faults) peak = peak_kib(child);
            else if (at_exit >= 0 && faults_at_exec >= 0) peak = at_exit - faults_at_exec;
        }
        else if (WIFSTOPPED(status)) signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    if (peak < 0) return 1;
    std::printf("%ld\n", peak);
    return 0;
}
