// Writing a result in place where the system offers less than usual: a
// build chroot or a container without /proc, through which the tool
// otherwise reads the old content and waits out a lease.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

// The tool run in a mount namespace of its own whose /proc is unmounted.
Run_result velmaro_without_proc(const Temp_dir& dir, const std::string& argument, const Run_options& options = {}) {
    return velmaro_test::run_program({"unshare", "--mount", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"",
                                      env("VELMARO_PROGRAM"), argument},
                                     dir.path(), options);
}

#define REQUIRE_NO_PROC()                                                                  \
    do {                                                                                   \
        REQUIRE_ROOT("unmounts /proc in a mount namespace of its own");                    \
        if (under_launcher()) GTEST_SKIP() << "an emulator needs /proc to start the tool"; \
    } while (false)

TEST_F(VelmaroPosix, WithoutProcAFailedWriteInPlaceGivesTheOldContentBack) {
    REQUIRE_NO_PROC();
    const std::string page = "a\r\n" + std::string(10000, 'b');  // its result outgrows the room left
    const std::string old = "old content: 21 bytes";
    struct Row {
        const char* name;
        bool symbolic;   // else a hard link
        bool full_disk;  // else a file-size limit of 4 KB
    };
    const Row rows[] = {
        {"symbolic link, size limit", true, false},
        {"hard link, size limit", false, false},
        {"symbolic link, full disk", true, true},
    };
    for (const Row& row : rows) {
        Temp_dir run_dir;
        Small_disk disk(run_dir.file("disk"));
        ASSERT_TRUE(disk.mounted()) << row.name;
        run_dir.write("disk/p", page);
        run_dir.write("disk/target", old);
        if (row.symbolic) {
            ASSERT_EQ(symlink("target", run_dir.file("disk/p.php").c_str()), 0);
        } else {
            ASSERT_EQ(link(run_dir.file("disk/target").c_str(), run_dir.file("disk/p.php").c_str()), 0);
        }
        Run_options options;
        if (row.full_disk) disk.fill_leaving_one_page();
        else options.file_size_limit = 4096;
        const Run_result run = velmaro_without_proc(run_dir, "disk/p", options);
        const int status = row.full_disk ? 101 : EFBIG;
        EXPECT_EQ(run.status, status) << row.name << "\n" << run.err;
        expect_runtime_stop(run.out, status);
        EXPECT_EQ(run_dir.read("disk/target"), old) << row.name;
        EXPECT_EQ(run_dir.read("disk/p"), page) << row.name;
    }
}

TEST_F(VelmaroPosix, WithoutProcALeaseIsWaitedForWithinBounds) {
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
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        if (row.status == 0) EXPECT_EQ(run.out, done("p.htm")) << row.name;
        else expect_runtime_stop(run.out, row.status);
        EXPECT_EQ(dir.read("p.htm.php"), row.result) << row.name;
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
    }
}

}  // namespace
