// The helpers the end-to-end files share: running the tool, the texts it
// prints, and the tracing and fault injection around a run.
#include "e2e_support.h"

// The program's own texts; its header is found beside the program's sources
// (the e2e support library is given no include path of the program's).
#include "../src/messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace velmaro_e2e {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool under_launcher() { return !env("VELMARO_LAUNCHER").empty(); }

// Under qemu the tool is a Linux process like a native build: it runs as any
// user, root's rights are its rights, a file-size limit binds it; only what
// strace sees is the emulator's calls as well as the tool's. Under Wine it is
// a Windows program: it runs in root's Wine prefix only, and a file without
// write bits is read-only to it whoever runs it.
bool under_wine() {
    const std::string launcher = std::filesystem::path(env("VELMARO_LAUNCHER")).filename().string();
    return under_launcher() && !launcher.starts_with("qemu-");
}

bool windows_branch() {
    return under_wine() &&
           std::filesystem::path(env("VELMARO_PROGRAM")).filename().string() == "velmaro_windows_branch.exe";
}

namespace {
// The parts of `text` between each `separator`.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(separator, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + separator.size();
    }
    return parts;
}

std::set<std::string>& result_writing_cases() {
    static std::set<std::string> cases;
    return cases;
}

// "Table/Arguments" and "AreCheckedBeforeAnyFile/help" name the case
// Arguments.AreCheckedBeforeAnyFile.
std::string case_of(const testing::TestInfo& test) {
    const std::string suite = test.test_suite_name();
    const std::string name = test.name();
    return suite.substr(suite.find('/') + 1) + "." + name.substr(0, name.find('/'));
}
}  // namespace

bool declare_writes_a_result(const std::string& fixture_and_name) {
    result_writing_cases().insert(fixture_and_name);
    return true;
}

bool writes_a_result() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test && result_writing_cases().contains(case_of(*test));
}

std::vector<std::string> result_writing_declarations_unmatched() {
    std::set<std::string> unmatched = result_writing_cases();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int suite = 0; suite < unit.total_test_suite_count(); ++suite)
        for (int test = 0; test < unit.GetTestSuite(suite)->total_test_count(); ++test)
            unmatched.erase(case_of(*unit.GetTestSuite(suite)->GetTestInfo(test)));
    return {unmatched.begin(), unmatched.end()};
}

// Runs the tool, or `program` in its place.
Run_result run_velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, const Run_options& options,
                       const std::string& program) {
    std::vector<std::string> command;
    if (under_launcher()) command.push_back(env("VELMARO_LAUNCHER"));
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return velmaro_test::run_program(command, dir.path(), options);
}

// The same, and checks standard error stays empty.
Run_result velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, Run_options options,
                   const std::string& program) {
    Run_result run = run_velmaro(dir, arguments, options, program);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error";
    return run;
}

// The tool run in a mount namespace of its own whose /proc is unmounted.
Run_result velmaro_without_proc(const Temp_dir& dir, const std::string& argument, const Run_options& options) {
    return velmaro_test::run_program({"unshare", "--mount", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"",
                                      env("VELMARO_PROGRAM"), argument},
                                     dir.path(), options);
}

// The tool's own new files (".velmaro.XXXXXX") left in a folder.
std::vector<std::string> new_files_left(const Temp_dir& dir, const std::string& folder) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
        if (entry.path().filename().string().starts_with(".velmaro.")) left.push_back(entry.path().filename());
    return left;
}

// Which file a name leads to, through links.
ino_t inode_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

