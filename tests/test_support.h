// Helpers shared by the tests: expected texts in code page 866 (and UTF-8),
// temporary folders and running the built tool.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmaro_test {

// `text` from the character set `from` into `to`, through the C library's
// iconv. Where it stops short, `stopped` gets the reason (EILSEQ: a character
// `to` lacks; EINVAL: one cut short at the end) and the part before it is
// returned; without `stopped` that throws.
std::string iconv_text(const char* to, const char* from, std::string_view text, int* stopped = nullptr);

// UTF-8 to code page 866, through the C library's converter, so the expected
// texts do not come from the tool's own tables.
std::string cp866(std::string_view utf8);
// And back: code page 866 to UTF-8, the same way.
std::string utf8_from_cp866(std::string_view cp866);

class Temp_dir {
public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view content) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted

private:
    std::string path_;
};

// `terminal`: a pseudo-terminal in raw mode, 400 columns wide, so that what
// the tool wrote is read back unchanged (no CR added before LF).
enum class Stdout_to { pipe, dev_full, closed_pipe, file, terminal };

struct Run_result {
    int status = -1;  // exit status, or 1000 + signal number
    std::string out;
    std::string err;
};

struct Run_options {
    Stdout_to stdout_to = Stdout_to::pipe;
    std::string stdout_file;  // with Stdout_to::file: opened with these flags
    bool stderr_to_terminal = false;  // standard error on a pseudo-terminal as Stdout_to::terminal, else a pipe
    int stdout_file_flags = O_WRONLY | O_APPEND;  // a shell's >>
    bool as_nobody = false;  // drop root rights for the run, where we have them
    long file_size_limit = -1;  // bytes a written file may reach (ulimit -f), if not -1
    std::vector<std::string> environment;  // NAME=value, set for the run; NAME alone is removed
    int umask = -1;  // the run's umask, if not -1
    unsigned timeout_seconds = 0;  // the run is ended by SIGALRM after this long, if not 0
};

// In a child process: becomes `command` (program first, looked up on PATH),
// or exits with 127.
[[noreturn]] void exec_command(const std::vector<std::string>& command);

// Runs `command` (program first) in `dir` and collects its output and status.
Run_result run_program(const std::vector<std::string>& command, const std::string& dir,
                const Run_options& options = {});

}  // namespace velmaro_test
