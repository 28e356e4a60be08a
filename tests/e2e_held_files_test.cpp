// Results another program holds, under Wine: one wait of about two seconds in
// all, runs that take turns in place, readers beside them, and what stays.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;
using Clock = std::chrono::steady_clock;

// Every step that waits for a held result (the open, the replacement, the
// open for writing in place, the lock) shares one wait (src/waits.cpp, its
// figures in src/waits_win32.cpp): a pause of 5 ms, each next one twice the
// last up to 250 ms, until the pauses add up to 2 s or more: 5, 10, 20, 40,
// 80 and 160 ms (315 ms), then seven of 250 ms (2065 ms), 13 pauses. A run
// that waited it out once made exactly those; one that waited twice would
// make 26, one that gave up early fewer. Each pause is a Sleep, which strace
// shows (WINE_PAUSE), so the pauses are counted, not the time.
constexpr int ONE_WAIT_PAUSES = 13;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls `done` every 10 ms for up to `seconds`.
bool wait_until(const std::function<bool()>& done, double seconds = 20) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (seconds_since(start) > seconds) return false;
        usleep(10000);
    }
    return true;
}

// A program started beside the test, its standard output read line by line
// as it comes; standard error is kept apart. Its standard input is empty, or,
// where `given_input`, a pipe the test holds open until end_input().
class Running {
public:
    Running(const std::vector<std::string>& command, const std::string& dir, bool given_input = false) {
        int out[2], in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (given_input && pipe2(in, O_CLOEXEC) != 0) return;
        err_ = memfd_create("stderr", MFD_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(given_input ? in[0] : open("/dev/null", O_RDONLY), 0);
            dup2(out[1], 1);
            dup2(err_, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            velmaro_test::exec_command(command);
        }
        close(out[1]);
        out_ = out[0];
        if (given_input) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~Running() {
        end_input();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }

    void end_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // The next line of standard output, without its end; none once the
    // output ends or `seconds` have passed.
    std::optional<std::string> line(double seconds = 20) {
        const Clock::time_point start = Clock::now();
        for (;;) {
            if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const int left_ms = static_cast<int>((seconds - seconds_since(start)) * 1000);
            pollfd ready{out_, POLLIN, 0};
            if (left_ms <= 0 || poll(&ready, 1, left_ms) <= 0) return std::nullopt;
            char bytes[256];
            const ssize_t n = ::read(out_, bytes, sizeof bytes);
            if (n <= 0) return std::nullopt;
            buffered_.append(bytes, static_cast<size_t>(n));
        }
    }

    bool running() {
        if (!ended_ && waitpid(pid_, &wstatus_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }

    // Waits for its end: its status and what it printed that was not read.
    // The end is the process's, not the pipe's, which a program it started
    // (a Wine server) could keep open.
    Run_result finish() {
        if (!ended_) {
            while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
        }
        fcntl(out_, F_SETFL, O_NONBLOCK);
        char bytes[4096];
        for (ssize_t n; (n = ::read(out_, bytes, sizeof bytes)) > 0;) buffered_.append(bytes, static_cast<size_t>(n));
        Run_result run;
        run.out = buffered_;
        buffered_.clear();
        lseek(err_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(err_, bytes, sizeof bytes)) > 0;) run.err.append(bytes, static_cast<size_t>(n));
        run.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : 1000 + WTERMSIG(wstatus_);
        return run;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int err_ = -1;
    bool ended_ = false;
    int wstatus_ = 0;
    std::string buffered_;
};

// holder.exe (tests/holder_win32.cpp) holding `file` in `dir` under Wine, as
// another program would: its sharing ("rw", "r", "-"), for how long
// ("input": until let_go()), opened for reading or writing. Started once it
// says it holds the file.
class Holder {
public:
    Holder(const Temp_dir& dir, const std::string& file, const std::string& share, const std::string& seconds,
           const std::string& access = "read")
        : process_({env("VELMARO_LAUNCHER"), env("VELMARO_HOLDER"), file, share, seconds, access}, dir.path(),
                   seconds == "input") {
        first_line_ = process_.line().value_or("(no line)");
    }
    bool holds() const { return first_line_ == "held"; }
    const std::string& first_line() const { return first_line_; }
    bool holding() { return process_.running(); }
    void let_go() { process_.end_input(); }
    Run_result finish() {
        let_go();
        return process_.finish();
    }

private:
    Running process_;
    std::string first_line_;
};

// A run and the pauses of its wait, as strace showed them.
struct Traced_result {
    Run_result run;
    int pauses = 0;
};

// A run started beside the test under strace, which writes the pauses of its
// wait to `trace` (only those stop it: --seccomp-bpf), so that the test sees
// it waiting and counts its pauses.
class Traced_run {
public:
    Traced_run(const Temp_dir& dir, const std::string& page, const std::string& trace, const Run_options& options = {})
        : trace_(trace) {
        std::filesystem::remove(trace);
        thread_ = std::thread([this, &dir, page, trace, options] {
            result_.run = velmaro_test::run_program({"strace", "-f", "--seccomp-bpf", "-qq", "-o", trace, "-e",
                                                     "trace=pselect6", env("VELMARO_LAUNCHER"),
                                                     env("VELMARO_PROGRAM"), page},
                                                    dir.path(), options);
            ended_ = true;
        });
    }
    ~Traced_run() {
        if (thread_.joinable()) thread_.join();
    }
    Traced_run(const Traced_run&) = delete;
    Traced_run& operator=(const Traced_run&) = delete;

    bool ended() const { return ended_; }
    Traced_result finish() {
        thread_.join();
        result_.pauses = pauses_in(trace_);
        return result_;
    }

private:
    std::string trace_;
    Traced_result result_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// A traced run, waited for.
Traced_result traced_velmaro(const Temp_dir& dir, const std::string& page, const Run_options& options = {}) {
    Traced_run run(dir, page, dir.file("pauses"), options);
    Traced_result result = run.finish();
    std::filesystem::remove(dir.file("pauses"));
    return result;
}

// The run waited once: where the result was held past the wait, it waited
// it out (every pause of one wait, and no more); where it was let go, it
// paused and went on before the wait was out.
void expect_one_wait(const Traced_result& traced, bool waited_it_out, const std::string& name) {
    if (waited_it_out) {
        EXPECT_EQ(traced.pauses, ONE_WAIT_PAUSES) << name << ": one whole wait is " << ONE_WAIT_PAUSES << " pauses";
    } else {
        EXPECT_GE(traced.pauses, 1) << name << ": the run never paused";
        EXPECT_LT(traced.pauses, ONE_WAIT_PAUSES) << name << ": the run waited the whole wait";
    }
}

// The names in the folder, without the rfXXXX.tmp files Wine's ReplaceFile
// makes before it moves a result aside and leaves when the move fails
// (Windows leaves none).
std::vector<std::string> names_in(const Temp_dir& dir) {
    std::vector<std::string> names = dir.names();
    if (windows_branch()) std::erase_if(names, [](const std::string& name) { return name.starts_with("rf"); });
    return names;
}

// Takes the lock that runs writing one result in place take turns with: one
// byte at 2^62. Wine's locks are the host's, so a lock the test takes is
// another run's. Any close of the file in the test lets it go, so the file is
// not read while it is kept. The descriptor, or -1.
int keep_in_place_lock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t{1} << 62;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether process `pid` has the file `path` open.
bool has_open(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path) return true;
    }
    return false;
}

WRITES_A_RESULT(Velmaro, AHeldResultIsWaitedForOnceAboutTwoSeconds);
TEST_F(Velmaro, AHeldResultIsWaitedForOnceAboutTwoSeconds) {
    REQUIRE_WINE("a result held open by a Windows program (holder.exe)");
    // Another program holds the result, sharing reading and writing but not
    // deleting (an editor; a web server). Let go within the wait, the result
    // is replaced in one step; held past it, the run stops after one wait
    // of about two seconds, however many steps meet the holder. A real virus
    // scanner or search indexer cannot run under Wine; the holder stands in
    // for them.
    ASSERT_FALSE(env("VELMARO_HOLDER").empty()) << "VELMARO_HOLDER is not set";
    struct Outcome {
        int status;        // 0, 1 (the cannot-create message) or the runtime error
        bool new_result;   // else the old result, kept
        bool replaced;     // in one step: the file's index changes
    };
    // The holder holds the result from before the run starts until it is
    // let go: once the run is seen pausing in its wait, or, past the wait,
    // once the run has ended.
    struct Row {
        const char* name;
        const char* share;
        const char* access;
        bool past_the_wait;
        bool lock_kept;   // another run keeps the in-place lock meanwhile
        Outcome renamed;  // velmaro.exe, which renames under Wine
        Outcome replaced; // velmaro_windows_branch.exe, ReplaceFileW
    };
    const Row rows[] = {
        {"let go within the wait", "rw", "read", false, false, {0, true, true}, {0, true, true}},
        // The rename over a file held open is refused with ERROR_ACCESS_DENIED
        // all the wait: written in place, which the holder's sharing allows.
        // ReplaceFileW is refused with ERROR_UNABLE_TO_REMOVE_REPLACED all
        // the wait: runtime error 5, the old result kept.
        {"held past the wait", "rw", "read", true, false, {0, true, false}, {5, false, false}},
        {"held for writing past the wait", "rw", "write", true, false, {0, true, false}, {5, false, false}},
        // After the refused rename the lock is found taken with the wait
        // spent: runtime error 33 at once, not a second wait.
        {"held, and its lock kept by another run", "rw", "read", true, true, {33, false, false}, {5, false, false}},
        // Held without write sharing, the result does not even open for
        // writing: the cannot-create message after the wait, in both.
        {"held without write sharing", "r", "read", true, false, {1, false, false}, {1, false, false}},
    };
    const std::string old_result(100, 'o');  // longer than the new one: a cut that is missing shows
    dir.write("p.htm", "x");
    for (const Row& row : rows) {
        const Outcome& expected = windows_branch() ? row.replaced : row.renamed;
        std::filesystem::remove(dir.file("p.htm.php"));
        dir.write("p.htm.php", old_result);
        const ino_t before = inode_of(dir.file("p.htm.php"));
        const int lock = row.lock_kept ? keep_in_place_lock(dir.file("p.htm.php")) : -1;
        if (row.lock_kept) {
            ASSERT_GE(lock, 0) << row.name;
        }
        Holder holder(dir, "p.htm.php", row.share, "input", row.access);
        ASSERT_TRUE(holder.holds()) << row.name << ": " << holder.first_line();
        Traced_result traced;
        if (row.past_the_wait) {
            traced = traced_velmaro(dir, "p.htm");
            EXPECT_TRUE(holder.holding()) << row.name << ": the holder let go before the run ended";
        } else {
            Traced_run run(dir, "p.htm", dir.file("trace"));
            EXPECT_TRUE(trace_shows(dir.file("trace"), WINE_PAUSE)) << row.name << ": the run never paused";
            EXPECT_FALSE(run.ended()) << row.name << ": the run ended before it was let go";
            holder.let_go();
            traced = run.finish();
            std::filesystem::remove(dir.file("trace"));
        }
        const Run_result held = holder.finish();
        if (lock >= 0) close(lock);

        EXPECT_EQ(held.status, 0) << row.name << ": the holder " << held.out;
        EXPECT_EQ(traced.run.err, "") << row.name;
        EXPECT_EQ(traced.run.status, expected.status) << row.name;
        if (expected.status == 0) EXPECT_EQ(traced.run.out, done("p.htm")) << row.name;
        else if (expected.status == 1) EXPECT_EQ(traced.run.out, cannot_create("p.htm")) << row.name;
        else expect_runtime_stop(traced.run.out, expected.status);
        EXPECT_EQ(dir.read("p.htm.php"), expected.new_result ? "'x';" : old_result) << row.name;
        EXPECT_EQ(inode_of(dir.file("p.htm.php")) != before, expected.replaced) << row.name;
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"p.htm", "p.htm.php"})) << row.name;
        expect_one_wait(traced, row.past_the_wait, row.name);
    }
}

