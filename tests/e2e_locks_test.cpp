// Runs and programs that share a result: locks taken in turn, leases waited
// for, and opens that keep saying "try again".
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, RunsThatWriteOneFileTakeTurns) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // Two pages whose results lead to one file. The long result's write is
    // held back; the short one's run cuts the file meanwhile and writes after
    // it: without turns, the short result over the long one's tail.
    REQUIRE_NATIVE_PROCESS();
    const std::string long_result = "'a' . \"\\n\".\r\n'" + std::string(6000, 'a') + "';";
    const std::string short_result = "'b' . \"\\n\".\r\n'" + std::string(100, 'b') + "';";
    for (const bool symbolic : {true, false}) {
        for (int pair = 0; pair < 4; ++pair) {
            Temp_dir run_dir;
            run_dir.write("long.htm", "a\r\n" + std::string(6000, 'a'));
            run_dir.write("short.htm", "b\r\n" + std::string(100, 'b'));
            run_dir.write("t.php", "old");
            for (const char* result : {"long.htm.php", "short.htm.php"}) {
                if (symbolic) {
                    ASSERT_EQ(symlink("t.php", run_dir.file(result).c_str()), 0);
                } else {
                    ASSERT_EQ(link(run_dir.file("t.php").c_str(), run_dir.file(result).c_str()), 0);
                }
            }
            auto traced = [&](const std::string& page, std::vector<std::string> delays) {
                std::vector<std::string> command = {"strace", "-qq", "-o", "/dev/null"};
                for (const std::string& delay : delays) command.insert(command.end(), {"-e", "inject=" + delay});
                command.insert(command.end(), {env("VELMARO_PROGRAM"), page});
                return velmaro_test::run_program(command, run_dir.path());
            };
            Run_result long_run, short_run;
            std::thread first([&] { long_run = traced("long.htm", {"write:delay_enter=300000:when=1"}); });
            std::thread second([&] {
                short_run = traced("short.htm", {"ftruncate:delay_enter=100000", "write:delay_enter=400000:when=1"});
            });
            first.join();
            second.join();
            EXPECT_EQ(long_run.status, 0) << long_run.out;
            EXPECT_EQ(short_run.status, 0) << short_run.out;
            const std::string seen = run_dir.read("t.php");
            EXPECT_TRUE(seen == long_result || seen == short_result)
                << (symbolic ? "symbolic" : "hard") << " links, pair " << pair << ": " << seen.size() << " bytes";
        }
    }
}

