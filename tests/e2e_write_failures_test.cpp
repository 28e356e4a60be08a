// Writes that fail: the runtime stop and its status, and what stays: the old
// result whole, no new file, a missing result missing, special files kept.
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, UnwritableResultStopsAndKeepsTheLink) {
    REQUIRE_LINUX("/dev/full as the result, a device, which is no result on Windows");
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/dev/full", dir.file("p.htm.php").c_str()), 0);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 101);
    expect_runtime_stop(run.out, 101);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "/dev/full") << "a user's link stays";
}

TEST_F(Velmaro, OtherWriteFailuresStopWithErrno) {
    REQUIRE_LINUX("/proc/self/mem as the result");
    // Writing at offset 0 of a process's memory fails with EIO.
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/proc/self/mem", dir.file("p.htm.php").c_str()), 0);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, EIO);
    expect_runtime_stop(run.out, EIO);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "/proc/self/mem") << "a user's link stays";
}

TEST_F(Velmaro, WritePastTheFileSizeLimitStopsAndLeavesNoResult) {
    REQUIRE_LINUX("a file-size limit, which Wine has none of");
    // ulimit -f 4 and a result of over 4 KB: EFBIG, not a signal.
    dir.write("big.htm", "a\r\n" + std::string(10000, 'b'));
    Run_options options;
    options.file_size_limit = 4096;
    const Run_result run = velmaro(dir, {"big.htm"}, options);
    EXPECT_EQ(run.status, EFBIG);
    expect_runtime_stop(run.out, EFBIG);
    EXPECT_FALSE(dir.exists("big.htm.php"));
}

TEST_F(Velmaro, FailedWriteLeavesNoPartialContent) {
    REQUIRE_LINUX("Unix rights that keep the tool run as nobody out of a folder");
    REQUIRE_ROOT("mounts a small tmpfs and runs the tool as nobody");
    const std::string program = program_for_nobody(dir);
    const std::string page = "a\r\n" + std::string(10000, 'b');  // its result outgrows the room left
    struct Row {
        const char* name;
        bool result_is_link;  // else a file in a folder nobody may not write to
    };
    for (const Row& row : {Row{"link to a file", true}, Row{"name that cannot be removed", false}}) {
        Small_disk disk(dir.file("disk"));
        ASSERT_TRUE(disk.mounted()) << row.name;
        dir.write("disk/p", page);
        if (row.result_is_link) {
            dir.write("disk/target", "old");
            ASSERT_EQ(symlink("target", dir.file("disk/p.php").c_str()), 0);
        } else {
            dir.write("disk/p.php", "old");
            chmod(dir.file("disk/p.php").c_str(), 0666);
        }
        disk.fill_leaving_one_page();
        Run_options options;
        options.as_nobody = !row.result_is_link;
        const Run_result run = velmaro(dir, {"disk/p"}, options, program);
        EXPECT_EQ(run.status, 101) << row.name;
        expect_runtime_stop(run.out, 101);
        EXPECT_EQ(dir.read("disk/p"), page) << row.name;
        if (row.result_is_link) {
            EXPECT_EQ(link_target(dir.file("disk/p.php")), "target") << "the link stays";
            EXPECT_EQ(dir.read("disk/target"), "old") << "its target gets its old content back";
        } else {
            EXPECT_EQ(dir.read("disk/p.php"), "old") << "what was written is replaced by the old content";
        }
    }
}

TEST_F(Velmaro, AResultMadeUnderItsOwnNameGoesAgainIfWritingFails) {
    REQUIRE_LINUX("Linux's longest name and a file-size limit");
    // A result name at the length limit leaves no room for a new file beside
    // it, so the missing result is made under its own name; past the
    // file-size limit the write fails, and what the run made goes again.
    dir.write("p", "a\r\n" + std::string(10000, 'b'));
    std::string at_limit;
    while (at_limit.size() < 4091 - 1) at_limit += "./";
    at_limit += "p";  // 4091 bytes; its result name, 4095
    Run_options options;
    options.file_size_limit = 4096;
    const Run_result run = velmaro(dir, {at_limit}, options);
    EXPECT_EQ(run.status, EFBIG);
    expect_runtime_stop(run.out, EFBIG);
    EXPECT_FALSE(dir.exists("p.php"));
    EXPECT_TRUE(new_files_left(dir).empty());
}