namespace {
std::string bytes_of(const velmaro::Short_string& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

const velmaro::Short_string& short_string(Text which) {
    switch (which) {
        case Text::no_argument: return velmaro::NO_ARGUMENT;
        case Text::too_many_arguments: return velmaro::TOO_MANY_ARGUMENTS;
        case Text::help_1: return velmaro::HELP_1;
        case Text::help_2: return velmaro::HELP_2;
        case Text::help_3: return velmaro::HELP_3;
        case Text::cannot_open_head: return velmaro::CANNOT_OPEN_HEAD;
        case Text::cannot_open_tail: return velmaro::CANNOT_OPEN_TAIL;
        case Text::page_empty: return velmaro::PAGE_EMPTY;
        case Text::page_too_long: return velmaro::PAGE_TOO_LONG;
        case Text::page_holds_no_data: return velmaro::PAGE_HOLDS_NO_DATA;
        case Text::buffer_too_small: return velmaro::BUFFER_TOO_SMALL;
        case Text::cannot_create_head: return velmaro::CANNOT_CREATE_HEAD;
        case Text::cannot_create_tail: return velmaro::CANNOT_CREATE_TAIL;
        case Text::done_head: return velmaro::DONE_HEAD;
        case Text::done_tail: return velmaro::DONE_TAIL;
    }
    std::abort();
}

// The result's ".php", made at each call: other files' tables are built of
// these texts before this file's own objects are.
std::string php() { return std::string(std::begin(velmaro::PHP_EXTENSION), std::end(velmaro::PHP_EXTENSION)); }
}  // namespace

std::string text(Text which) { return bytes_of(short_string(which)); }

std::string utf8(Text which) { return velmaro_test::utf8_from_cp866(text(which)); }

std::string refusal(Text which) { return CRLF + text(which) + CRLF; }

std::string cut255(const std::string& text) { return text.substr(0, 255); }

std::string cannot_open(const std::string& argument) {
    return CRLF + cut255(text(Text::cannot_open_head) + argument + text(Text::cannot_open_tail)) + CRLF;
}

std::string cannot_create(const std::string& argument) {
    return CRLF + cut255(text(Text::cannot_create_head) + argument + php() + text(Text::cannot_create_tail)) + CRLF;
}

std::string done(const std::string& argument) {
    return CRLF + cut255(text(Text::done_head) + argument + php() + text(Text::done_tail)) + CRLF;
}

std::string cannot_open_shown(const std::string& shown) {
    return CRLF + utf8(Text::cannot_open_head) + shown + utf8(Text::cannot_open_tail) + CRLF;
}

std::string cannot_create_shown(const std::string& shown) {
    return CRLF + utf8(Text::cannot_create_head) + shown + php() + utf8(Text::cannot_create_tail) + CRLF;
}

std::string done_shown(const std::string& shown) {
    return CRLF + utf8(Text::done_head) + shown + php() + utf8(Text::done_tail) + CRLF;
}

std::string help() {
    return CRLF + text(Text::help_1) + CRLF + CRLF + text(Text::help_2) + CRLF + CRLF + text(Text::help_3) + CRLF + CRLF;
}

// Rights do not bind root, so some runs are made as nobody: the test folder
// is opened to everyone, and a copy of the program in it is sure to be in
// nobody's reach.
std::string program_for_nobody(const Temp_dir& dir) {
    chmod(dir.path().c_str(), 0777);
    std::filesystem::copy_file(env("VELMARO_PROGRAM"), dir.file("velmaro"));
    chmod(dir.file("velmaro").c_str(), 0755);
    return dir.file("velmaro");
}


// "Runtime error N at $XXXXXXXX", the same address again, up to nine routine
// lines, and an empty line.
void expect_runtime_stop(const std::string& out, int number) {
    const std::regex form("Runtime error " + std::to_string(number) +
                          " at \\$([0-9A-F]{8})\r\n  \\$([0-9A-F]{8})\r\n(  \\$[0-9A-F]{8}\r\n){0,9}\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, form)) << out;
    EXPECT_EQ(match[1], match[2]);
}

// Where a symbolic link points; empty if the name is none (any more).
std::string link_target(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// The routine lines of a runtime stop's report, innermost first.
std::vector<std::string> routine_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream report(out);
    for (std::string line; std::getline(report, line) && line != "\r";) lines.push_back(line);
    return lines.size() > 2 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : std::vector<std::string>{};
}

// The reads, writes and renames of a run, as strace sees them: "read p.htm
// = 10003", "write new = 10016" (the tool's new file beside the result),
// "rename new p.htm.php = 0", "write stdout = 2"; and any fcntl.
std::vector<std::string> traced_calls(const Temp_dir& dir, const std::string& argument, const std::string& calls_traced,
                                      const Run_options& options, const std::string& program) {
    velmaro_test::run_program(
        {"strace", "-qq", "-y", "-e", "trace=" + calls_traced, "-o", dir.file("trace"), program, argument}, dir.path(),
        options);
    auto name_of = [](const std::string& text) -> std::string {
        if (text.find("/.velmaro.") != std::string::npos || text.starts_with("\".velmaro.")) return "new";
        if (text.ends_with("/p.htm>") || text == "\"p.htm\"") return "p.htm";
        if (text.ends_with("/p.htm.php>") || text == "\"p.htm.php\"") return "p.htm.php";
        return text;
    };
    std::vector<std::string> calls;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string call = line.substr(0, line.find('('));
        const std::string result = line.substr(line.rfind('='));
        const std::string first = line.substr(call.size() + 1, line.find_first_of(",)") - call.size() - 1);
        const std::string file = first.substr(0, first.find('>') + 1);
        if (call.starts_with("rename")) {
            // rename(from, to), or renameat(folder, from, folder, to)
            const std::vector<std::string> arguments =
                split(line.substr(call.size() + 1, line.rfind(") =") - call.size() - 1), ", ");
            const bool folders = call != "rename" && arguments.size() >= 4;
            calls.push_back("rename " + name_of(arguments[folders ? 1 : 0]) + " " + name_of(arguments[folders ? 3 : 1]) +
                            " " + result);
        } else if (first.starts_with("1<")) {
            calls.push_back(call + " stdout " + result);
        } else if (name_of(file) != file) {  // the loader's and the sanitizers' own files are left out
            calls.push_back(call + " " + name_of(file) + (call == "fcntl" ? "" : " " + result));
        }
    }
    return calls;
}

// A run under strace that makes the system refuse calls of the tool's.
Run_result velmaro_with_fault(const Temp_dir& dir, const std::string& argument, const std::string& fault,
                              const Run_options& options) {
    return velmaro_with_faults(dir, argument, {fault}, options);
}

Run_result velmaro_with_faults(const Temp_dir& dir, const std::string& argument, const std::vector<std::string>& faults,
                               const Run_options& options) {
    std::vector<std::string> command = {"strace", "-qq", "-o", "/dev/null"};
    for (const std::string& fault : faults) command.insert(command.end(), {"-e", "inject=" + fault});
    command.insert(command.end(), {env("VELMARO_PROGRAM"), argument});
    return velmaro_test::run_program(command, dir.path(), options);
}

Reads read_while_replaced(const Temp_dir& dir, int runs) {
    const std::string pages[] = {"a\r\n" + std::string(9000, 'a'), "b\r\n" + std::string(3000, 'b')};
    const std::string results[] = {"'a' . \"\\n\".\r\n'" + std::string(9000, 'a') + "';",
                                   "'b' . \"\\n\".\r\n'" + std::string(3000, 'b') + "';"};
    dir.write("p.htm", pages[0]);
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), results[0]);
    std::atomic<bool> running{true};
    std::atomic<int> whole{0}, partial{0};
    std::thread reader([&] {
        while (running) {
            std::ifstream file(dir.file("p.htm.php"), std::ios::binary);
            const std::string seen(std::istreambuf_iterator<char>(file), {});
            ++(seen == results[0] || seen == results[1] ? whole : partial);
        }
    });
    for (int run = 1; run <= runs; ++run) {
        dir.write("p.htm", pages[run % 2]);
        const Run_result done_run = velmaro(dir, {"p.htm"});
        EXPECT_EQ(done_run.status, 0) << "run " << run;
        if (done_run.status != 0) break;
    }
    running = false;
    reader.join();
    return {whole, partial};
}