TEST_F(Velmaro, AResultLockedElsewhereIsLeftAlone) {
    REQUIRE_LINUX("another program's lock, a Linux record lock");
    // A program that keeps the lock on a result written in place: the run
    // gives up after a while, the result untouched; once the lock is let go,
    // the next run goes through. A link's target is replaced in one step,
    // which takes no lock: the run goes through at once, the link stays.
    dir.write("p.htm", "x");
    for (const bool symbolic : {true, false}) {
        const char* kind = symbolic ? "symbolic link" : "second name";
        std::filesystem::remove(dir.file("p.htm.php"));
        dir.write("t.php", "old");
        if (symbolic) {
            ASSERT_EQ(symlink("t.php", dir.file("p.htm.php").c_str()), 0);
        } else {
            ASSERT_EQ(link(dir.file("t.php").c_str(), dir.file("p.htm.php").c_str()), 0);
        }
        const int held = open(dir.file("t.php").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        Run_options options;
        options.timeout_seconds = 30;
        Run_result run = velmaro(dir, {"p.htm"}, options);
        if (symbolic) {
            EXPECT_EQ(run.status, 0) << kind;
            EXPECT_EQ(dir.read("t.php"), "'x';") << kind;
            EXPECT_EQ(link_target(dir.file("p.htm.php")), "t.php") << kind;
            close(held);
            continue;
        }
        EXPECT_EQ(run.status, EWOULDBLOCK) << kind;
        expect_runtime_stop(run.out, EWOULDBLOCK);
        EXPECT_EQ(dir.read("t.php"), "old") << kind;
        close(held);
        run = velmaro(dir, {"p.htm"}, options);
        EXPECT_EQ(run.status, 0) << kind;
        EXPECT_EQ(dir.read("t.php"), "'x';") << kind;
    }
}

TEST_F(Velmaro, AnotherRunsTextAboutToBeTakenBackIsNeverTakenForTheResult) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // One run writes a result in place and has written the new text when its
    // flush fails: it takes the text back. A second run with the same page,
    // meanwhile, must not find "its" text there and call the result done: it
    // compares only under the lock the first run holds, and so sees what the
    // first run left, and writes the result itself.
    REQUIRE_ROOT("runs the tool as nobody, in a folder nobody may write to or on a file nobody owns");
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        bool folder_locked;  // else the result belongs to root, whose owner nobody cannot give a new file
    };
    for (const Row& row : {Row{"a folder that takes no new file", true}, Row{"a result of another owner", false}}) {
        Temp_dir run_dir, traces;
        const std::string program = program_for_nobody(traces);
        run_dir.write("p.htm", "x");
        run_dir.write("p.htm.php", "old");
        if (row.folder_locked) {
            ASSERT_EQ(chmod(run_dir.path().c_str(), 0755), 0);
            ASSERT_EQ(chown(run_dir.file("p.htm.php").c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(chmod(run_dir.path().c_str(), 0777), 0);
            ASSERT_EQ(chmod(run_dir.file("p.htm.php").c_str(), 0666), 0);
        }
        Run_options as_nobody;
        as_nobody.as_nobody = true;
        as_nobody.timeout_seconds = 60;
        const std::string first_trace = traces.file("first"), second_trace = traces.file("second");
        Run_result first, second;
        // The first run's flush is held back a moment, then fails.
        std::thread failing([&] {
            first = velmaro_test::run_program({"strace", "-qq", "-o", first_trace, "-e", "trace=fdatasync", "-e",
                                               "inject=fdatasync:error=EIO:delay_enter=1000000:when=1", program,
                                               "p.htm"},
                                              run_dir.path(), as_nobody);
        });
        const bool flushing = trace_shows(first_trace, "fdatasync(");
        if (flushing) {
            second = velmaro_test::run_program({"strace", "-qq", "-o", second_trace, "-e", "trace=flock", program,
                                                "p.htm"},
                                               run_dir.path(), as_nobody);
        }
        failing.join();
        ASSERT_TRUE(flushing) << row.name << ": the first run never reached its flush";
        EXPECT_EQ(first.status, EIO) << row.name;
        EXPECT_TRUE(trace_shows(second_trace, "flock(")) << row.name << ": the second run took no lock";
        EXPECT_EQ(second.status, 0) << row.name << "\n" << second.out;
        EXPECT_EQ(second.out, done("p.htm")) << row.name;
        EXPECT_EQ(run_dir.read("p.htm.php"), "'x';") << row.name << ": a run that said done left another text";
    }
}

TEST_F(Velmaro, AResultUnderALeaseIsWaitedFor) {
    REQUIRE_LINUX("a file server's lease (F_SETLEASE)");
    // A file server's read lease: the run asks it to be broken, waits, and
    // writes once the holder has let go. A holder that grants it again as
    // soon as it has given it back must not keep the run asking forever.
    dir.write("p.htm", "x");
    for (const bool retakes : {false, true}) {
        const char* name = retakes ? "taken back at once" : "given back after a while";
        dir.write("p.htm.php", "old");
        const pid_t holder = lease_holder(dir.file("p.htm.php"), retakes);
        ASSERT_GT(holder, 0) << name << ": no lease";
        Run_options options;
        options.timeout_seconds = 20;
        const Run_result run = velmaro(dir, {"p.htm"}, options);
        if (retakes) kill(holder, SIGKILL);
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, done("p.htm")) << name;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << name;
        if (!retakes) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the lease was not asked back (1) or the run never seen waiting for it (3): " << status;
        }
    }
    if (under_launcher()) return;  // strace would see the emulator's opens too
    // The file once known to be ordinary is opened again through /proc, which
    // is a link by nature: never refused as one, then asked again as a link.
    dir.write("p.htm.php", "old");
    const pid_t holder = lease_holder(dir.file("p.htm.php"), false);
    ASSERT_GT(holder, 0) << "no lease";
    Temp_dir traces;
    const Run_result run = velmaro_test::run_program(
        {"strace", "-qq", "-o", traces.file("trace"), "-e", "trace=open,openat", env("VELMARO_PROGRAM"), "p.htm"},
        dir.path());
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder: " << status;
    const std::string opens = traces.read("trace");
    EXPECT_NE(opens.find("/proc/self/fd/"), std::string::npos) << opens;
    EXPECT_EQ(opens.find("ELOOP"), std::string::npos) << opens;
}