WRITES_A_RESULT(Velmaro, RunsWritingOneFileThroughTwoNamesTakeTurns);
TEST_F(Velmaro, RunsWritingOneFileThroughTwoNamesTakeTurns) {
    REQUIRE_WINE("Windows' byte-range locks");
    // a.htm.php and b.htm.php are two names of one file, written in place.
    // The first run is held inside its write, right after the flush of its
    // result (Wine's FlushFileBuffers is an fsync in the program's own
    // process, so strace stops it there), with the file locked, until the
    // test lets it go on. The second waits for its turn: let go once it is
    // seen pausing, the first finishes and the second writes after it; held
    // past the wait, the second stops with the lock violation (33) and the
    // first run's result stays whole.
    const std::string result_a = "'a' . \"\\n\".\r\n'" + std::string(6000, 'a') + "';";
    const std::string result_b = "'b' . \"\\n\".\r\n'" + std::string(100, 'b') + "';";
    auto named = [&](const std::string& content) -> std::string {
        if (content == result_a) return "a.htm's result";
        if (content == result_b) return "b.htm's result";
        return std::to_string(content.size()) + " other bytes";
    };
    struct Row {
        const char* name;
        bool let_go;  // the first run, once the second pauses; else once the second has ended
        int status;   // the second run's
        const char* final_result;
    };
    for (const Row& row : {Row{"let go within the wait", true, 0, "b.htm's result"},
                           Row{"held past the wait", false, 33, "a.htm's result"}}) {
        Temp_dir run_dir;
        run_dir.write("a.htm", "a\r\n" + std::string(6000, 'a'));
        run_dir.write("b.htm", "b\r\n" + std::string(100, 'b'));
        run_dir.write("a.htm.php", "old");
        ASSERT_EQ(link(run_dir.file("a.htm.php").c_str(), run_dir.file("b.htm.php").c_str()), 0);
        const ino_t before = inode_of(run_dir.file("a.htm.php"));

        const std::string trace = run_dir.file("first_trace");
        Run_result first;
        std::thread first_run([&] {
            first = velmaro_test::run_program(
                {"strace", "-f", "-qq", "-y", "-o", trace, "-P", run_dir.file("a.htm.php"), "-e",
                 "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:signal=SIGSTOP:when=1",
                 env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "a.htm"},
                run_dir.path());
        });
        // "1234 --- stopped by SIGSTOP ---" after its flush of a.htm.php.
        const bool held = trace_shows(trace, "stopped by SIGSTOP");
        const pid_t first_pid = held ? std::atoi(run_dir.read("first_trace").c_str()) : 0;
        const std::string written = run_dir.read("a.htm.php");
        Traced_result second;
        std::string seen_while_second_waited;
        bool second_paused = false, second_ended_first = false;
        if (held) {
            if (row.let_go) {
                Traced_run run(run_dir, "b.htm", run_dir.file("second_trace"));
                second_paused = trace_shows(run_dir.file("second_trace"), WINE_PAUSE);
                seen_while_second_waited = run_dir.read("b.htm.php");
                second_ended_first = run.ended();
                kill(first_pid, SIGCONT);
                second = run.finish();
            } else {
                second = traced_velmaro(run_dir, "b.htm");
                seen_while_second_waited = run_dir.read("b.htm.php");
            }
        }
        if (first_pid > 0) kill(first_pid, SIGCONT);
        first_run.join();
        ASSERT_TRUE(held) << row.name << ": the first run was never stopped after its flush:\n" << first.out;
        EXPECT_EQ(named(written), "a.htm's result") << row.name << ": the first run's result as it was held";

        EXPECT_EQ(first.status, 0) << row.name << ": " << first.out;
        EXPECT_EQ(first.out, done("a.htm")) << row.name;
        EXPECT_EQ(second.run.status, row.status) << row.name;
        EXPECT_EQ(second.run.err, "") << row.name;
        if (row.status == 0) {
            EXPECT_EQ(second.run.out, done("b.htm")) << row.name;
            EXPECT_TRUE(second_paused) << row.name << ": the second run was never seen pausing";
            EXPECT_FALSE(second_ended_first) << row.name << ": the second run ended before the first was let go";
        } else {
            expect_runtime_stop(second.run.out, row.status);
        }
        EXPECT_EQ(named(seen_while_second_waited), "a.htm's result")
            << row.name << ": the second run wrote while the first held the file";
        expect_one_wait(second, row.status != 0, row.name);
        EXPECT_EQ(named(run_dir.read("a.htm.php")), row.final_result) << row.name;
        EXPECT_EQ(named(run_dir.read("b.htm.php")), row.final_result) << row.name;
        EXPECT_EQ(inode_of(run_dir.file("a.htm.php")), before) << row.name;
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;
    }
}

