// What the end-to-end files share. They run the built tool in a temporary
// folder and compare every byte it prints and writes. VELMARO_PROGRAM names
// the tool; VELMARO_LAUNCHER, if set, is put before it: wine for the Windows
// build, or a qemu user-mode emulator (qemu-aarch64) for a Linux build of
// another machine.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace velmaro_e2e {

using velmaro_test::cp866;
using velmaro_test::Run_options;
using velmaro_test::Run_result;
using velmaro_test::Stdout_to;
using velmaro_test::Temp_dir;

std::string env(const char* name);
bool under_launcher();
// Under qemu the tool is a Linux process like a native build: it runs as any
// user, root's rights are its rights, a file-size limit binds it; only what
// strace sees is the emulator's calls as well as the tool's. Under Wine it is
// a Windows program: it runs in root's Wine prefix only, and a file without
// write bits is read-only to it whoever runs it.
bool under_wine();
// Under Wine, the test-only build that replaces a result with ReplaceFileW as
// Windows does (velmaro_windows_branch.exe), where velmaro.exe renames.
bool windows_branch();

// strace sees every call of the process it starts: under a launcher that is
// the emulator, whose own calls (loading itself, reading /proc) stand among
// the tool's and shift their count. Such cases run on the native builds.
#define REQUIRE_NATIVE_PROCESS()                                                   \
    do {                                                                           \
        if (velmaro_e2e::under_launcher()) GTEST_SKIP() << "traces the tool's system calls with strace"; \
    } while (false)

// Which system a case is for it says at its top: elsewhere it skips, saying
// why. The arm64 build under qemu is Linux; velmaro.exe and the replacing
// build under Wine are Windows. A case without either runs everywhere.
#define REQUIRE_LINUX(why)                                                                           \
    do {                                                                                             \
        if (velmaro_e2e::under_wine()) GTEST_SKIP() << "Linux's program only: " << why;              \
    } while (false)
#define REQUIRE_WINE(why)                                                                            \
    do {                                                                                             \
        if (!velmaro_e2e::under_wine()) GTEST_SKIP() << "Windows' program under Wine only: " << why; \
    } while (false)

// The replace run (windows_branch()) is for the cases that write a result:
// each is declared so just before itself, and every other case skips there.
//     WRITES_A_RESULT(Velmaro, ReplacesAnOldResult);
//     TEST_F(Velmaro, ReplacesAnOldResult) { ... }
// A declaration that names no case of the program fails every case.
#define WRITES_A_RESULT(fixture, name)                                                               \
    [[maybe_unused]] const bool velmaro_writes_a_result_##fixture##_##name =                         \
        velmaro_e2e::declare_writes_a_result(#fixture "." #name)
bool declare_writes_a_result(const std::string& fixture_and_name);
// Whether the running case is declared so ("Velmaro.Name"; a parameterised
// case by its fixture and name, without instance or parameter).
bool writes_a_result();
// The declarations that name no case of this program.
std::vector<std::string> result_writing_declarations_unmatched();

// Cases that mount a file system, run the tool as nobody or show what only
// root may do need root. CI runs as root: there a missing right is a failure.
#define REQUIRE_ROOT(why)                                                          \
    do {                                                                           \
        if (geteuid() != 0) {                                                      \
            if (!velmaro_e2e::env("CI").empty()) FAIL() << "CI must run the tests as root: " << why; \
            GTEST_SKIP() << "needs root: " << why;                                 \
        }                                                                          \
    } while (false)

// Cases that run the tool without /proc (a build chroot, a container) unmount
// it in a mount namespace of their own, which needs root.
#define REQUIRE_NO_PROC()                                                                               \
    do {                                                                                                \
        REQUIRE_ROOT("unmounts /proc in a mount namespace of its own");                                 \
        if (velmaro_e2e::under_launcher()) GTEST_SKIP() << "an emulator needs /proc to start the tool"; \
    } while (false)

// Runs the tool, or `program` in its place.
Run_result run_velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, const Run_options& options,
                       const std::string& program = env("VELMARO_PROGRAM"));