TEST_F(Velmaro, AResultThatIsAlwaysBusyIsRefusedNotWaitedForWithoutEnd) {
    REQUIRE_LINUX("opens that say try again (EAGAIN), made by strace");
    // Every open of the result says "try again" (a device that stays busy, a
    // user-space file system that keeps answering so): no lease is there to
    // wait for, so the run gives up with the cannot-create message.
    REQUIRE_NATIVE_PROCESS();
    Temp_dir rehearsal;
    for (Temp_dir* into : {&rehearsal, &dir}) {
        into->write("p.htm", "x");
        into->write("p.htm.php", "old");
    }
    // The result's first open and the twenty after it: far more than a
    // run needs to see that no lease is there.
    const std::string first = nth_call(rehearsal, "p.htm", "open,openat", "p.htm.php");
    const int at = std::stoi(first.substr(first.find("when=") + 5));
    const Run_result run = velmaro_with_fault(dir, "p.htm", first + ".." + std::to_string(at + 20) + ":error=EAGAIN");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    EXPECT_EQ(dir.read("p.htm.php"), "old");
}

TEST_F(Velmaro, ABusyDeviceIsRefusedAtOnce) {
    REQUIRE_LINUX("opens that say try again (EAGAIN), made by strace");
    // Only an ordinary file holds a lease: a device whose open says "try
    // again" even once is not asked again.
    REQUIRE_NATIVE_PROCESS();
    REQUIRE_ROOT("makes a device node");
    Temp_dir rehearsal;
    for (Temp_dir* into : {&rehearsal, &dir}) {
        into->write("p.htm", "x");
        ASSERT_EQ(mknod(into->file("p.htm.php").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
    }
    const std::string first = nth_call(rehearsal, "p.htm", "open,openat", "p.htm.php");
    const Run_result run = velmaro_with_fault(dir, "p.htm", first + ":error=EAGAIN");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
}

TEST_F(Velmaro, ALinkWhoseOpenSaysTryAgainStaysALink) {
    REQUIRE_LINUX("opens that say try again (EAGAIN), made by strace");
    // The name is looked at again when an open says "try again": followed,
    // a link would pass for its ordinary target and be replaced by a file,
    // its target keeping the old content.
    REQUIRE_NATIVE_PROCESS();
    Temp_dir rehearsal;
    for (Temp_dir* into : {&rehearsal, &dir}) {
        into->write("p.htm", "x");
        into->write("t.php", "old");
        ASSERT_EQ(symlink("t.php", into->file("p.htm.php").c_str()), 0);
    }
    const std::string first = nth_call(rehearsal, "p.htm", "open,openat", "p.htm.php");
    const Run_result run = velmaro_with_fault(dir, "p.htm", first + ":error=EAGAIN");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("p.htm"));
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "t.php") << "the link stays";
    EXPECT_EQ(dir.read("t.php"), "'x';");
}

TEST_F(Velmaro, WithoutProcALeaseIsWaitedForWithinBounds) {
    REQUIRE_LINUX("a lease, and the tool run without /proc");
    // Without /proc the tool cannot hold the leased file while it waits, and
    // only asks again: a holder that gives its lease back is waited for, one
    // that takes it back at once ends the run after about two seconds with
    // the result untouched, never a wait without end.
    REQUIRE_NO_PROC();
    dir.write("p.htm", "x");
    struct Row {
        const char* name;
        bool retakes;
        int status;
        std::string result;
    };
    for (const Row& row : {Row{"given back after a while", false, 0, "'x';"},
                           Row{"taken back at once", true, EWOULDBLOCK, "old"}}) {
        dir.write("p.htm.php", "old");
        const pid_t holder = lease_holder(dir.file("p.htm.php"), row.retakes);
        ASSERT_GT(holder, 0) << row.name << ": no lease";
        Run_options options;
        options.timeout_seconds = 20;
        const Run_result run = velmaro_without_proc(dir, "p.htm", options);
        if (row.retakes) kill(holder, SIGKILL);
        int status = 0;
        waitpid(holder, &status, 0);
        if (!row.retakes) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << row.name << ": the lease was not asked back (1) or the run never seen waiting for it (3): " << status;
        }
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        if (row.status == 0) EXPECT_EQ(run.out, done("p.htm")) << row.name;
        else expect_runtime_stop(run.out, row.status);
        EXPECT_EQ(dir.read("p.htm.php"), row.result) << row.name;
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
    }
}