WRITES_A_RESULT(Velmaro, APlainResultIsReplacedInOneStepOneWithTwoNamesInPlace);
TEST_F(Velmaro, APlainResultIsReplacedInOneStepOneWithTwoNamesInPlace) {
    REQUIRE_WINE("how velmaro.exe tells a file of two names");
    // A file with one name is replaced (a new file, a new index); one with a
    // second name is written in place so that both names see the result.
    // A Windows symbolic link to a missing file would be written in place
    // too, its target made; Wine shows a Unix link to a missing file as
    // missing, so that case cannot be shown here. On Windows a row of it
    // would catch the link opened without OPEN_ALWAYS: the target not made,
    // the link replaced by a plain file. Nothing under Wine catches that.
    struct Row {
        const char* name;
        bool second_name;
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{"one name", false}, Row{"two names", true}}) {
        std::filesystem::remove(dir.file("second"));
        std::filesystem::remove(dir.file("p.htm.php"));
        dir.write("p.htm.php", "old");
        if (row.second_name) {
            ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
        }
        const ino_t before = inode_of(dir.file("p.htm.php"));
        const Run_result run = velmaro(dir, {"p.htm"});
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        EXPECT_EQ(inode_of(dir.file("p.htm.php")) != before, !row.second_name) << row.name;
        if (row.second_name) {
            EXPECT_EQ(dir.read("second"), "'x';") << row.name;
        }
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
    }
}