WRITES_A_RESULT(Velmaro, FailedWriteKeepsTheOldResult);
TEST_F(Velmaro, FailedWriteKeepsTheOldResult) {
    // A full disk, or a result past the file-size limit: the old result stays
    // byte for byte, a missing one stays missing, and no new file is left.
    const std::string page = "a\r\n" + std::string(10000, 'b');
    struct Row {
        const char* name;
        bool full_disk;  // else a file-size limit of 4 KB
        const char* old;  // the result before the run, if any
    };
    for (const Row& row : {Row{"full disk, old result", true, "old"}, Row{"full disk, no result", true, nullptr},
                           Row{"size limit, old result", false, "old"}, Row{"size limit, no result", false, nullptr}}) {
        if (row.full_disk) REQUIRE_ROOT("mounts a small tmpfs");
        if (!row.full_disk && under_wine()) continue;  // Wine has no file-size limit of its own
        Small_disk disk(dir.file("disk"));
        if (row.full_disk) {
            ASSERT_TRUE(disk.mounted());
        }
        dir.write("disk/p", page);
        if (row.old) dir.write("disk/p.php", row.old);
        if (row.full_disk) disk.fill_leaving_one_page();
        Run_options options;
        if (!row.full_disk) options.file_size_limit = 4096;
        const Run_result run = velmaro(dir, {"disk/p"}, options);
        const int status = row.full_disk ? 101 : EFBIG;
        EXPECT_EQ(run.status, status) << row.name;
        expect_runtime_stop(run.out, status);
        if (row.old) EXPECT_EQ(dir.read("disk/p.php"), row.old) << row.name;
        else EXPECT_FALSE(dir.exists("disk/p.php")) << row.name;
        EXPECT_TRUE(new_files_left(dir, "disk").empty()) << row.name;
        std::filesystem::remove(dir.file("disk/p.php"));
    }
}