// The same, and checks standard error stays empty.
Run_result velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, Run_options options = {},
                   const std::string& program = env("VELMARO_PROGRAM"));
// The tool run in a mount namespace of its own whose /proc is unmounted.
Run_result velmaro_without_proc(const Temp_dir& dir, const std::string& argument, const Run_options& options = {});
// Runs the tool `runs` times on p.htm in `dir`, its page turning between
// two of different lengths, while another thread reads p.htm.php all along
// (a site including it): how many reads saw a whole result, and how many a
// part. The first run, before the reads, makes the result.
struct Reads {
    int whole = 0;
    int partial = 0;
};
Reads read_while_replaced(const Temp_dir& dir, int runs);
// The tool's own new files (".velmaro.XXXXXX") left in a folder.
std::vector<std::string> new_files_left(const Temp_dir& dir, const std::string& folder = "");
// Which file a name leads to, through links.
ino_t inode_of(const std::string& path);
// Where a symbolic link points; empty if the name is none (any more).
std::string link_target(const std::string& path);

// Rights do not bind root, so some runs are made as nobody: the test folder
// is opened to everyone, and a copy of the program in it is sure to be in
// nobody's reach.
std::string program_for_nobody(const Temp_dir& dir);

inline const std::string CRLF = "\r\n";
// The tool's texts, taken from the program's own src/messages.h (whose words
// the manual pages test holds to), as it prints them to a pipe or a file:
// code page 866 bytes. No test spells them out again.
enum class Text {
    no_argument,
    too_many_arguments,
    help_1,
    help_2,
    help_3,
    cannot_open_head,
    cannot_open_tail,
    page_empty,
    page_too_long,
    page_holds_no_data,
    buffer_too_small,
    cannot_create_head,
    cannot_create_tail,
    done_head,
    done_tail,
};
std::string text(Text which);
// The same as a UTF-8 terminal (or Wine's console, in UTF-8) shows it.
std::string utf8(Text which);
// What the error stop prints: an empty line, then the message.
std::string refusal(Text which);
std::string cut255(const std::string& text);
// The messages that name the argument, as printed: the argument's bytes as
// given, the whole cut at 255 bytes.
std::string cannot_open(const std::string& argument);
std::string cannot_create(const std::string& argument);
std::string done(const std::string& argument);
// The same as a UTF-8 terminal shows them, `shown` being the argument as it
// shows there (its controls turned into '?'); nothing cut.
std::string cannot_open_shown(const std::string& shown);
std::string cannot_create_shown(const std::string& shown);
std::string done_shown(const std::string& shown);
// The help, as printed.
std::string help();
inline const std::string HELP = help();

// "Runtime error N at $XXXXXXXX", the same address again, up to nine routine
// lines, and an empty line.
void expect_runtime_stop(const std::string& out, int number);
// The routine lines of a runtime stop's report, innermost first.
std::vector<std::string> routine_lines(const std::string& out);

// The reads, writes and renames of a run, as strace sees them: "read p.htm
// = 10003", "write new = 10016" (the tool's new file beside the result),
// "rename new p.htm.php = 0", "write stdout = 2"; and any fcntl.
// `calls_traced` widens or narrows what is traced (strace's trace= list).
std::vector<std::string> traced_calls(const Temp_dir& dir, const std::string& argument,
                                      const std::string& calls_traced = "read,write,rename,renameat,renameat2,fcntl",
                                      const Run_options& options = {}, const std::string& program = env("VELMARO_PROGRAM"));
// A run under strace that makes the system refuse calls of the tool's.
Run_result velmaro_with_fault(const Temp_dir& dir, const std::string& argument, const std::string& fault,
                              const Run_options& options = {});