WRITES_A_RESULT(Velmaro, AFailedWriteInPlaceGivesBackAnOldContentThatFitsTheBuffer);
TEST_F(Velmaro, AFailedWriteInPlaceGivesBackAnOldContentThatFitsTheBuffer) {
    REQUIRE_WINE("a write of velmaro.exe's refused by strace");
    // The old content is read back into the result buffer (10251 bytes)
    // before the cut: one that fits is written back after a failed write,
    // a longer one cannot be had and the file is cut to nothing. The first
    // write to the result, at its offset, fails (Wine writes in the
    // program's own process, so strace reaches it); the write back, the
    // second, goes through.
    struct Row {
        size_t old_size;
        size_t left;
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{10251, 10251}, Row{10252, 0}}) {
        std::filesystem::remove(dir.file("second"));
        std::filesystem::remove(dir.file("p.htm.php"));
        const std::string old_result(row.old_size, 'o');
        dir.write("p.htm.php", old_result);
        ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
        const ino_t before = inode_of(dir.file("p.htm.php"));
        const Run_result run = velmaro_test::run_program(
            {"strace", "-f", "-qq", "-o", "/dev/null", "-P", dir.file("p.htm.php"), "-e",
             "inject=pwrite64:error=ENOSPC:when=1", env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "p.htm"},
            dir.path());
        EXPECT_EQ(run.status, 101) << row.old_size << " bytes";
        expect_runtime_stop(run.out, 101);
        for (const char* name : {"p.htm.php", "second"}) {
            const std::string left = dir.read(name);
            EXPECT_TRUE(left == old_result.substr(0, row.left))
                << row.old_size << " bytes of old content: " << name << " holds " << left.size() << " bytes, "
                << std::count(left.begin(), left.end(), 'o') << " of them old";
        }
        EXPECT_EQ(inode_of(dir.file("p.htm.php")), before) << row.old_size << " bytes";
    }
}