TEST_F(Velmaro, FailuresTheDiskReportsLateAreFailures) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    REQUIRE_NATIVE_PROCESS();
    // Calls the disk may refuse (network and user-space file systems, quotas,
    // a result mounted on its own).
    struct Row {
        const char* name;
        bool in_place;       // the result has a second name
        std::string calls;   // the calls to refuse
        std::string target;  // the file whose call is refused ("" for every such call)
        std::string error;
        int status;
        std::string result;  // afterwards
        int occurrence = 1;  // which call touching `target` is refused
    };
    const std::string NEW = "'x';";
    const std::string OPEN = "open,openat", RENAME = "rename,renameat,renameat2";
    const Row rows[] = {
        {"quota at write", false, "write", ".velmaro.", "EDQUOT", 101, "old"},
        {"error at close", false, "close", ".velmaro.", "EIO", EIO, "old"},
        {"quota at close", false, "close", ".velmaro.", "EDQUOT", 101, "old"},
        {"full disk making the new file", false, OPEN, ".velmaro.", "ENOSPC", 101, "old"},
        // An immutable folder, or a security module's refusal: written in place.
        {"folder that refuses new files", false, OPEN, ".velmaro.", "EPERM", 0, NEW},
        {"error at flush", false, "fdatasync", ".velmaro.", "EIO", EIO, "old"},
        {"rename refused", false, RENAME, "", "EACCES", EACCES, "old"},
        {"rename to another file system", false, RENAME, "", "EXDEV", 0, NEW},
        {"result mounted on its own", false, RENAME, "", "EBUSY", 0, NEW},
        {"folder that keeps what it is given", false, RENAME, "", "EPERM", 0, NEW},
        // Every flush refused, that of the old content too: cut to nothing.
        {"in place: error at flush", true, "fdatasync", "", "EIO", EIO, ""},
        // The old content is written back and flushed.
        {"in place: error at the first flush", true, "fdatasync:when=1", "", "EIO", EIO, "old"},
        // The first close of the result ends the read of its old content.
        {"in place: quota at close", true, "close", "p.htm.php", "EDQUOT", 101, NEW, 2},
        // A file system that needs room to free some (copy on write).
        {"in place: full disk at the cut", true, "ftruncate", "", "ENOSPC", 101, "old"},
    };
    auto set_up = [](const Temp_dir& run_dir, bool in_place) {
        run_dir.write("p.htm", "x");
        run_dir.write("p.htm.php", "old");
        if (in_place) {
            ASSERT_EQ(link(run_dir.file("p.htm.php").c_str(), run_dir.file("second").c_str()), 0);
        }
    };
    for (const Row& row : rows) {
        std::string fault = row.calls;
        if (!row.target.empty()) {
            Temp_dir rehearsal;
            set_up(rehearsal, row.in_place);
            fault = nth_call(rehearsal, "p.htm", row.calls, row.target, row.occurrence);
        }
        Temp_dir run_dir;
        set_up(run_dir, row.in_place);
        const ino_t before = inode_of(run_dir.file("p.htm.php"));
        const Run_result run = velmaro_with_fault(run_dir, "p.htm", fault + ":error=" + row.error);
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_EQ(run.err, "") << row.name;
        if (row.status == 0) EXPECT_EQ(run.out, done("p.htm")) << row.name;
        else expect_runtime_stop(run.out, row.status);
        EXPECT_EQ(run_dir.read("p.htm.php"), row.result) << row.name;
        if (row.result == "old" || row.in_place || row.status == 0) {
            EXPECT_EQ(inode_of(run_dir.file("p.htm.php")), before) << row.name << ": the same file";
        }
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.name;
    }
}

TEST_F(Velmaro, SpecialFilesAreWrittenNeverRemoved) {
    REQUIRE_LINUX("a device node and a FIFO as the result");
    REQUIRE_ROOT("makes a device node");
    dir.write("p.htm", "a\r\n" + std::string(10000, 'b'));
    // A device that is always full: the node stays.
    ASSERT_EQ(mknod(dir.file("p.htm.php").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 101);
    struct stat info;
    ASSERT_EQ(lstat(dir.file("p.htm.php").c_str(), &info), 0) << "the device node stays";
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    std::filesystem::remove(dir.file("p.htm.php"));

    // A FIFO whose reader leaves while the result is written: a broken pipe,
    // and the FIFO stays. The reader leaves once the run's first bytes are in
    // the FIFO, which cannot take the rest.
    ASSERT_EQ(mkfifo(dir.file("p.htm.php").c_str(), 0666), 0);
    const int reader = open(dir.file("p.htm.php").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0) << "too small for the result";
    std::atomic<bool> written_to{false};
    std::thread leave([&] {
        // Until the run's first bytes are in the FIFO; a minute at most. A
        // FIFO's reader sees no hang-up before a writer has come.
        pollfd seen{reader, POLLIN, 0};
        written_to = poll(&seen, 1, 60000) == 1 && (seen.revents & POLLIN) != 0;
        close(reader);
    });
    run = velmaro(dir, {"p.htm"});
    leave.join();
    EXPECT_TRUE(written_to) << "the run never wrote to the FIFO";
    EXPECT_EQ(run.status, EPIPE);
    expect_runtime_stop(run.out, EPIPE);
    ASSERT_EQ(lstat(dir.file("p.htm.php").c_str(), &info), 0) << "the FIFO stays";
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
