// How the result reaches the disk: replaced in one step or written in place,
// failures that leave the old result, special files, and standard output
// that may not be the page or the result.
#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <thread>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <map>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(VelmaroPosix, UnwritableResultStopsAndKeepsTheLink) {
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/dev/full", dir.file("p.htm.php").c_str()), 0);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 101);
    expect_runtime_stop(run.out, 101);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "/dev/full") << "a user's link stays";
}

TEST_F(VelmaroPosix, OtherWriteFailuresStopWithErrno) {
    // Writing at offset 0 of a process's memory fails with EIO.
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/proc/self/mem", dir.file("p.htm.php").c_str()), 0);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, EIO);
    expect_runtime_stop(run.out, EIO);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "/proc/self/mem") << "a user's link stays";
}

TEST_F(VelmaroPosix, WritePastTheFileSizeLimitStopsAndLeavesNoResult) {
    // ulimit -f 4 and a result of over 4 KB: EFBIG, not a signal.
    dir.write("big.htm", "a\r\n" + std::string(10000, 'b'));
    Run_options options;
    options.file_size_limit = 4096;
    const Run_result run = velmaro(dir, {"big.htm"}, options);
    EXPECT_EQ(run.status, EFBIG);
    expect_runtime_stop(run.out, EFBIG);
    EXPECT_FALSE(dir.exists("big.htm.php"));
}

TEST_F(VelmaroPosix, FailedWriteLeavesNoPartialContent) {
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


TEST_F(VelmaroPosix, ReadersSeeTheOldResultOrTheNewNeverPart) {
    // A site that includes the result while it is made again: every read
    // must be one whole result.
    const std::string pages[] = {"a\r\n" + std::string(9000, 'a'), "b\r\n" + std::string(3000, 'b')};
    const std::string results[] = {"'a' . \"\\n\".\r\n'" + std::string(9000, 'a') + "';",
                                   "'b' . \"\\n\".\r\n'" + std::string(3000, 'b') + "';"};
    dir.write("p.htm", pages[0]);
    ASSERT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    ASSERT_EQ(dir.read("p.htm.php"), results[0]);

    std::atomic<bool> running{true};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (running) {
            std::ifstream file(dir.file("p.htm.php"), std::ios::binary);
            const std::string seen(std::istreambuf_iterator<char>(file), {});
            if (seen != results[0] && seen != results[1]) ++partial;
            ++reads;
        }
    });
    for (int run = 1; run <= 300; ++run) {
        dir.write("p.htm", pages[run % 2]);
        ASSERT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    }
    running = false;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(VelmaroPosix, EachKindOfResultIsWrittenAsItsUserSetItUp) {
    REQUIRE_ROOT("gives the result another owner");
    dir.write("p.htm", "x");
    struct stat before, after;

    // An ordinary file is replaced by a new one that keeps its rights,
    // owner and group.
    dir.write("p.htm.php", "old");
    chmod(dir.file("p.htm.php").c_str(), 06751);
    ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), 06751), 0);
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &before), 0);
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    std::filesystem::remove(dir.file("p.htm.php"));

    // A file with two names: written in place, so both see the new result.
    dir.write("other.php", "old");
    ASSERT_EQ(link(dir.file("other.php").c_str(), dir.file("p.htm.php").c_str()), 0);
    const ino_t linked = inode_of(dir.file("other.php"));
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(dir.read("other.php"), "'x';");
    EXPECT_EQ(inode_of(dir.file("p.htm.php")), linked);
    std::filesystem::remove(dir.file("p.htm.php"));

    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(Velmaro, ResultsWhoseNamesDifferInCaseAreEachKept) {
    // Wine looks names up ignoring case; neither file may be lost.
    if (windows_branch())
        GTEST_SKIP() << "Wine's ReplaceFile moves p.htm.php aside, then finds P.HTM.PHP in its place, which a "
                        "Windows folder that ignores case cannot hold beside it";
    dir.write("p.htm", "x");
    dir.write("P.HTM.PHP", "upper");
    dir.write("p.htm.php", "lower");
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_EQ(dir.read("P.HTM.PHP"), "upper");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"P.HTM.PHP", "p.htm", "p.htm.php"}));
}