// Which call of its kind touches a file whose name holds `marker` first, in
// a run in `dir`: "close:when=3". The loader and the sanitizers make calls of
// their own, so they are counted in a run like the one to come.
std::string nth_call(const Temp_dir& dir, const std::string& argument, const std::string& calls,
                     const std::string& marker, int occurrence, const std::string& fault) {
    // strace injects only into calls it traces.
    const std::string traced = fault.empty() ? calls : calls + "," + fault.substr(0, fault.find(':'));
    std::vector<std::string> command = {"strace", "-qq", "-y", "-e", "trace=" + traced, "-o", dir.file("trace")};
    if (!fault.empty()) command.insert(command.end(), {"-e", "inject=" + fault});
    command.insert(command.end(), {env("VELMARO_PROGRAM"), argument});
    velmaro_test::run_program(command, dir.path());
    const std::vector<std::string> names = split(calls, ",");
    const std::set<std::string> counted(names.begin(), names.end());
    std::map<std::string, int> seen;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string call = line.substr(0, line.find('('));
        if (!counted.contains(call)) continue;
        ++seen[call];
        if (line.find(marker) != std::string::npos && --occurrence == 0)
            return call + ":when=" + std::to_string(seen[call]);
    }
    ADD_FAILURE() << "no " << calls << " of a file named *" << marker << "*";
    return calls;
}


namespace {
// Looks at `seen` every 5 ms until it says true, for at most `seconds`: a
// bound, not a wait, that a busy machine never comes near.
bool seen_within(const std::function<bool()>& seen, int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (seen()) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
        usleep(5000);
    }
}

// Whether a process other than this one holds the folder `folder` (open, or
// as its working folder) and is asleep in a call: a run that holds the
// result's folder while it waits for the result, blocked in its open or
// pausing between asks.
bool run_seen_waiting(const std::string& folder) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
        std::ifstream stat_file(process.path() / "stat");
        const std::string stat(std::istreambuf_iterator<char>(stat_file), {});
        const size_t state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "S") != 0) continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(process.path() / "cwd", unreadable) == folder) return true;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone) == folder) return true;
        }
    }
    return false;
}
}  // namespace