WRITES_A_RESULT(Velmaro, AResultStoredInOtherCaseIsReplacedInOneStep);
TEST_F(Velmaro, AResultStoredInOtherCaseIsReplacedInOneStep) {
    REQUIRE_WINE("Windows ignores case in names");
    // P.HTM.PHP is the result of p.htm to Windows, which ignores case: it is
    // replaced in one step like any result with one name, not taken for a
    // name that leads elsewhere and written in place. velmaro.exe renames
    // over the stored name, which stays; Wine's ReplaceFile moves the old
    // result aside and gives the new one the name it was given (Windows'
    // keeps the stored one).
    dir.write("p.htm", "x");
    dir.write("P.HTM.PHP", "old");
    const ino_t before = inode_of(dir.file("P.HTM.PHP"));
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("p.htm"));
    const std::string stored = windows_branch() ? "p.htm.php" : "P.HTM.PHP";
    std::vector<std::string> names{stored, "p.htm"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir), names) << "no second file";
    ASSERT_TRUE(dir.exists(stored));
    EXPECT_EQ(dir.read(stored), "'x';");
    EXPECT_NE(inode_of(dir.file(stored)), before);
}

WRITES_A_RESULT(Velmaro, AFolderLinkTurnedWhileTheRunWaitsRedirectsNoStep);
TEST_F(Velmaro, AFolderLinkTurnedWhileTheRunWaitsRedirectsNoStep) {
    REQUIRE_WINE("a result held open by a Windows program (holder.exe)");
    // velmaro F/p.htm, with F -> real. The run holds real from its start and
    // names every file in it. Another program holds real/p.htm.php, so the
    // run waits: in its open (held without write sharing), or at the
    // replacement, its new file made (held without delete sharing). Meanwhile
    // F is turned to U; once let go, the run writes the result beside the
    // page it read, and U is never touched. A Windows program meanwhile may
    // not move real, which the run holds; a move from the host's side Wine
    // does not stop, so the case turns a link to the folder instead.
    ASSERT_FALSE(env("VELMARO_HOLDER").empty()) << "VELMARO_HOLDER is not set";
    struct Row {
        const char* name;
        const char* share;
    };
    for (const Row& row : {Row{"held at the open", "r"}, Row{"held at the replacement", "rw"}}) {
        Temp_dir run_dir;
        for (const char* folder : {"real", "U"}) mkdir(run_dir.file(folder).c_str(), 0755);
        run_dir.write("real/p.htm", "x");
        run_dir.write("real/p.htm.php", "old");
        run_dir.write("U/p.htm", "y");
        run_dir.write("U/p.htm.php", "other");
        ASSERT_EQ(symlink("real", run_dir.file("F").c_str()), 0);
        Holder holder(run_dir, "real/p.htm.php", row.share, "input");
        ASSERT_TRUE(holder.holds()) << row.name << ": " << holder.first_line();
        Traced_run run(run_dir, "F/p.htm", run_dir.file("trace"));
        const bool paused = trace_shows(run_dir.file("trace"), WINE_PAUSE);
        if (paused) {
            velmaro_test::run_program({env("VELMARO_LAUNCHER"), "cmd", "/c", "move real moved"}, run_dir.path());
            EXPECT_TRUE(run_dir.exists("real") && !run_dir.exists("moved")) << row.name << ": the held folder moved";
            EXPECT_EQ(symlink("U", run_dir.file("turned").c_str()), 0);
            EXPECT_EQ(rename(run_dir.file("turned").c_str(), run_dir.file("F").c_str()), 0);
        }
        holder.let_go();
        const Traced_result traced = run.finish();
        holder.finish();
        ASSERT_TRUE(paused) << row.name << ": the run never waited";
        EXPECT_EQ(traced.run.status, 0) << row.name << "\n" << traced.run.out;
        EXPECT_EQ(traced.run.out, done("F/p.htm")) << row.name;
        EXPECT_EQ(run_dir.read("real/p.htm.php"), "'x';") << row.name;
        EXPECT_EQ(run_dir.read("U/p.htm.php"), "other") << row.name << ": a file the run never opened";
        EXPECT_TRUE(new_files_left(run_dir, "real").empty()) << row.name;
        EXPECT_TRUE(new_files_left(run_dir, "U").empty()) << row.name;
        expect_one_wait(traced, false, row.name);
    }
}