TEST_F(Velmaro, ASymbolicLinkStaysAndItsTargetGetsTheResult) {
    // Wine shows a Unix link as an ordinary file; replacing that would put a
    // file in the link's place and lose its target.
    dir.write("p.htm", "x");
    dir.write("target.php", "old");
    ASSERT_EQ(symlink("target.php", dir.file("p.htm.php").c_str()), 0);
    EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
    EXPECT_EQ(dir.read("target.php"), "'x';");
    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(VelmaroPosix, ALinkToNowhereGetsATargetThatIsRemovedIfWritingFails) {
    // The target is the tool's own, whatever rights the umask leaves it; a
    // failed write removes it again, the link stays.
    dir.write("p.htm", "a\r\n" + std::string(5000, 'b'));
    ASSERT_EQ(symlink("target.php", dir.file("p.htm.php").c_str()), 0);
    Run_options options;
    options.umask = 0222;
    Run_result run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("target.php").size(), 5016u);
    struct stat info;
    ASSERT_EQ(stat(dir.file("target.php").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);

    // Through a chain of relative links in other folders too.
    std::filesystem::remove(dir.file("target.php"));
    std::filesystem::remove(dir.file("p.htm.php"));
    mkdir(dir.file("a").c_str(), 0755);
    mkdir(dir.file("b").c_str(), 0755);
    ASSERT_EQ(symlink("a/hop.php", dir.file("p.htm.php").c_str()), 0);
    ASSERT_EQ(symlink("../b/target.php", dir.file("a/hop.php").c_str()), 0);
    options.file_size_limit = 4096;
    run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, EFBIG);
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "a/hop.php");
    EXPECT_EQ(link_target(dir.file("a/hop.php")), "../b/target.php");
    EXPECT_FALSE(dir.exists("b/target.php")) << "what the run made goes again";
    options.file_size_limit = -1;
    EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0);
    EXPECT_EQ(dir.read("b/target.php").size(), 5016u);
}

TEST_F(Velmaro, InPlaceALongerOldResultLeavesNoTail) {
    // Written through the old result's own handle: what stood past the new
    // result's end must go.
    struct Row {
        const char* name;
        int (*make)(const std::string& target, const std::string& name);  // 0 once the second name is made
    };
    const Row rows[] = {
        {"symbolic link", [](const std::string&, const std::string& name) { return symlink("target.php", name.c_str()); }},
        {"second name", [](const std::string& target, const std::string& name) { return link(target.c_str(), name.c_str()); }},
    };
    const std::string old = "an old result much longer than the new one";
    dir.write("p.htm", "x");
    for (const Row& row : rows) {
        dir.write("target.php", old);
        ASSERT_EQ(row.make(dir.file("target.php"), dir.file("p.htm.php")), 0) << row.name;
        EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0) << row.name;
        EXPECT_EQ(dir.read("target.php"), "'x';") << row.name;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
    }
}

