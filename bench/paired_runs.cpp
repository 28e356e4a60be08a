// Times whole runs of two commands against each other, in pairs (A then B,
// then B then A, and so on), so that what else the machine does falls on both
// alike. A run is timed from before its fork to after its waitpid, on the
// monotonic clock. Before each run, untimed, FILE gets CONTENT's bytes where
// --reset says so, and the file system is synced (syncfs), so that no run
// waits on what the last one left to write. Prints, in one line: the median
// of A's runs and of B's in ms, the median of the per-pair ratios A/B and of
// the per-pair differences A - B in ms. A failed run stops it, as it would
// time nothing worth comparing.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Pairs run first and not counted: caches and the page cache settle.
constexpr int WARM_UP_PAIRS = 5;

struct Reset {
    const char* file = nullptr;
    std::string content;
};

double now_ms() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

bool prepare(const Reset& reset, int folder) {
    if (reset.file) {
        const int fd = open(reset.file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, reset.content.data(), reset.content.size()) ==
                             static_cast<ssize_t>(reset.content.size());
        if (close(fd) != 0 || !written) return false;
    }
    return syncfs(folder) == 0;
}

// The run's wall time in ms, or a negative number if it did not exit with 0.
double timed_run(char** command, int null_output) {
    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(null_output, STDOUT_FILENO);
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    const double end = now_ms();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? end - start : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int usage() {
    std::fprintf(stderr, "usage: paired_runs PAIRS [--reset FILE CONTENT] -- A [ARG...] -- B [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const int pairs = std::atoi(argv[1]);
    int at = 2;
    Reset reset;
    if (at + 2 < argc && std::strcmp(argv[at], "--reset") == 0) {
        reset.file = argv[at + 1];
        std::ifstream content(argv[at + 2], std::ios::binary);
        if (!content) return usage();
        reset.content.assign(std::istreambuf_iterator<char>(content), {});
        at += 3;
    }
    if (pairs < 1 || at >= argc || std::strcmp(argv[at], "--") != 0) return usage();
    // Both commands stay in argv, each ended by a null in place of the "--"
    // that follows it.
    char** a = argv + at + 1;
    char** b = a;
    while (*b && std::strcmp(*b, "--") != 0) ++b;
    if (!*b || b == a || !b[1]) return usage();
    *b++ = nullptr;

    const int null_output = open("/dev/null", O_WRONLY);
    const int folder = open(".", O_RDONLY | O_DIRECTORY);
    if (null_output < 0 || folder < 0) return 2;
    std::vector<double> a_ms, b_ms, ratios, differences;
    for (int pair = -WARM_UP_PAIRS; pair < pairs; ++pair) {
        double took[2] = {};
        // Odd pairs run B first.
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (turn + (pair & 1)) & 1;
            if (!prepare(reset, folder)) {
                std::perror("paired_runs: reset");
                return 1;
            }
            took[side] = timed_run(side == 0 ? a : b, null_output);
            if (took[side] < 0) {
                std::fprintf(stderr, "paired_runs: %s failed\n", side == 0 ? a[0] : b[0]);
                return 1;
            }
        }
        if (pair < 0) continue;
        a_ms.push_back(took[0]);
        b_ms.push_back(took[1]);
        ratios.push_back(took[0] / took[1]);
        differences.push_back(took[0] - took[1]);
    }
    std::printf("%.3f %.3f %.4f %.3f\n", median(a_ms), median(b_ms), median(ratios), median(differences));
    return 0;
}