bool trace_shows(const std::string& trace, const std::string& text, int times) {
    return seen_within(
        [&] {
            std::ifstream file(trace);
            const std::string shown(std::istreambuf_iterator<char>(file), {});
            int found = 0;
            for (size_t at = shown.find(text); at != std::string::npos && found < times; at = shown.find(text, at + 1))
                ++found;
            return found == times;
        },
        60);
}

int pauses_in(const std::string& trace) {
    std::ifstream file(trace);
    int pauses = 0;
    for (std::string line; std::getline(file, line);) {
        const bool wine_pause = line.find(WINE_PAUSE) != std::string::npos && line.ends_with("= 0 (Timeout)");
        const bool sleep = line.find("nanosleep(") != std::string::npos && line.ends_with(") = 0");
        if (wine_pause || sleep) ++pauses;
    }
    return pauses;
}

Paused_run velmaro_counting_pauses(const Temp_dir& dir, const std::string& argument, const Temp_dir& traces) {
    if (under_launcher() && !under_wine()) return {run_velmaro(dir, {argument}, {}), -1};
    const std::string trace = traces.file("pauses");
    std::filesystem::remove(trace);
    std::vector<std::string> command = {"strace", "-f", "--seccomp-bpf", "-qq", "-o", trace, "-e",
                                        under_wine() ? "trace=pselect6" : "trace=nanosleep,clock_nanosleep"};
    if (under_wine()) command.push_back(env("VELMARO_LAUNCHER"));
    command.insert(command.end(), {env("VELMARO_PROGRAM"), argument});
    Paused_run paused{velmaro_test::run_program(command, dir.path()), 0};
    paused.pauses = pauses_in(trace);
    return paused;
}

// Standard output as given, and only the locale variables named set.
Run_options with_locale(Stdout_to to, const std::vector<std::string>& locale) {
    Run_options options;
    options.stdout_to = to;
    options.environment = {"LC_ALL", "LC_CTYPE", "LANG"};
    options.environment.insert(options.environment.end(), locale.begin(), locale.end());
    return options;
}

// Wine decodes the command line and encodes console text in the Unix
// locale's character set: UTF-8 here.
Run_options wine_utf8(Stdout_to to) {
    Run_options options;
    options.stdout_to = to;
    options.environment = {"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"};
    return options;
}

// What a person reads on the terminal: Wine's console draws with escape
// sequences (cursor shown and hidden, line erased) and CRs of its own, so
// those go and each line ends in LF.
std::string as_read(const std::string& terminal) {
    static const std::regex drawing("\x1b\\[[0-9;?]*[@-~]|\x1b\\][^\x07]*\x07|\r");
    return std::regex_replace(terminal, drawing, "");
}

pid_t lease_holder(const std::string& path, bool retakes) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::error_code error;
    const std::string folder = std::filesystem::canonical(std::filesystem::path(path).parent_path(), error);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        sigset_t break_signal;
        sigemptyset(&break_signal);
        sigaddset(&break_signal, SIGIO);
        sigprocmask(SIG_BLOCK, &break_signal, nullptr);
        const int fd = open(path.c_str(), O_RDONLY);
        bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        const char leased = held ? 'y' : 'n';
        if (::write(ready[1], &leased, 1) != 1 || !held) _exit(2);
        if (!retakes) {
            const timespec limit{30, 0};
            const bool asked = sigtimedwait(&break_signal, nullptr, &limit) == SIGIO;
            // A holder that takes its time: the lease is given back once the
            // run that asked for it is seen waiting.
            const bool waited_for = asked && seen_within([&] { return run_seen_waiting(folder); }, 20);
            fcntl(fd, F_SETLEASE, F_UNLCK);
            _exit(!asked ? 1 : !waited_for ? 3 : 0);
        }
        const timespec pause{0, 1000000};
        for (int round = 0; round < 30000; ++round) {  // at most about 30 seconds
            if (!held) held = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
            if (sigtimedwait(&break_signal, nullptr, &pause) == SIGIO) {
                fcntl(fd, F_SETLEASE, F_UNLCK);
                held = false;
            }
        }
        _exit(0);
    }
    close(ready[1]);
    char leased = 0;
    const bool held = holder > 0 && ::read(ready[0], &leased, 1) == 1 && leased == 'y';
    close(ready[0]);
    if (!held && holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    return held ? holder : -1;
}

}  // namespace velmaro_e2e
