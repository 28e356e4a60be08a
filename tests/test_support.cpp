/*
 * Helpers for tests that run a real program: they convert text between encodings, keep files in a
 * temporary folder, and start a command while collecting its output. A run forks, and the child
 * arranges its streams, limits, environment and folder before it turns into the command. The
 * parent meanwhile reads both outputs until they end, and only then collects the exit status.
 * Failures in the parent are thrown as exceptions, while the child reports its own through exit
 * codes 126 and 127.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace velmaro_test {

namespace {

}  // namespace

// Without stopped, text that cannot be converted throws. With it, the caller gets errno there (0
// if all went well) and the part converted before the stop as the result.
std::string iconv_text(const char* to, const char* from, std::string_view text, int* stopped) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter to ") + to);
    std::string in(text);
    // The extra four bytes keep the buffer from being empty for empty text; 3 bytes in give 16 of
    // room.
    std::string out(in.size() * 4 + 4, '\0');  // no character grows past four bytes here
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // errno is taken before iconv_close, which may change it.
    const int error = rc == static_cast<size_t>(-1) ? errno : 0;
    iconv_close(cd);
    if (error != 0 && !stopped) throw std::runtime_error(std::string("text not convertible to ") + to);
    if (stopped) *stopped = error;
    // dst_left is the room not used: 16 bytes with 10 left gives a text of 6.
    out.resize(out.size() - dst_left);
    return out;
}

std::string cp866(std::string_view utf8) { return iconv_text("CP866", "UTF-8", utf8); }

std::string utf8_from_cp866(std::string_view cp866) { return iconv_text("UTF-8", "CP866", cp866); }

Temp_dir::Temp_dir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own. An empty
    // TMPDIR counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/velmaro-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

Temp_dir::~Temp_dir() {
    std::error_code ec;
    // Undo read-only bits first, so that everything can go.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void Temp_dir::write(std::string_view name, std::string_view content) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + file(name));
}

std::string Temp_dir::read(std::string_view name) const {
    std::ifstream f(file(name), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + file(name));
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool Temp_dir::exists(std::string_view name) const {
    struct stat info;
    // lstat does not follow links, so a link whose target is missing still exists here.
    return lstat(file(name).c_str(), &info) == 0;
}

std::vector<std::string> Temp_dir::names() const {
    std::vector<std::string> result;
    for (auto& entry : std::filesystem::directory_iterator(path_))
        result.push_back(entry.path().filename().string());
    // A folder is listed in no fixed order; sorting lets tests compare the whole list.
    std::sort(result.begin(), result.end());
    return result;
}

namespace {

// A pseudo-terminal's reading side reports EIO, not 0, once the other side is
// closed everywhere.
void read_into(int fd, std::string& into, bool& open) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal leaves open true, so the caller's loop tries again.
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) open = false;
}

}  // namespace

// Returns to no one: either the command replaces the process or it ends with 127, as a shell does
// for a command not found. _exit skips the exit handlers and buffered output copied from the
// parent. The pointers borrow the words of command, and execvp needs the null at the end.
void exec_command(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

Run_result run_program(const std::vector<std::string>& command, const std::string& dir,
                const Run_options& options) {
    // [0] is the terminal's reading side, [1] the tool's.
    auto open_terminal = [](int (&ends)[2]) {
        termios raw;
        // Wide enough that no line of the tool's wraps where a console
        // (Wine's) breaks lines at the window's width.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 400;
        if (openpty(&ends[0], &ends[1], nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        if (tcgetattr(ends[1], &raw) != 0) throw std::runtime_error("tcgetattr failed");
        // Raw mode stops the terminal from turning each newline into a carriage return and
        // newline, so the bytes arrive as written.
        cfmakeraw(&raw);
        if (tcsetattr(ends[1], TCSANOW, &raw) != 0) throw std::runtime_error("tcsetattr failed");
    };
    int out_pipe[2], err_pipe[2];
    if (options.stdout_to == Stdout_to::terminal) open_terminal(out_pipe);
    else if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    if (options.stderr_to_terminal) open_terminal(err_pipe);
    else if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // From here the child must leave through exec or _exit; an exception would run the tests a
    // second time in the copy.
    if (pid == 0) {
        int out_fd = out_pipe[1];
        // Every write to this device fails as if the disk were full.
        if (options.stdout_to == Stdout_to::dev_full) out_fd = open("/dev/full", O_WRONLY);
        if (options.stdout_to == Stdout_to::closed_pipe) {
            int closed[2];
            if (pipe(closed) != 0) _exit(126);
            // With the only reading end closed, a write raises SIGPIPE, or fails with EPIPE where
            // that signal is ignored.
            close(closed[0]);
            out_fd = closed[1];
        }
        if (options.stdout_to == Stdout_to::file)
            out_fd = open(options.stdout_file.c_str(), options.stdout_file_flags);
        if (out_fd < 0) _exit(126);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_pipe[1], 2);
        // Leftover copies of the writing ends would keep the parent from seeing the end of output.
        // Numbers up to 2 are spared as they are now the standard streams; closing one number
        // twice does no harm here.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], null_fd, out_fd})
            if (fd > 2) close(fd);
        // The tool must not rely on its parent having set these up.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        // Zero is a real limit that allows no bytes at all; only a negative value means none.
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // "NAME=value" sets a variable, a bare "NAME" removes it. putenv keeps the pointer, which
        // is fine as options outlives the exec.
        for (const std::string& setting : options.environment) {
            if (setting.find('=') == std::string::npos) unsetenv(setting.c_str());
            else putenv(const_cast<char*>(setting.c_str()));
        }
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        // The alarm outlives exec, so a run that hangs ends.
        if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
        // Comes after stdout_file is opened, so a relative path there is taken from the caller's
        // folder, not from dir.
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (options.as_nobody && geteuid() == 0) {
            // The group goes first, since after setuid the process may no longer change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        }
        exec_command(command);
    }
    // The parent's copies must go, or reading would never reach an end.
    close(out_pipe[1]);
    close(err_pipe[1]);

    Run_result run;
    bool out_open = true, err_open = true;
    // Both outputs are read side by side; draining one first could hang once the command fills the
    // other and blocks.
    while (out_open || err_open) {
        // A side already at its end is left out, or poll reports it again at once.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) read_into(out_pipe[0], run.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) read_into(err_pipe[0], run.err, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Exit codes stay below 256, so signals cannot be mistaken for them: exit 3 gives 3, and the
    // alarm's SIGALRM (14) gives 1014.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return run;
}

}  // namespace velmaro_test