TEST_F(VelmaroPosix, AResultMadeUnderItsOwnNameGoesAgainIfWritingFails) {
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

TEST_F(VelmaroPosix, AnAppendOnlyFolderKeepsTheNewFileButEmptied) {
    // Such a folder takes new files but lets none go, by rename or removal:
    // the result is made under its own name, and the new file the tool
    // wrote first stays, with nothing in it.
    REQUIRE_ROOT("makes a folder append-only");
    mkdir(dir.file("kept").c_str(), 0755);
    dir.write("kept/p.htm", "a\r\n" + std::string(5000, 'b'));
    if (velmaro_test::run_program({"chattr", "+a", dir.file("kept")}, dir.path()).status != 0)
        GTEST_SKIP() << "this file system has no append-only folders";
    struct Undo {
        std::string folder;
        ~Undo() { velmaro_test::run_program({"chattr", "-a", folder}, "/"); }
    } undo{dir.file("kept")};
    const Run_result run = velmaro(dir, {"kept/p.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("kept/p.htm"));
    EXPECT_EQ(dir.read("kept/p.htm.php").size(), 5016u);
    const std::vector<std::string> left = new_files_left(dir, "kept");
    EXPECT_EQ(left.size(), 1u);
    for (const std::string& name : left) EXPECT_EQ(dir.read("kept/" + name), "") << name;
}

TEST_F(VelmaroPosix, AFilePutInTheMadeTargetsPlaceStays) {
    // The run made the target, then its write fails; meanwhile another
    // program has put a file of its own under that name: that file stays.
    REQUIRE_NATIVE_PROCESS();
    auto set_up = [](const Temp_dir& into) {
        into.write("p.htm", "a\r\n" + std::string(5000, 'b'));
        ASSERT_EQ(symlink("target.php", into.file("p.htm.php").c_str()), 0);
    };
    Temp_dir rehearsal;
    set_up(rehearsal);
    const std::string fault = nth_call(rehearsal, "p.htm", "write", "target.php>");
    set_up(dir);
    Run_options options;
    options.file_size_limit = 4096;
    Run_result run;
    std::thread tool([&] { run = velmaro_with_fault(dir, "p.htm", fault + ":delay_enter=1000000", options); });
    for (int look = 0; look < 200 && !dir.exists("target.php"); ++look) usleep(5000);
    ASSERT_TRUE(dir.exists("target.php")) << "the run made no target";
    std::filesystem::remove(dir.file("target.php"));
    dir.write("target.php", "mine");
    tool.join();
    EXPECT_EQ(run.status, EFBIG);
    expect_runtime_stop(run.out, EFBIG);
    ASSERT_TRUE(dir.exists("target.php")) << "another program's file was removed";
    EXPECT_EQ(dir.read("target.php"), "mine");
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
}

TEST_F(VelmaroPosix, SetIdBitsSurviveAReplacementByTheirOwner) {
    // Writing a file clears its set-user-ID and set-group-ID bits unless root
    // writes it: the rights go on after the write.
    REQUIRE_ROOT("runs the tool as nobody on nobody's file");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", "x");
    for (const bool in_place : {false, true}) {
        for (const mode_t mode : {04755, 02775, 06775}) {
            std::filesystem::remove(dir.file("p.htm.php"));
            std::filesystem::remove(dir.file("second"));
            dir.write("p.htm.php", "old");
            if (in_place) {
                ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
            }
            ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), mode), 0);
            const ino_t before = inode_of(dir.file("p.htm.php"));
            Run_options options;
            options.as_nobody = true;
            EXPECT_EQ(velmaro(dir, {"p.htm"}, options, program).status, 0) << mode;
            struct stat after;
            ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
            EXPECT_EQ(dir.read("p.htm.php"), "'x';") << mode;
            EXPECT_EQ(after.st_ino == before, in_place) << mode;
            EXPECT_EQ(after.st_mode & 07777, mode) << (in_place ? "in place" : "replaced");
        }
    }
}

TEST_F(VelmaroPosix, ANewResultIsWrittenUnderAnyUmask) {
    // It gets 0666 less the umask, as any new file: only a replacement is
    // the user's alone until it is whole.
    struct Row {
        mode_t umask;
        mode_t mode;
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{0277, 0400}, Row{022, 0644}, Row{0, 0666}}) {
        std::filesystem::remove(dir.file("p.htm.php"));
        Run_options options;
        options.umask = row.umask;
        EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0) << std::oct << row.umask;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';");
        struct stat info;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode) << "umask " << std::oct << row.umask;
    }
}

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