WRITES_A_RESULT(Velmaro, AReaderOpensAResultWhileARunWaitsToWriteItInPlace);
TEST_F(Velmaro, AReaderOpensAResultWhileARunWaitsToWriteItInPlace) {
    REQUIRE_WINE("a result held open by a Windows program (holder.exe)");
    // A run writing a result in place holds it open, sharing reading and
    // writing, while it waits for another run's lock: a web server reads
    // it meanwhile. Once the lock is let go the run writes.
    ASSERT_FALSE(env("VELMARO_HOLDER").empty()) << "VELMARO_HOLDER is not set";
    dir.write("p.htm", "x");
    dir.write("p.htm.php", "old");
    ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
    const ino_t before = inode_of(dir.file("p.htm.php"));
    const int lock = keep_in_place_lock(dir.file("p.htm.php"));
    ASSERT_GE(lock, 0);
    Running run({env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "p.htm"}, dir.path());
    const bool opened = wait_until([&] { return has_open(run.pid(), dir.file("p.htm.php")) || !run.running(); });
    const bool waiting = opened && run.running();
    std::optional<Run_result> read;
    if (waiting) {
        Holder reader(dir, "p.htm.php", "rw", "0", "read");
        read = reader.finish();
        read->out = reader.first_line() + "\n" + read->out;
    }
    const bool still_waiting = run.running();
    close(lock);
    const Run_result written = run.finish();
    ASSERT_TRUE(waiting) << "the run never opened its result: " << written.out;
    EXPECT_TRUE(still_waiting) << "the run ended before the reader was done";
    EXPECT_EQ(read->status, 0);
    EXPECT_EQ(read->out, "held\nread 3\n") << "the reader opens and reads the old result";
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, done("p.htm"));
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_EQ(dir.read("second"), "'x';");
    EXPECT_EQ(inode_of(dir.file("p.htm.php")), before);
}

