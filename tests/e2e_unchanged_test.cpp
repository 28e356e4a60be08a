// A result that already holds exactly the text a run makes is left as it is,
// only its times set to now, so that build tools see it made after the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

// 45 bytes: two blocks of sixteen and a tail, so that a difference in the
// first block, the second and the tail is each compared.
const std::string PAGE = "<p>one</p>\r\n<p>two</p>\r\n<p>three</p>";
const std::string RESULT = "'<p>one</p>' . \"\\n\".\r\n'<p>two</p>' . \"\\n\".\r\n'<p>three</p>';";

timespec modified(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

bool not_older(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The page an hour old, `file` (through links) a day old.
void age(const Temp_dir& dir, const std::string& file) {
    const time_t now = time(nullptr);
    const timespec page_times[2] = {{now - 3600, 0}, {now - 3600, 0}};
    const timespec result_times[2] = {{now - 86400, 0}, {now - 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("p.htm").c_str(), page_times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(file).c_str(), result_times, 0), 0);
}

// What a run did to the result, from strace: anything but setting its times.
std::vector<std::string> writes_to_result(const Temp_dir& dir, const Run_options& options = {},
                                          const std::string& program = env("VELMARO_PROGRAM")) {
    std::vector<std::string> seen;
    for (const std::string& call :
         traced_calls(dir, "p.htm",
                      "write,pwrite64,ftruncate,fdatasync,fsync,rename,renameat,renameat2,utimensat,fchmod,fchown",
                      options, program))
        if (!call.ends_with("stdout = 2") && !call.starts_with("write stdout")) seen.push_back(call);
    return seen;
}

WRITES_A_RESULT(Velmaro, AResultThatHoldsTheNewTextIsLeftAsItIs);
TEST_F(Velmaro, AResultThatHoldsTheNewTextIsLeftAsItIs) {
    // However the result is set up, the same file keeps its bytes and gets
    // a time after the page's.
    struct Row {
        const char* name;
        std::string file;  // what holds the result's bytes
        void (*set_up)(const Temp_dir&);
    };
    const Row rows[] = {
        {"an ordinary file", "p.htm.php", [](const Temp_dir&) {}},
        {"a symbolic link", "real/p.htm.php",
         [](const Temp_dir& dir) { ASSERT_EQ(symlink("real/p.htm.php", dir.file("p.htm.php").c_str()), 0); }},
        {"a file with two names", "second",
         [](const Temp_dir& dir) { ASSERT_EQ(link(dir.file("second").c_str(), dir.file("p.htm.php").c_str()), 0); }},
    };
    for (const Row& row : rows) {
        Temp_dir run_dir;
        std::filesystem::create_directory(run_dir.file("real"));
        run_dir.write("p.htm", PAGE);
        run_dir.write(row.file, RESULT);
        row.set_up(run_dir);
        age(run_dir, row.file);
        const ino_t before = inode_of(run_dir.file(row.file));
        const Run_result run = velmaro(run_dir, {"p.htm"});
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.out, done("p.htm")) << row.name;
        EXPECT_EQ(run_dir.read(row.file), RESULT) << row.name;
        EXPECT_EQ(inode_of(run_dir.file("p.htm.php")), before) << row.name << ": the same file";
        EXPECT_TRUE(not_older(modified(run_dir.file(row.file)), modified(run_dir.file("p.htm"))))
            << row.name << ": made after the page";
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;
        if (row.file != "p.htm.php") {
            EXPECT_EQ(run_dir.read("p.htm.php"), RESULT) << row.name << ": the name still leads to it";
        }
        if (under_launcher()) continue;  // strace would count the emulator's calls too
        // Again under strace: its times set, nothing written, cut, flushed
        // or renamed, and no new file.
        age(run_dir, row.file);
        const std::vector<std::string> calls = writes_to_result(run_dir);
        EXPECT_EQ(calls, std::vector<std::string>{"utimensat p.htm.php = 0"}) << row.name;
    }
}

WRITES_A_RESULT(Velmaro, AResultThatDiffersInOneByteIsWrittenAgain);
TEST_F(Velmaro, AResultThatDiffersInOneByteIsWrittenAgain) {
    struct Row {
        const char* name;
        std::string old;
        bool two_names = false;  // written in place, where the old content is compared under the lock
    };
    auto other_at = [](size_t at) {
        std::string old = RESULT;
        old[at] = old[at] == 'x' ? 'y' : 'x';
        return old;
    };
    const Row rows[] = {
        {"one byte more", RESULT + ";"},
        {"one byte less", RESULT.substr(0, RESULT.size() - 1)},
        {"the first byte other", other_at(0)},
        {"a byte of the second block other", other_at(20)},
        {"the last byte other", other_at(RESULT.size() - 1)},
        // The new text and a tail of zeros, as a power loss can leave: the
        // zeros match what lies past the text in the tool's buffer.
        {"a zero byte more, two names", RESULT + std::string(1, '\0'), true},
    };
    for (const Row& row : rows) {
        Temp_dir run_dir;
        run_dir.write("p.htm", PAGE);
        run_dir.write("p.htm.php", row.old);
        if (row.two_names) {
            ASSERT_EQ(link(run_dir.file("p.htm.php").c_str(), run_dir.file("second").c_str()), 0) << row.name;
        }
        const Run_result run = velmaro(run_dir, {"p.htm"});
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run_dir.read("p.htm.php"), RESULT) << row.name;
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;
    }
}