WRITES_A_RESULT(Velmaro, RunsAtOnceOnOneResultAllWriteItWhole);
TEST_F(Velmaro, RunsAtOnceOnOneResultAllWriteItWhole) {
    // Another run, an editor or a virus scanner holds the result for a
    // moment: each run waits its turn. Twenty runs, ten at a time.
    const std::string page = "a\r\n" + std::string(5000, 'b');
    const std::string result = "'a' . \"\\n\".\r\n'" + std::string(5000, 'b') + "';";
    // The lock violation on Windows, "try again" from flock elsewhere.
    const int held_lock = under_wine() ? 33 : EWOULDBLOCK;
    struct Row {
        const char* name;
        bool second_name;  // written in place
    };
    for (const Row& row : {Row{"one name, replaced", false}, Row{"two names, in place", true}}) {
        Temp_dir run_dir;
        run_dir.write("p.htm", page);
        run_dir.write("p.htm.php", "old");
        if (row.second_name) {
            ASSERT_EQ(link(run_dir.file("p.htm.php").c_str(), run_dir.file("second").c_str()), 0);
        }
        const ino_t before = inode_of(run_dir.file("p.htm.php"));
        std::vector<std::string> ten_at_once{
            "sh", "-c", "for i in 0 1 2 3 4 5 6 7 8 9; do (\"$@\" p.htm >out$i 2>&1; echo $? >status$i) & done; wait",
            "sh"};
        if (under_launcher()) ten_at_once.push_back(env("VELMARO_LAUNCHER"));
        ten_at_once.push_back(env("VELMARO_PROGRAM"));
        for (int round = 0; round < 2; ++round) {
            velmaro_test::run_program(ten_at_once, run_dir.path());
            int written = 0;
            for (int i = 0; i < 10; ++i) {
                const std::string n = std::to_string(i);
                const std::string status = run_dir.read("status" + n);
                const std::string out = run_dir.read("out" + n);
                // Runs that write in place take turns at the lock within one
                // wait of about two seconds; on a loaded machine the last of
                // ten may find it still taken when the wait is over. Such a
                // run stops as a held result does and writes nothing.
                if (row.second_name && status == std::to_string(held_lock) + "\n") {
                    expect_runtime_stop(out, held_lock);
                } else {
                    EXPECT_EQ(status, "0\n") << row.name << ", run " << round * 10 + i;
                    EXPECT_EQ(out, done("p.htm")) << row.name << ", run " << round * 10 + i;
                    ++written;
                }
                std::filesystem::remove(run_dir.file("status" + n));
                std::filesystem::remove(run_dir.file("out" + n));
            }
            EXPECT_GT(written, 0) << row.name << ", round " << round << ": no run wrote the result";
        }
        EXPECT_EQ(run_dir.read("p.htm.php"), result) << row.name;
        std::vector<std::string> names{"p.htm", "p.htm.php"};
        if (row.second_name) {
            EXPECT_EQ(run_dir.read("second"), result) << row.name;
            EXPECT_EQ(inode_of(run_dir.file("p.htm.php")), before) << row.name;
            names.push_back("second");
        }
        std::vector<std::string> left = run_dir.names();
        // Wine's ReplaceFile moves a held result aside to a temporary file it
        // makes first (rfXXXX.tmp) and leaves that file when the move fails;
        // Windows leaves none.
        if (windows_branch()) std::erase_if(left, [](const std::string& name) { return name.starts_with("rf"); });
        EXPECT_EQ(left, names) << row.name;
    }
}

}  // namespace