TEST_F(VelmaroPosix, FailuresTheDiskReportsLateAreFailures) {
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

TEST_F(VelmaroPosix, SpecialFilesAreWrittenNeverRemoved) {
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
    // and the FIFO stays.
    ASSERT_EQ(mkfifo(dir.file("p.htm.php").c_str(), 0666), 0);
    const int reader = open(dir.file("p.htm.php").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0) << "too small for the result";
    std::thread leave([reader] {
        usleep(300000);
        close(reader);
    });
    run = velmaro(dir, {"p.htm"});
    leave.join();
    EXPECT_EQ(run.status, EPIPE);
    expect_runtime_stop(run.out, EPIPE);
    ASSERT_EQ(lstat(dir.file("p.htm.php").c_str(), &info), 0) << "the FIFO stays";
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(Velmaro, AFifoResultIsNeverWaitedFor) {
    dir.write("p.htm", "x");
    ASSERT_EQ(mkfifo(dir.file("p.htm.php").c_str(), 0666), 0);
    // Nobody reads: refused at once.
    Run_options options;
    options.timeout_seconds = 10;
    Run_result run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    // Under Wine a FIFO opens as if it were read: refused with a reader too.
    if (under_wine()) return;

    // With a reader it gets the result.
    const int reader = open(dir.file("p.htm.php").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 0);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "'x';");
    close(reader);
    struct stat info;
    ASSERT_EQ(lstat(dir.file("p.htm.php").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(Velmaro, StandardOutputMayNotBeThePageOrTheResult) {
    // The report would land in a file the tool reads or writes: refused on
    // standard error before anything is written, both files as they were.
    struct Row {
        const char* name;
        const char* output;  // the file standard output is opened on
        int flags;
        std::string page;
    };
    const std::string page = "x";
    for (const Row& row : {Row{">> page", "p.htm", O_WRONLY | O_APPEND, page},
                           Row{">> result", "p.htm.php", O_WRONLY | O_APPEND, page},
                           Row{"1<> result", "p.htm.php", O_RDWR, page},
                           Row{"> page, which left it empty", "p.htm", O_WRONLY | O_APPEND, ""},
                           Row{">> page with no data", "p.htm", O_WRONLY | O_APPEND, " \r\n"}}) {
        dir.write("p.htm", row.page);
        dir.write("p.htm.php", "old");
        Run_options options;
        options.stdout_to = Stdout_to::file;
        options.stdout_file = dir.file(row.output);
        options.stdout_file_flags = row.flags;
        const Run_result run = run_velmaro(dir, {"p.htm"}, options);
        EXPECT_EQ(run.status, 1) << row.name;
        EXPECT_EQ(run.err, cannot_create("p.htm")) << row.name;
        EXPECT_EQ(dir.read("p.htm"), row.page) << row.name;
        EXPECT_EQ(dir.read("p.htm.php"), "old") << row.name;
    }
    // A page that cannot be opened: its message may not land in the result
    // either.
    std::filesystem::remove(dir.file("p.htm"));
    Run_options to_result;
    to_result.stdout_to = Stdout_to::file;
    to_result.stdout_file = dir.file("p.htm.php");
    const Run_result missing = run_velmaro(dir, {"p.htm"}, to_result);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, cannot_create("p.htm"));
    EXPECT_EQ(dir.read("p.htm.php"), "old");

    // Any other file takes the report.
    dir.write("p.htm", page);
    dir.write("log", "");
    Run_options options;
    options.stdout_to = Stdout_to::file;
    options.stdout_file = dir.file("log");
    const Run_result run = velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("log"), done("p.htm"));
}


// --- Who may see the new file, what it keeps, and runs that share a result ---

// Whether a user with no rights of root's (nobody, without root's groups)
// can open `path` so.
bool outsider_opens(const std::string& path, int flags) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "could not become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every extended attribute of a file, names to values.
std::map<std::string, std::string> attributes_of(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::vector<char> names(65536), value(65536);
    const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
    EXPECT_GE(size, 0) << path;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        const ssize_t length = getxattr(path.c_str(), names.data() + at, value.data(), value.size());
        EXPECT_GE(length, 0) << names.data() + at;
        attributes[names.data() + at] = std::string(value.data(), static_cast<size_t>(std::max<ssize_t>(length, 0)));
    }
    return attributes;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access (or
// _default): a version, then tag, permissions and id of each entry, in order.
struct Acl_entry {
    uint16_t tag;  // 1 owner, 2 a user, 4 group, 8 a group, 0x10 mask, 0x20 others
    uint16_t rights;  // 4 read, 2 write, 1 execute
    uint32_t id = 0xFFFFFFFF;  // a named user's or group's
};
std::string acl(std::initializer_list<Acl_entry> entries) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    for (const Acl_entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.rights, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// File capabilities as the kernel keeps them in security.capability
// (revision 2, effective): one capability permitted, by its number.
std::string file_capability(int capability) {
    std::string bytes;
    for (const uint32_t value : {0x02000001u, 1u << capability, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// The name of the tool's new file in a trace of its calls.
std::string new_name_in(const std::string& trace) {
    const size_t at = trace.find(".velmaro.");
    return at == std::string::npos ? "" : trace.substr(at, 15);
}

TEST_F(VelmaroPosix, NobodyElseOpensTheNewFileBeforeItIsReady) {
    // The owner's change is held back; meanwhile another user tries the new
    // file, which by then holds the whole new result.
    REQUIRE_ROOT("tries the new file as nobody");
    REQUIRE_NATIVE_PROCESS();
    chmod(dir.path().c_str(), 0755);
    struct Row {
        const char* name;
        mode_t result_mode;
        int umask;
        int flags;  // what the other user tries
    };
    for (const Row& row : {Row{"read, umask 022", 0600, 022, O_RDONLY}, Row{"write, umask 000", 0644, 0, O_WRONLY},
                           Row{"read, umask 002", 0640, 002, O_RDONLY}}) {
        dir.write("p.htm", "x");
        dir.write("p.htm.php", "old");
        ASSERT_EQ(chmod(dir.file("p.htm.php").c_str(), row.result_mode), 0);
        Run_options options;
        options.umask = row.umask;
        Run_result run;
        std::thread tool([&] {
            run = velmaro_test::run_program({"strace", "-qq", "-o", "/dev/null", "-e",
                                             "inject=fchown:delay_enter=1000000", env("VELMARO_PROGRAM"), "p.htm"},
                                            dir.path(), options);
        });
        std::string seen;
        bool opened = false;
        for (int look = 0; look < 300 && seen.empty(); ++look) {
            const std::vector<std::string> left = new_files_left(dir);
            if (!left.empty()) {
                seen = left[0];
                opened = outsider_opens(dir.file(seen), row.flags);
            } else {
                usleep(5000);
            }
        }
        tool.join();
        EXPECT_EQ(run.status, 0) << row.name;
        ASSERT_FALSE(seen.empty()) << row.name << ": the new file was never seen";
        EXPECT_FALSE(opened) << row.name << ": another user opened " << seen;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        struct stat info;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.result_mode) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
    }
}

TEST_F(VelmaroPosix, AReplacedResultKeepsItsAclAndAttributes) {
    // Whom the result lets in stays as its user set it, whatever the
    // folder's default.
    REQUIRE_ROOT("tries the result as nobody");
    const uint32_t NOBODY = 65534;
    struct Row {
        const char* name;
        mode_t mode;
        std::string access;       // the result's ACL, if any
        std::string folder_default;  // its folder's default ACL, if any
        bool with_user_attributes;
        bool nobody_reads;        // afterwards, as before
        std::string capability = {};  // the result's file capabilities, if any
    };
    const Row rows[] = {
        {"a user kept out", 0644, acl({{1, 6}, {2, 0, NOBODY}, {4, 4}, {0x10, 4}, {0x20, 4}}), "", false, false},
        {"a user let in", 0600, acl({{1, 6}, {2, 4, NOBODY}, {4, 0}, {0x10, 4}, {0x20, 0}}), "", false, true},
        {"a folder's default letting a user in", 0640, "",
         acl({{1, 6}, {2, 6, NOBODY}, {4, 4}, {0x10, 6}, {0x20, 0}}), false, false},
        {"user attributes", 0644, "", "", true, true},
        {"all at once", 0600, acl({{1, 6}, {2, 4, NOBODY}, {4, 0}, {0x10, 4}, {0x20, 0}}),
         acl({{1, 6}, {2, 0, NOBODY}, {4, 4}, {0x10, 4}, {0x20, 4}}), true, true},
        // A change of owner drops them, even to the same owner: given after it.
        {"file capabilities", 0755, "", "", false, true, file_capability(10)},
    };
    for (const Row& row : rows) {
        Temp_dir site;
        chmod(site.path().c_str(), 0755);
        const std::string result = site.file("p.htm.php");
        site.write("p.htm", "x");
        site.write("p.htm.php", "old");
        ASSERT_EQ(chmod(result.c_str(), row.mode), 0);
        if (!row.access.empty()) {
            ASSERT_EQ(setxattr(result.c_str(), "system.posix_acl_access", row.access.data(), row.access.size(), 0), 0)
                << row.name << ": " << strerror(errno);
        }
        if (row.with_user_attributes) {
            const std::string bytes("\0\x01\xFF text\0", 10);
            ASSERT_EQ(setxattr(result.c_str(), "user.origin", "site", 4, 0), 0) << strerror(errno);
            ASSERT_EQ(setxattr(result.c_str(), "user.bytes", bytes.data(), bytes.size(), 0), 0);
            ASSERT_EQ(setxattr(result.c_str(), "user.empty", "", 0, 0), 0);
        }
        if (!row.capability.empty()) {
            ASSERT_EQ(setxattr(result.c_str(), "security.capability", row.capability.data(), row.capability.size(), 0), 0)
                << row.name << ": " << strerror(errno);
        }
        if (!row.folder_default.empty()) {
            ASSERT_EQ(setxattr(site.path().c_str(), "system.posix_acl_default", row.folder_default.data(),
                               row.folder_default.size(), 0),
                      0);
        }
        const std::map<std::string, std::string> before = attributes_of(result);
        ASSERT_EQ(outsider_opens(result, O_RDONLY), row.nobody_reads) << row.name;
        struct stat info;
        ASSERT_EQ(stat(result.c_str(), &info), 0);
        const mode_t mode = info.st_mode;  // the ACL's mask stands in the group's bits
        const ino_t inode = inode_of(result);

        EXPECT_EQ(velmaro(site, {"p.htm"}).status, 0) << row.name;
        EXPECT_EQ(site.read("p.htm.php"), "'x';") << row.name;
        EXPECT_NE(inode_of(result), inode) << row.name << ": replaced by a new file";
        EXPECT_EQ(attributes_of(result), before) << row.name;
        EXPECT_EQ(outsider_opens(result, O_RDONLY), row.nobody_reads) << row.name;
        ASSERT_EQ(stat(result.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode, mode) << row.name;
    }
}

TEST_F(VelmaroPosix, WhatANewFileCannotBeGivenKeepsTheResultInPlace) {
    // Nobody may not give a new file root's group, nor set a security
    // attribute: nobody's run writes its result through its own handle, so
    // that the result keeps them.
    REQUIRE_ROOT("runs the tool as nobody on a result with root's group or a security attribute");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", "x");
    struct Row {
        const char* name;
        gid_t group;
        bool labelled;  // holds security.velmaro
    };
    for (const Row& row : {Row{"root's group", 0, false}, Row{"security attribute", 65534, true}}) {
        dir.write("p.htm.php", "old");
        ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, row.group), 0);
        if (row.labelled) {
            ASSERT_EQ(setxattr(dir.file("p.htm.php").c_str(), "security.velmaro", "label", 5, 0), 0) << strerror(errno);
        }
        const ino_t before = inode_of(dir.file("p.htm.php"));
        Run_options options;
        options.as_nobody = true;
        EXPECT_EQ(velmaro(dir, {"p.htm"}, options, program).status, 0) << row.name;
        struct stat after;
        ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        EXPECT_EQ(after.st_ino, before) << row.name << ": written in place";
        EXPECT_EQ(after.st_gid, row.group) << row.name;
        if (row.labelled) {
            EXPECT_EQ(attributes_of(dir.file("p.htm.php")),
                      (std::map<std::string, std::string>{{"security.velmaro", "label"}}));
        }
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
    }
}

TEST_F(VelmaroPosix, RunsThatWriteOneFileTakeTurns) {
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

TEST_F(VelmaroPosix, AResultLockedElsewhereIsLeftAlone) {
    // A program that keeps the lock: the run gives up after a while, the
    // result untouched; once the lock is let go, the next run goes through.
    dir.write("p.htm", "x");
    for (const bool symbolic : {true, false}) {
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
        EXPECT_EQ(run.status, EWOULDBLOCK);
        expect_runtime_stop(run.out, EWOULDBLOCK);
        EXPECT_EQ(dir.read("t.php"), "old");
        close(held);
        run = velmaro(dir, {"p.htm"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(dir.read("t.php"), "'x';");
        if (symbolic) {
            EXPECT_EQ(link_target(dir.file("p.htm.php")), "t.php");
        }
    }
}

TEST_F(VelmaroPosix, AFailedWriteInPlaceGivesTheOldContentBack) {
    // As far as the result buffer holds it; an older file larger than that,
    // or one that could not be read to its end, is cut to nothing.
    const std::string page = "a\r\n" + std::string(10000, 'b');
    struct Row {
        const char* name;
        bool symbolic;  // else a hard link
        size_t old_size;
        bool refused_write;  // else a file-size limit of 4 KB
        int status;
        bool old_back;
        bool refused_second_read = false;  // of the old content, which then is not had whole
    };
    const Row rows[] = {
        {"size limit, symbolic link", true, 3000, false, EFBIG, true},
        {"size limit, hard link", false, 3000, false, EFBIG, true},
        {"refused write, old content as large as the buffer", true, 10251, true, EIO, true},
        {"refused write, old content larger than the buffer", false, 10252, true, EIO, false},
        {"size limit, old content not read to its end", true, 3000, false, EFBIG, false, true},
    };
    for (const Row& row : rows) {
        if ((row.refused_write || row.refused_second_read) && under_launcher()) continue;  // strace counts the emulator's calls too
        Temp_dir run_dir;
        std::string old(row.old_size, 'o');
        for (size_t i = 0; i < old.size(); i += 7) old[i] = static_cast<char>('0' + i % 10);
        auto set_up = [&](const Temp_dir& into) {
            into.write("p.htm", page);
            into.write("t.php", old);
            if (row.symbolic) {
                ASSERT_EQ(symlink("t.php", into.file("p.htm.php").c_str()), 0);
            } else {
                ASSERT_EQ(link(into.file("t.php").c_str(), into.file("p.htm.php").c_str()), 0);
            }
        };
        set_up(run_dir);
        Run_result run;
        if (row.refused_write) {
            Temp_dir rehearsal;
            set_up(rehearsal);
            // The first write of the result, under whichever name it was opened.
            run = velmaro_with_fault(run_dir, "p.htm", nth_call(rehearsal, "p.htm", "write", ".php>") + ":error=EIO");
        } else if (row.refused_second_read) {
            Temp_dir rehearsal;
            set_up(rehearsal);
            Run_options options;
            options.file_size_limit = 4096;
            // The first read had it all; the one that would say so fails.
            run = velmaro_with_fault(run_dir, "p.htm", nth_call(rehearsal, "p.htm", "read", "t.php>", 2) + ":error=EIO",
                                     options);
        } else {
            Run_options options;
            options.file_size_limit = 4096;
            run = velmaro(run_dir, {"p.htm"}, options);
        }
        EXPECT_EQ(run.status, row.status) << row.name;
        expect_runtime_stop(run.out, row.status);
        const std::string left = run_dir.read("t.php");
        EXPECT_TRUE(left == (row.old_back ? old : "")) << row.name << ": " << left.size() << " bytes left";
        EXPECT_EQ(run_dir.read("p.htm"), page) << row.name;
    }
}

TEST_F(VelmaroPosix, AResultUnderALeaseIsWaitedFor) {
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
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease was not asked back";
        }
    }
}

TEST_F(VelmaroPosix, AResultThatIsAlwaysBusyIsRefusedNotWaitedForWithoutEnd) {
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

TEST_F(VelmaroPosix, ABusyDeviceIsRefusedAtOnce) {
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

TEST_F(VelmaroPosix, ThePageKeepsItsNumberUntilTheResultIsCompared) {
    // The page is swapped for a result while the run waits before opening
    // it: a file system that hands the page's freed number to the result
    // must not make the result look like the page.
    REQUIRE_NATIVE_PROCESS();
    for (int attempt = 0; attempt < 3; ++attempt) {
        Temp_dir rehearsal, run_dir;
        rehearsal.write("p.htm", "x");
        run_dir.write("p.htm", "x");
        const std::string fault = nth_call(rehearsal, "p.htm", "open,openat", "p.htm.php");
        Run_result run;
        std::thread tool([&] { run = velmaro_with_fault(run_dir, "p.htm", fault + ":delay_enter=1000000"); });
        usleep(400000);
        std::filesystem::remove(run_dir.file("p.htm"));
        run_dir.write("p.htm.php", "old");
        tool.join();
        EXPECT_EQ(run.status, 0) << "attempt " << attempt;
        EXPECT_EQ(run.out, done("p.htm")) << "attempt " << attempt;
        EXPECT_EQ(run_dir.read("p.htm.php"), "'x';") << "attempt " << attempt;
    }
}

TEST_F(VelmaroPosix, NewFileNamesDifferWithoutAddressRandomisation) {
    // Nothing of where the program lies in memory goes into the name.
    REQUIRE_NATIVE_PROCESS();
    dir.write("p.htm", "x");
    std::set<std::string> names;
    for (int run = 0; run < 4; ++run) {
        dir.write("p.htm.php", "old");
        const Run_result traced = velmaro_test::run_program(
            {"setarch", "-R", "strace", "-qq", "-e", "trace=rename,renameat,renameat2", "-o", dir.file("trace"),
             env("VELMARO_PROGRAM"), "p.htm"},
            dir.path());
        ASSERT_EQ(traced.status, 0) << traced.err;
        const std::string name = new_name_in(dir.read("trace"));
        ASSERT_FALSE(name.empty()) << dir.read("trace");
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u);
}

TEST_F(VelmaroPosix, ALinkToNowhereIsFollowedAsFarAsTheKernelFollows) {
    // The kernel follows 40 links: a chain of 40 to a missing target gets
    // it made, as one to an existing target is written; 41 are refused.
    struct Row {
        int links;
        bool made;
    };
    for (const Row& row : {Row{40, true}, Row{41, false}}) {
        Temp_dir run_dir;
        run_dir.write("p.htm", "x");
        // p.htm.php -> 2 -> 3 ... -> target.php
        for (int i = 1; i <= row.links; ++i) {
            const std::string from = i == 1 ? std::string("p.htm.php") : std::to_string(i);
            const std::string to = i == row.links ? std::string("target.php") : std::to_string(i + 1);
            ASSERT_EQ(symlink(to.c_str(), run_dir.file(from).c_str()), 0);
        }
        const Run_result run = velmaro(run_dir, {"p.htm"});
        EXPECT_EQ(run.status, row.made ? 0 : 1) << row.links;
        EXPECT_EQ(run.out, row.made ? done("p.htm") : cannot_create("p.htm")) << row.links;
        EXPECT_EQ(run_dir.exists("target.php"), row.made) << row.links;
        if (row.made) {
            EXPECT_EQ(run_dir.read("target.php"), "'x';");
        }
    }
}

TEST_F(VelmaroPosix, AMadeTargetGoesAgainWhenItCannotBeLookedAt) {
    REQUIRE_NATIVE_PROCESS();
    auto set_up = [](const Temp_dir& into) {
        into.write("p.htm", "x");
        ASSERT_EQ(symlink("target.php", into.file("p.htm.php").c_str()), 0);
    };
    Temp_dir rehearsal;
    set_up(rehearsal);
    const std::string fault = nth_call(rehearsal, "p.htm", "fstat,newfstatat,statx", "target.php");
    set_up(dir);
    const Run_result run = velmaro_with_fault(dir, "p.htm", fault + ":error=EIO");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    EXPECT_FALSE(dir.exists("target.php")) << "what the run made goes again";
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
}

TEST_F(Velmaro, RunsAtOnceOnOneResultAllWriteItWhole) {
    // Another run, an editor or a virus scanner holds the result for a
    // moment: each run waits its turn. Twenty runs, ten at a time.
    const std::string page = "a\r\n" + std::string(5000, 'b');
    const std::string result = "'a' . \"\\n\".\r\n'" + std::string(5000, 'b') + "';";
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
            for (int i = 0; i < 10; ++i) {
                const std::string n = std::to_string(i);
                EXPECT_EQ(run_dir.read("status" + n), "0\n") << row.name << ", run " << round * 10 + i;
                EXPECT_EQ(run_dir.read("out" + n), done("p.htm")) << row.name << ", run " << round * 10 + i;
                std::filesystem::remove(run_dir.file("status" + n));
                std::filesystem::remove(run_dir.file("out" + n));
            }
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

TEST_F(Velmaro, AFileWithSeveralNamesIsWrittenInPlace) {
    // Every name sees the new result: none is replaced by a file of its own.
    struct Row {
        const char* name;
        const char* second;  // the other name of the result
    };
    mkdir(dir.file("sub").c_str(), 0755);
    dir.write("p.htm", "x");
    for (const Row& row : {Row{"second name beside it", "second"}, Row{"second name in another folder", "sub/second"}}) {
        dir.write("p.htm.php", "old");
        ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file(row.second).c_str()), 0);
        const ino_t before = inode_of(dir.file("p.htm.php"));
        EXPECT_EQ(velmaro(dir, {"p.htm"}).status, 0) << row.name;
        EXPECT_EQ(dir.read("p.htm.php"), "'x';") << row.name;
        EXPECT_EQ(dir.read(row.second), "'x';") << row.name;
        EXPECT_EQ(inode_of(dir.file("p.htm.php")), before) << row.name;
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
        std::filesystem::remove(dir.file("p.htm.php"));
        std::filesystem::remove(dir.file(row.second));
    }
}

TEST_F(Velmaro, AFailedWriteInPlaceLeavesNoByteOfTheNewResult) {
    REQUIRE_ROOT("mounts a small tmpfs");
    // A result with two names on a full disk: what was written is cut back
    // from the start, and the old content written again where it was read.
    const std::string page = "a\r\n" + std::string(10000, 'b');  // its result outgrows the room left
    Small_disk disk(dir.file("disk"));
    ASSERT_TRUE(disk.mounted());
    dir.write("disk/p", page);
    dir.write("disk/p.php", "old");
    ASSERT_EQ(link(dir.file("disk/p.php").c_str(), dir.file("disk/second").c_str()), 0);
    const ino_t before = inode_of(dir.file("disk/p.php"));
    disk.fill_leaving_one_page();
    const Run_result run = velmaro(dir, {"disk/p"});
    EXPECT_EQ(run.status, 101);
    expect_runtime_stop(run.out, 101);
    const std::string left = dir.read("disk/p.php");
    EXPECT_EQ(left.find('b'), std::string::npos) << left.size() << " bytes left";
    EXPECT_EQ(left, "old") << "the old content is written back";
    EXPECT_EQ(dir.read("disk/second"), left);
    EXPECT_EQ(inode_of(dir.file("disk/p.php")), before);
    EXPECT_TRUE(new_files_left(dir, "disk").empty());
}

}  // namespace