WRITES_A_RESULT(Velmaro, AReplacementThatLostTheOldResultLeavesTheNewFile);
TEST_F(Velmaro, AReplacementThatLostTheOldResultLeavesTheNewFile) {
    REQUIRE_WINE("ReplaceFileW's failures");
    // ReplaceFileW may take the old result away and then fail to put the
    // new file in its place (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the new file
    // is all there is of the result and must stay, whole. The test build
    // stands in for that failure, which Wine's ReplaceFile does not give,
    // leaving a folder in the result's place that no rename replaces: the
    // rename is refused all the wait, and the run stops with status 5.
    if (!windows_branch())
        GTEST_SKIP() << "velmaro.exe renames under Wine and never calls ReplaceFileW; only the test build "
                        "(velmaro_windows_branch.exe) loses the result on request";
    // The stand-in's folder goes however the case ends.
    struct Folder_removed {
        std::string path;
        ~Folder_removed() {
            std::error_code error;
            std::filesystem::remove(path, error);
        }
    } folder{dir.file("p.htm.php")};
    const std::string result = "'a' . \"\\n\".\r\n'" + std::string(5000, 'b') + "';";
    dir.write("p.htm", "a\r\n" + std::string(5000, 'b'));
    dir.write("p.htm.php", "old");
    Run_options options;
    options.environment = {"VELMARO_TEST_LOSE_RESULT=1"};
    const Traced_result traced = traced_velmaro(dir, "p.htm", options);
    EXPECT_EQ(traced.run.status, 5);
    expect_runtime_stop(traced.run.out, 5);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("p.htm.php"))) << "the stand-in's folder";
    const std::vector<std::string> left = new_files_left(dir);
    ASSERT_EQ(left.size(), 1u) << "the new file stays";
    const std::string kept = dir.read(left[0]);
    EXPECT_TRUE(kept == result) << "the new file holds " << kept.size() << " bytes, the new result "
                                << result.size();
    expect_one_wait(traced, true, "the rename refused all the wait");
}

WRITES_A_RESULT(Velmaro, AReplacementRefusedAllTheWaitStopsAsASharingViolation);
TEST_F(Velmaro, AReplacementRefusedAllTheWaitStopsAsASharingViolation) {
    REQUIRE_WINE("ReplaceFileW's failures");
    // ReplaceFileW reports ERROR_UNABLE_TO_REMOVE_REPLACED (1175) while
    // another program holds the result: the run waits it out, one whole wait,
    // and past it stops with 5, as for any held file, and the old result
    // stays. The test build stands in for that holder, as Wine's ReplaceFile
    // never gives 1175.
    if (!windows_branch())
        GTEST_SKIP() << "velmaro.exe renames under Wine and never calls ReplaceFileW; only the test build "
                        "(velmaro_windows_branch.exe) has its replacement refused on request";
    dir.write("p.htm", "x");
    dir.write("p.htm.php", "old");
    Run_options options;
    options.environment = {"VELMARO_TEST_HOLD_RESULT=1"};
    const Traced_result traced = traced_velmaro(dir, "p.htm", options);
    EXPECT_EQ(traced.run.status, 5);
    EXPECT_EQ(traced.run.err, "");
    expect_runtime_stop(traced.run.out, 5);
    EXPECT_EQ(dir.read("p.htm.php"), "old");
    EXPECT_TRUE(new_files_left(dir).empty());
    expect_one_wait(traced, true, "the replacement refused all the wait");
}

}  // namespace