WRITES_A_RESULT(Velmaro, AReadOnlyResultThatHoldsTheNewTextIsStillRefused);
TEST_F(Velmaro, AReadOnlyResultThatHoldsTheNewTextIsStillRefused) {
    // The checks come first: a result its user keeps is not touched, even
    // when it would not change.
    dir.write("p.htm", PAGE);
    dir.write("p.htm.php", RESULT);
    ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), 0444), 0);
    age(dir, "p.htm.php");
    const timespec before = modified(dir.file("p.htm.php"));
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    const timespec after = modified(dir.file("p.htm.php"));
    EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec) << "its times stay too";
}

TEST_F(Velmaro, AnUnchangedResultOfAnotherOwnerGetsItsTimeSet) {
    REQUIRE_LINUX("Unix owners and rights");
    // Setting the times to now needs only the right to write, not ownership:
    // a group-writable result stays root's, the same file.
    REQUIRE_ROOT("runs the tool as nobody on root's result");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", PAGE);
    dir.write("p.htm.php", RESULT);
    ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), 0664), 0);
    age(dir, "p.htm.php");
    const ino_t before = inode_of(dir.file("p.htm.php"));
    Run_options options;
    options.as_nobody = true;
    const Run_result run = velmaro(dir, {"p.htm"}, options, program);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), RESULT);
    EXPECT_EQ(inode_of(dir.file("p.htm.php")), before);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(not_older(info.st_mtim, modified(dir.file("p.htm"))));
    if (under_launcher()) return;  // strace would count the emulator's calls too
    age(dir, "p.htm.php");
    EXPECT_EQ(writes_to_result(dir, options, program), std::vector<std::string>{"utimensat p.htm.php = 0"})
        << "nothing written";
}

TEST_F(Velmaro, AnUnchangedResultThatCannotBeReadOrTouchedIsWrittenAsAnyOther) {
    REQUIRE_LINUX("Unix owners and rights");
    // Where the tool cannot tell the result holds the text, or cannot set
    // its times, it replaces it as it would any other.
    REQUIRE_ROOT("runs the tool as nobody on a result nobody may not read");
    const std::string program = program_for_nobody(dir);
    struct Row {
        const char* name;
        mode_t mode;
        std::string fault;  // strace's inject=, or none
    };
    const Row rows[] = {
        {"a result its user may not read", 0222, ""},
        {"times the system will not set", 0644, "utimensat:error=EPERM"},
    };
    for (const Row& row : rows) {
        if (!row.fault.empty() && under_launcher()) continue;  // strace would count the emulator's calls too
        dir.write("p.htm", PAGE);
        dir.write("p.htm.php", RESULT);
        ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), row.mode), 0);
        const ino_t before = inode_of(dir.file("p.htm.php"));
        Run_options options;
        options.as_nobody = true;
        const Run_result run =
            row.fault.empty() ? velmaro(dir, {"p.htm"}, options, program)
                              : velmaro_test::run_program({"strace", "-qq", "-o", "/dev/null", "-e",
                                                           "inject=" + row.fault, program, "p.htm"},
                                                          dir.path(), options);
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.out, done("p.htm")) << row.name;
        EXPECT_NE(inode_of(dir.file("p.htm.php")), before) << row.name << ": replaced";
        struct stat info {};
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode) << row.name;
        ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), 0644), 0);
        EXPECT_EQ(dir.read("p.htm.php"), RESULT) << row.name;
    }
}

TEST_F(Velmaro, WithoutTheLockAtOnceNothingIsComparedOrWaitedFor) {
    REQUIRE_LINUX("flock, refused by strace or held by the test");
    // The compare needs the lock that runs writing in place take, asked for
    // once. A file system without locks: never compared, so that a text
    // another run is about to take back is never taken for the result; the
    // result is written as any other. A lock another program holds: not
    // waited for, as a replacement needs none.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        bool two_names;      // written in place, else replaced
        bool no_locks;       // flock refused with ENOLCK, else held by the test
        const char* written; // the call that puts the text at the name
    };
    const Row rows[] = {
        {"no locks, one name: replaced", false, true, "renameat"},
        {"no locks, two names: written in place", true, true, "pwrite64"},
        {"the lock held elsewhere, one name: replaced at once", false, false, "renameat"},
    };
    for (const Row& row : rows) {
        Temp_dir run_dir, traces;
        run_dir.write("p.htm", PAGE);
        // The new text, or for the held lock another of the same length.
        std::string old = RESULT;
        if (!row.no_locks) old.back() = '.';
        run_dir.write("p.htm.php", old);
        if (row.two_names) {
            ASSERT_EQ(link(run_dir.file("p.htm.php").c_str(), run_dir.file("second").c_str()), 0);
        }
        const int holder = open(run_dir.file("p.htm.php").c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        if (!row.no_locks) {
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        const std::string trace = traces.file("trace");
        std::vector<std::string> command = {"strace", "-qq", "-o", trace, "-e",
                                            "trace=flock,pwrite64,renameat,utimensat,nanosleep,clock_nanosleep"};
        if (row.no_locks) command.insert(command.end(), {"-e", "inject=flock:error=ENOLCK"});
        command.insert(command.end(), {env("VELMARO_PROGRAM"), "p.htm"});
        const Run_result run = velmaro_test::run_program(command, run_dir.path());
        close(holder);
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.out;
        EXPECT_EQ(run_dir.read("p.htm.php"), RESULT) << row.name;
        const std::string calls = traces.read("trace");
        EXPECT_NE(calls.find(std::string(row.written) + "("), std::string::npos) << row.name << "\n" << calls;
        EXPECT_EQ(calls.find("utimensat("), std::string::npos) << row.name << ": compared without the lock";
        EXPECT_EQ(calls.find("nanosleep("), std::string::npos) << row.name << ": waited\n" << calls;
    }
}

}  // namespace
