// A power loss right after a run or in the middle of one: what is on the disk
// afterwards is the old result or the new one, whole, never an empty or cut
// file. The power loss is the file system stopped with its log written and
// its page cache thrown away (xfs_io's shutdown -f), as file-system test
// suites do it, on a real XFS or ext4 on a loop device; under Wine, the
// program's own flush is held back and looked at instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

// How long a run under Wine is held in its flush: the files are looked at
// meanwhile, and the trace shows they were.
constexpr int PAUSE_MICROSECONDS = 1500000;

// A page whose result fills more than one block, and another page whose
// result, of another length, stands there before the run: so an empty, cut
// or mixed result shows.
const std::string PAGE = "a\r\n" + std::string(6000, 'b');
const std::string OLDER_PAGE = "c\r\n" + std::string(9000, 'c');

// What the tool writes for `page` in an ordinary folder, where nothing
// happens to it.
std::string result_of(const std::string& page) {
    Temp_dir plain;
    plain.write("p.htm", page);
    const Run_result run = velmaro(plain, {"p.htm"});
    EXPECT_EQ(run.status, 0) << run.out;
    return plain.exists("p.htm.php") ? plain.read("p.htm.php") : "";
}

std::string text_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string described(const std::optional<std::string>& file) {
    return file ? std::to_string(file->size()) + " bytes" : "missing";
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Waits up to a minute for `ready`.
template <typename Condition>
bool wait_for(Condition ready) {
    for (int look = 0; look < 12000; ++look) {
        if (ready()) return true;
        usleep(5000);
    }
    return false;
}

// Whether the process `pid` stands stopped (by a signal, or by its tracer).
bool stopped(pid_t pid) {
    if (pid <= 0) return false;
    const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
    const size_t state = stat.rfind(") ");
    return state != std::string::npos && state + 2 < stat.size() && (stat[state + 2] == 'T' || stat[state + 2] == 't');
}

// The page and the old result, if any, in `folder` of `into`; a linked
// result is a link to t/target.php.
void set_up_result(const Temp_dir& into, const std::string& folder, const std::string* old_result, bool linked) {
    const std::string at = folder.empty() ? "" : folder + "/";
    into.write(at + "p.htm", PAGE);
    if (linked) {
        mkdir(into.file(at + "t").c_str(), 0755);
        EXPECT_EQ(symlink("t/target.php", into.file(at + "p.htm.php").c_str()), 0);
    }
    if (old_result) into.write(at + (linked ? "t/target.php" : "p.htm.php"), *old_result);
}

struct File_system {
    const char* type;
    off_t image_size;  // mkfs.xfs takes no less than 300 MB
    std::vector<std::string> make;  // the command, the image's name to follow
};

void PrintTo(const File_system& file_system, std::ostream* os) { *os << file_system.type; }

bool kernel_has(const std::string& type) {
    std::ifstream list("/proc/filesystems");
    for (std::string line; std::getline(list, line);)
        if (line.substr(line.find('\t') + 1) == type) return true;
    return false;
}

const char* const LINUX_DISK = "an XFS or ext4 file system on a loop device, its power cut with xfs_io";

// A fresh file system of the case's kind, on a loop device over a sparse
// image in the test's folder, mounted at disk/ there. Whatever happens, it is
// unmounted and the loop device let go.
class VelmaroPowerLoss : public Velmaro, public testing::WithParamInterface<File_system> {
protected:
    void SetUp() override {
        Velmaro::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Before the disk is made: the cases say so too.
        REQUIRE_LINUX(LINUX_DISK);
        REQUIRE_ROOT("makes and mounts a file system on a loop device");
        // Mounted in a mount namespace of this process's own: a process
        // that makes a namespace meanwhile (another case, unmounting /proc
        // in one) would otherwise take a copy of the mount, keeping the
        // file system stopped by the power loss alive, and mounting the
        // device again would bring back that stopped one.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        const File_system& file_system = GetParam();
        const std::string image = dir.file(std::string(file_system.type) + ".img");
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(ftruncate(fd, file_system.image_size), 0) << strerror(errno);
        close(fd);
        std::vector<std::string> make = file_system.make;
        make.push_back(image);
        const Run_result made = velmaro_test::run_program(make, dir.path());
        ASSERT_EQ(made.status, 0) << make[0] << ": " << made.out << made.err;

        const Run_result attached = velmaro_test::run_program({"losetup", "--find", "--show", image}, dir.path());
        if (attached.status != 0) GTEST_SKIP() << "no loop device to be had: " << attached.err;
        device_ = attached.out.substr(0, attached.out.find('\n'));
        ASSERT_EQ(mkdir(mount_point_.c_str(), 0755), 0);
        if (::mount(device_.c_str(), mount_point_.c_str(), file_system.type, 0, nullptr) != 0) {
            const int error = errno;
            if (error == ENODEV || !kernel_has(file_system.type))
                GTEST_SKIP() << "the kernel has no " << file_system.type << " (/proc/filesystems)";
            FAIL() << "mount " << device_ << ": " << strerror(error);
        }
        mounted_ = true;
    }

    ~VelmaroPowerLoss() override {
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
        if (!device_.empty()) velmaro_test::run_program({"losetup", "-d", device_}, "/");
    }

    // A folder of its own on the disk for each row, what it holds on the disk
    // for sure before the run. A linked result is a link to t/target.php.
    std::string set_up_folder(const std::string& folder, const std::string* old_result, bool linked = false) {
        mkdir(dir.file(folder).c_str(), 0755);
        set_up_result(dir, folder, old_result, linked);
        const int fd = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(syncfs(fd), 0) << strerror(errno);
        close(fd);
        return folder + "/p.htm";
    }

    // The power goes: the log written, the page cache lost.
    void power_loss() {
        const Run_result shutdown =
            velmaro_test::run_program({"xfs_io", "-x", "-c", "shutdown -f", mount_point_}, dir.path());
        EXPECT_EQ(shutdown.status, 0) << shutdown.err;
        EXPECT_EQ(shutdown.out + shutdown.err, "");
        const int probe = open(dir.file("disk/probe").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_LT(probe, 0) << "the file system still takes files after its shutdown";
        if (probe >= 0) close(probe);
    }

    // Back on: mounted again, as after a restart.
    void mount_again() {
        ASSERT_EQ(umount2(mount_point_.c_str(), 0), 0) << strerror(errno);
        mounted_ = false;
        ASSERT_EQ(::mount(device_.c_str(), mount_point_.c_str(), GetParam().type, 0, nullptr), 0) << strerror(errno);
        mounted_ = true;
    }

    // The result is the old one or the new one, whole (a missing one may
    // stay missing); the page is as it was. A new file may be left beside it:
    // the new result, whole, once its flush is through, else whole or empty.
    void expect_old_or_new(const std::string& row, const std::string& folder, const std::string& result,
                           const std::string* old_result, bool flushed, bool linked = false) {
        EXPECT_EQ(dir.read(folder + "/p.htm"), PAGE) << row << ": the page is only read";
        if (!dir.exists(folder + "/p.htm.php")) {
            EXPECT_EQ(old_result, nullptr) << row << ": the old result is gone";
        } else {
            const std::string left = dir.read(folder + "/p.htm.php");
            EXPECT_TRUE(left == result || (old_result && left == *old_result))
                << row << ": " << left.size() << " bytes left where the old result held "
                << (old_result ? std::to_string(old_result->size()) : "none") << " and the new one " << result.size();
        }
        if (linked) {
            EXPECT_EQ(link_target(dir.file(folder + "/p.htm.php")), "t/target.php") << row << ": the link stays";
        }
        const std::string beside = linked ? folder + "/t" : folder;
        for (const std::string& name : new_files_left(dir, beside)) {
            const std::string left = dir.read(beside + "/" + name);
            EXPECT_TRUE(left == result || (!flushed && left.empty()))
                << row << ": " << name << " holds " << left.size() << " bytes of " << result.size();
        }
    }

    const std::string mount_point_ = dir.file("disk");
    std::string device_;
    bool mounted_ = false;
};

TEST_P(VelmaroPowerLoss, APowerLossAfterARunLeavesAWholeResult) {
    REQUIRE_LINUX(LINUX_DISK);
    struct Row {
        const char* name;
        bool replacing;  // else no result stands there before the run
        bool linked = false;  // the result a link to its target
    };
    const std::string result = result_of(PAGE);
    const std::string old_result = result_of(OLDER_PAGE);
    ASSERT_FALSE(result.empty());
    int folder_number = 0;
    for (const Row& row : {Row{"a result replaced", true}, Row{"a new result", false},
                           Row{"a linked result replaced", true, true}, Row{"a link's missing target", false, true}}) {
        const std::string folder = "disk/" + std::to_string(++folder_number);
        const std::string argument = set_up_folder(folder, row.replacing ? &old_result : nullptr, row.linked);
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.out, done(argument)) << row.name;
        power_loss();
        mount_again();
        if (HasFatalFailure()) return;
        expect_old_or_new(row.name, folder, result, row.replacing ? &old_result : nullptr, true, row.linked);
    }
}

TEST_P(VelmaroPowerLoss, APowerLossDuringARunLeavesTheOldResultOrTheNewWhole) {
    REQUIRE_LINUX(LINUX_DISK);
    // strace stops the run right after one of its calls on the new file;
    // the power goes while it stands there.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        bool replacing;  // else no result stands there before the run
        std::string calls;  // the kind of call the run is held after
        bool renamed;  // by then
        bool flushed;  // by then
        bool linked = false;  // the result a link to its target
    };
    const std::string WRITE = "write", FLUSH = "fsync,fdatasync", RENAME = "rename,renameat,renameat2";
    const Row rows[] = {
        {"replacing, after the write", true, WRITE, false, false},
        {"replacing, after the flush", true, FLUSH, false, true},
        {"replacing, after the rename", true, RENAME, true, true},
        {"new result, after the write", false, WRITE, false, false},
        {"new result, after the flush", false, FLUSH, false, true},
        {"new result, after the rename", false, RENAME, true, true},
        {"linked, after the write", true, WRITE, false, false, true},
        {"linked, after the flush", true, FLUSH, false, true, true},
        {"linked, after the rename", true, RENAME, true, true, true},
    };
    const std::string old_result = result_of(OLDER_PAGE);
    const std::string result = result_of(PAGE);
    ASSERT_FALSE(result.empty());
    int folder_number = 0;
    for (const Row& row : rows) {
        const std::string* old = row.replacing ? &old_result : nullptr;
        Temp_dir rehearsal;
        set_up_result(rehearsal, "", old, row.linked);
        const std::string call = nth_call(rehearsal, "p.htm", row.calls, ".velmaro.");
        if (call.find(":when=") == std::string::npos) continue;  // the run makes none: failed already

        const std::string folder = "disk/" + std::to_string(++folder_number);
        const std::string argument = set_up_folder(folder, old, row.linked);
        const std::string trace = dir.file("trace" + std::to_string(folder_number));
        std::atomic<bool> ended{false};
        std::thread tool([&] {
            const std::string kind = call.substr(0, call.find(':'));
            velmaro_test::run_program({"strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=" + kind, "-e",
                                       "inject=" + call + ":signal=SIGSTOP", env("VELMARO_PROGRAM"), argument},
                                      dir.path());
            ended = true;
        });
        // The run stops as the call returns; strace says so: "1234 --- stopped by SIGSTOP ---",
        // and the kernel shows the process stopped.
        const bool held =
            wait_for([&] { return ended || text_of(trace).find("stopped by SIGSTOP") != std::string::npos; }) &&
            wait_for([&] { return ended || stopped(std::atoi(text_of(trace).c_str())); }) && !ended;
        EXPECT_TRUE(held) << row.name << ": the run was never held: " << text_of(trace);
        if (held) {
            const std::string name = folder + "/p.htm.php";
            EXPECT_EQ(dir.exists(name) && dir.read(name) == result, row.renamed)
                << row.name << ": whether the result's name shows the new result in the pause";
            power_loss();
            EXPECT_FALSE(ended) << row.name << ": the run ended before the power went";
        }
        // What the run does after the power loss reaches no disk: it ends.
        if (const pid_t run = std::atoi(text_of(trace).c_str()); run > 0) kill(run, SIGKILL);
        tool.join();
        mount_again();
        if (HasFatalFailure()) return;
        expect_old_or_new(row.name, folder, result, old, row.flushed, row.linked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OnDisk, VelmaroPowerLoss,
    testing::Values(File_system{"xfs", 300 << 20, {"mkfs.xfs", "-q", "-f"}},
                    File_system{"ext4", 64 << 20, {"mkfs.ext4", "-q", "-F"}}),
    [](const testing::TestParamInfo<File_system>& info) { return std::string(info.param.type); });


// --- Under Wine ---

// The Wine server of this prefix, which makes the renames a Windows program
// asks for; it works in a folder named after the prefix's device and inode.
pid_t wine_server() {
    const std::string prefix = env("WINEPREFIX").empty() ? env("HOME") + "/.wine" : env("WINEPREFIX");
    struct stat info;
    if (stat(prefix.c_str(), &info) != 0) return -1;
    char folder[64];
    snprintf(folder, sizeof folder, "/server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
             static_cast<unsigned long long>(info.st_ino));
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string program = std::filesystem::read_symlink(process.path() / "exe", error).filename();
        const std::string place = std::filesystem::read_symlink(process.path() / "cwd", error);
        if (program.starts_with("wineserver") && place.ends_with(folder)) return std::stoi(pid);
    }
    return -1;
}

// strace attached to the Wine server for the case, its renames with their
// times written to `output`.
class Server_trace {
public:
    Server_trace(pid_t server, const std::string& output) : server_(server) {
        const std::string pid = std::to_string(server);
        tracer_ = fork();
        if (tracer_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never left on the server if the test dies
            const int null_fd = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(null_fd, fd);
            execlp("strace", "strace", "-qq", "-ttt", "-e", "trace=rename,renameat,renameat2", "-o", output.c_str(),
                   "-p", pid.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Server_trace() { stop(); }
    Server_trace(const Server_trace&) = delete;
    Server_trace& operator=(const Server_trace&) = delete;

    bool attached() const {
        return tracer_ > 0 && wait_for([this] {
                   std::ifstream status("/proc/" + std::to_string(server_) + "/status");
                   for (std::string line; std::getline(status, line);)
                       if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) == tracer_;
                   return false;
               });
    }
    // Detaches, the trace written out.
    void stop() {
        if (tracer_ <= 0) return;
        kill(tracer_, SIGINT);
        waitpid(tracer_, nullptr, 0);
        tracer_ = -1;
    }

private:
    pid_t server_;
    pid_t tracer_ = -1;
};

WRITES_A_RESULT(Velmaro, TheNewFileIsWholeAndFlushedBeforeItTakesTheResultsPlace);
TEST_F(Velmaro, TheNewFileIsWholeAndFlushedBeforeItTakesTheResultsPlace) {
    REQUIRE_WINE("the Wine server renames the new file into place");
    // Windows' FlushFileBuffers is an fsync under Wine, in the program's own
    // process; the rename is the Wine server's. The flush is held back: in
    // the pause the new file holds the whole new result and the result is
    // still the old one (or missing), and the server renames nothing in the
    // folder until the flush has returned.
    REQUIRE_ROOT("traces the Wine server, which is no child of the test");
    const pid_t server = wine_server();
    ASSERT_GT(server, 0) << "no Wine server runs for this prefix (ctest's wine.boot starts one)";
    struct Row {
        const char* name;
        bool replacing;
    };
    const std::string result = result_of(PAGE);
    const std::string old_result = result_of(OLDER_PAGE);
    for (const Row& row : {Row{"a result replaced", true}, Row{"a new result", false}}) {
        Temp_dir run_dir;
        run_dir.write("p.htm", PAGE);
        if (row.replacing) run_dir.write("p.htm.php", old_result);
        const std::optional<std::string> before = row.replacing ? std::optional(old_result) : std::nullopt;
        Server_trace server_trace(server, dir.file("server_trace"));
        ASSERT_TRUE(server_trace.attached()) << "strace could not attach to the Wine server " << server;

        Run_result run;
        std::thread tool([&] {
            run = velmaro_test::run_program(
                {"strace", "-f", "-qq", "-ttt", "-T", "-y", "-o", dir.file("trace"), "-e", "trace=fsync,fdatasync",
                 "-e", "inject=fsync,fdatasync:delay_enter=" + std::to_string(PAUSE_MICROSECONDS),
                 env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "p.htm"},
                run_dir.path());
        });
        auto content = [&](const std::string& name) -> std::optional<std::string> {
            if (!run_dir.exists(name)) return std::nullopt;
            return text_of(run_dir.file(name));
        };
        auto new_file = [&]() -> std::optional<std::string> {
            const std::vector<std::string> left = new_files_left(run_dir);
            return left.empty() ? std::nullopt : content(left[0]);
        };
        // strace writes the flush's call out as the run enters it, before its pause.
        const bool flushing = trace_shows(dir.file("trace"), run_dir.path() + "/.velmaro.");
        const double seen_from = seconds_now();
        const std::optional<std::string> new_file_then = new_file();
        const std::optional<std::string> result_then = content("p.htm.php");
        const double seen_until = seconds_now();
        tool.join();
        server_trace.stop();
        EXPECT_TRUE(flushing) << row.name << ": the run never flushed its new file";
        EXPECT_TRUE(new_file_then == result) << row.name << ": during the flush the new file was "
                                             << described(new_file_then) << ", the new result " << result.size();
        EXPECT_TRUE(result_then == before) << row.name << ": during the flush the result was "
                                           << described(result_then) << ", before the run " << described(before);
        EXPECT_EQ(run.status, 0) << row.name << ": " << run.err;
        EXPECT_EQ(run.out, done("p.htm")) << row.name;
        EXPECT_TRUE(run_dir.read("p.htm.php") == result) << row.name << ": the new result afterwards";
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;

        // "1234 1700000000.123456 fsync(12</.../.velmaro.abc123>) = 0 (DELAYED) <1.501234>": when the
        // flush was asked for and how long it took, the pause included.
        double flush_from = 0, flush_until = 0;
        std::istringstream trace(dir.read("trace"));
        for (std::string line; std::getline(trace, line);) {
            if (line.find(run_dir.path() + "/.velmaro.") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string pid;
            fields >> pid >> flush_from;
            flush_until = flush_from + std::stod(line.substr(line.rfind('<') + 1));
        }
        if (flush_from == 0) {
            ADD_FAILURE() << row.name << ": the run flushed no new file";
            continue;
        }
        EXPECT_TRUE(flush_from <= seen_from && seen_until <= flush_until)
            << row.name << ": the new file was looked at outside the flush";

        // "1700000000.123456 rename(\"<folder>/.velmaro.abc123\", \"<prefix>/dosdevices/z:<folder>/p.htm.php\") = 0"
        std::string renames;
        bool renamed_into_place = false;
        std::istringstream server_lines(dir.read("server_trace"));
        for (std::string line; std::getline(server_lines, line);) {
            if (line.find(run_dir.path() + "/") == std::string::npos) continue;
            renames += line + "\n";
            EXPECT_GT(std::stod(line), flush_until) << row.name << ": renamed before the flush returned: " << line;
            renamed_into_place |= line.find("/.velmaro.") != std::string::npos &&
                                  line.find(run_dir.path() + "/p.htm.php\")") != std::string::npos;
        }
        EXPECT_TRUE(renamed_into_place) << row.name << ": the server's renames in the folder:\n" << renames;
    }
}

}  // namespace
