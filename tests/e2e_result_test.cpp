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
            EXPECT_EQ(dir.read("disk/target").size(), 0u) << "its target is left empty";
        } else {
            EXPECT_EQ(dir.read("disk/p.php").size(), 0u) << "what was written is cut back";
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

TEST_F(VelmaroPosix, AGroupTheToolCannotKeepIsWrittenInPlace) {
    REQUIRE_ROOT("runs the tool as nobody on a file of root's group");
    const std::string program = program_for_nobody(dir);
    dir.write("p.htm", "x");
    dir.write("p.htm.php", "old");
    ASSERT_EQ(chown(dir.file("p.htm.php").c_str(), 65534, 0), 0);
    const ino_t before = inode_of(dir.file("p.htm.php"));
    Run_options options;
    options.as_nobody = true;
    EXPECT_EQ(velmaro(dir, {"p.htm"}, options, program).status, 0);
    struct stat after;
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &after), 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_EQ(after.st_ino, before);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_TRUE(new_files_left(dir).empty());
}

TEST_F(VelmaroPosix, ANewResultIsWrittenUnderAnyUmask) {
    dir.write("p.htm", "x");
    Run_options options;
    options.umask = 0277;
    EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    struct stat info;
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0400u);

    // No umask: every right a new file may have.
    std::filesystem::remove(dir.file("p.htm.php"));
    options.umask = 0;
    EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0);
    ASSERT_EQ(stat(dir.file("p.htm.php").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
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
    };
    const std::string NEW = "'x';";
    const std::string OPEN = "open,openat", RENAME = "rename,renameat,renameat2";
    const Row rows[] = {
        {"quota at write", false, "write", ".velmaro.", "EDQUOT", 101, "old"},
        {"error at close", false, "close", ".velmaro.", "EIO", EIO, "old"},
        {"quota at close", false, "close", ".velmaro.", "EDQUOT", 101, "old"},
        {"full disk making the new file", false, OPEN, ".velmaro.", "ENOSPC", 101, "old"},
        {"rename refused", false, RENAME, "", "EACCES", EACCES, "old"},
        {"rename to another file system", false, RENAME, "", "EXDEV", 0, NEW},
        {"result mounted on its own", false, RENAME, "", "EBUSY", 0, NEW},
        {"folder that keeps what it is given", false, RENAME, "", "EPERM", 0, NEW},
        {"in place: error at flush", true, "fdatasync", "", "EIO", EIO, ""},
        {"in place: quota at close", true, "close", "p.htm.php", "EDQUOT", 101, NEW},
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
            fault = nth_call(rehearsal, "p.htm", row.calls, row.target);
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

}  // namespace