// The same with several faults, each as strace's inject= takes it.
Run_result velmaro_with_faults(const Temp_dir& dir, const std::string& argument, const std::vector<std::string>& faults,
                               const Run_options& options = {});
// Which call of its kind touches a file whose name holds `marker` first (or
// the `occurrence`th time), in a run in `dir`: "close:when=3". The loader and
// the sanitizers make calls of their own, so they are counted in a run like
// the one to come, with `fault` (if any) injected as it will be there.
std::string nth_call(const Temp_dir& dir, const std::string& argument, const std::string& calls,
                     const std::string& marker, int occurrence = 1, const std::string& fault = "");

// A process that holds a read lease on `path` as a file server does, and
// gives it back when the kernel asks: once, when the run that asked is seen
// waiting for it (asleep with the result's folder open), or, where `retakes`,
// taking it again at once every time. Its pid once the lease is held, else
// -1. Given back once, it ends with 0; 1 if never asked, 3 if the run was
// never seen waiting.
pid_t lease_holder(const std::string& path, bool retakes);

// Waits until the strace output file `trace` shows `text` (`times` times):
// strace writes out a call's name and the arguments it is given as the run
// enters it, before a delay injected there, what it returns only once it is
// done. False if it never does within a minute, a bound a busy machine never
// comes near.
bool trace_shows(const std::string& trace, const std::string& text, int times = 1);

// A pause of a run's wait under Wine as strace shows it: Sleep is a select
// on no files, in the program's own process. Nothing else the program does
// makes one.
inline const std::string WINE_PAUSE = "pselect6(0, NULL, NULL, NULL, {";

// The pauses of a run's wait in a trace of them (strace -o): under Wine the
// selects on no files (WINE_PAUSE) that timed out, natively the sleeps
// (nanosleep, clock_nanosleep) that ran their time out. A pause a signal cut
// short is taken up again for the time left, and counts once.
int pauses_in(const std::string& trace);
// A run of the tool on `argument` whose pauses are counted from its trace
// (written into `traces`, beside the run's folder); -1 under qemu, whose own
// calls strace would see as well.
struct Paused_run {
    Run_result run;
    int pauses = -1;
};
Paused_run velmaro_counting_pauses(const Temp_dir& dir, const std::string& argument, const Temp_dir& traces);

// Standard output as given, and only the locale variables named set.
Run_options with_locale(Stdout_to to, const std::vector<std::string>& locale);
// Wine decodes the command line and encodes console text in the Unix
// locale's character set: UTF-8 here.
Run_options wine_utf8(Stdout_to to);
// What a person reads on the terminal: Wine's console draws with escape
// sequences (cursor shown and hidden, line erased) and CRs of its own, so
// those go and each line ends in LF.
std::string as_read(const std::string& terminal);

// Every end-to-end case's fixture, whichever system it is for. A fixture
// that sets up more calls this SetUp first, and stops if it skipped.
class Velmaro : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("VELMARO_PROGRAM").empty()) << "VELMARO_PROGRAM is not set";
        for (const std::string& name : result_writing_declarations_unmatched())
            ADD_FAILURE() << "WRITES_A_RESULT declares " << name << ", no case of this program";
        if (windows_branch() && !writes_a_result())
            GTEST_SKIP() << "not declared WRITES_A_RESULT, the cases the replacing build runs";
    }
    Temp_dir dir;
};


// A tmpfs of a few pages, mounted for one case to be filled up.
class Small_disk {
public:
    explicit Small_disk(const std::string& path) : path_(path) {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    }
    ~Small_disk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    Small_disk(const Small_disk&) = delete;
    Small_disk& operator=(const Small_disk&) = delete;

    bool mounted() const { return mounted_; }

    // Fills the disk, then frees one page of it again.
    void fill_leaving_one_page() const {
        const std::string filler = path_ + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(ftruncate(fd, size - 4096), 0);
        close(fd);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace velmaro_e2e
