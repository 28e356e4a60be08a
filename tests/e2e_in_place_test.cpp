// Writing a result in place, through its own handle: links, several names,
// targets a run makes, FIFOs, and the old content put back when writing fails.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, WithoutProcAFailedWriteInPlaceGivesTheOldContentBack) {
    REQUIRE_LINUX("runs the tool without /proc");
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

TEST_F(Velmaro, WithoutProcTheOldContentIsReadFromTheResultItself) {
    REQUIRE_LINUX("runs the tool without /proc");
    // Without /proc a run cannot name the file it holds; it must not take
    // what the result's name leads to later for it. p.htm.php -> t.php, a
    // file with a second name, is written in place under its lock, which
    // this test holds: the run has opened it and waits. Meanwhile the name
    // is turned to another file holding the new text, or to a FIFO nobody
    // writes. Once the lock is free the run finds its file no longer at the
    // name, leaves it as it is and starts again with what the name leads to
    // now: the other file is only touched, the FIFO refused at once.
    REQUIRE_NO_PROC();
    struct Row {
        const char* name;
        bool fifo;  // else a link to other.php, which holds the new text
    };
    for (const Row& row :
         {Row{"a link to another file holding the new text", false}, Row{"a FIFO nobody writes", true}}) {
        Temp_dir run_dir;
        run_dir.write("p.htm", "x");
        run_dir.write("t.php", "old");
        ASSERT_EQ(link(run_dir.file("t.php").c_str(), run_dir.file("second").c_str()), 0);
        ASSERT_EQ(symlink("t.php", run_dir.file("p.htm.php").c_str()), 0);
        const int held = open(run_dir.file("t.php").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const int opens = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        ASSERT_GE(inotify_add_watch(opens, run_dir.file("t.php").c_str(), IN_OPEN), 0);
        Run_options options;
        options.timeout_seconds = 10;
        Run_result run;
        std::thread tool([&] { run = velmaro_without_proc(run_dir, "p.htm", options); });
        // Once the run has the result open, its name is turned; the run
        // cannot write before the lock is let go.
        pollfd seen{opens, POLLIN, 0};
        const bool opened = poll(&seen, 1, 5000) == 1;
        close(opens);
        if (opened) {
            if (row.fifo) {
                EXPECT_EQ(mkfifo(run_dir.file("next").c_str(), 0666), 0);
            } else {
                run_dir.write("other.php", "'x';");
                EXPECT_EQ(symlink("other.php", run_dir.file("next").c_str()), 0);
            }
            EXPECT_EQ(rename(run_dir.file("next").c_str(), run_dir.file("p.htm.php").c_str()), 0) << row.name;
        }
        close(held);
        tool.join();
        ASSERT_TRUE(opened) << row.name << ": the run never opened the result";
        EXPECT_EQ(run.status, row.fifo ? 1 : 0) << row.name << "\n" << run.err;
        EXPECT_EQ(run.out, row.fifo ? cannot_create("p.htm") : done("p.htm")) << row.name;
        EXPECT_EQ(run_dir.read("t.php"), "old") << row.name << ": the file no longer at the name was written";
        if (!row.fifo) {
            EXPECT_EQ(run_dir.read("other.php"), "'x';") << row.name;
        }
        struct stat info;
        ASSERT_EQ(lstat(run_dir.file("p.htm.php").c_str(), &info), 0) << row.name;
        EXPECT_TRUE(row.fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode))
            << row.name << ": what took the name stays";
    }
}

WRITES_A_RESULT(Velmaro, ASymbolicLinkStaysAndItsTargetGetsTheResult);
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

TEST_F(Velmaro, ALinkToNowhereGetsATargetThatIsRemovedIfWritingFails) {
    REQUIRE_LINUX("a symbolic link to a missing target, which Wine shows as missing");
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

WRITES_A_RESULT(Velmaro, InPlaceALongerOldResultLeavesNoTail);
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

TEST_F(Velmaro, AFilePutWhereALinksMissingTargetIsToBeMadeStays) {
    REQUIRE_LINUX("a symbolic link to a missing target, which Wine shows as missing");
    // The run writes the missing target's new file beside it, then its write
    // fails; meanwhile another program has put a file of its own under the
    // target's name: that file stays, and no new file is left.
    REQUIRE_NATIVE_PROCESS();
    auto set_up = [](const Temp_dir& into) {
        into.write("p.htm", "a\r\n" + std::string(5000, 'b'));
        ASSERT_EQ(symlink("target.php", into.file("p.htm.php").c_str()), 0);
    };
    Temp_dir rehearsal;
    set_up(rehearsal);
    const std::string fault = nth_call(rehearsal, "p.htm", "write", ".velmaro.");
    set_up(dir);
    Run_options options;
    options.file_size_limit = 4096;
    Run_result run;
    const std::string trace = dir.file("trace");
    std::thread tool([&] {
        run = velmaro_test::run_program({"strace", "-qq", "-y", "-o", trace, "-e", "trace=write", "-e",
                                         "inject=" + fault + ":delay_enter=1000000", env("VELMARO_PROGRAM"), "p.htm"},
                                        dir.path(), options);
    });
    // Put there once the run is seen writing its new file.
    const bool writing = trace_shows(trace, ".velmaro.");
    if (writing) dir.write("target.php", "mine");
    tool.join();
    ASSERT_TRUE(writing) << "the run never wrote a new file";
    EXPECT_EQ(run.status, EFBIG);
    expect_runtime_stop(run.out, EFBIG);
    ASSERT_TRUE(dir.exists("target.php")) << "another program's file was removed";
    EXPECT_EQ(dir.read("target.php"), "mine");
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
    EXPECT_TRUE(new_files_left(dir).empty());
}

WRITES_A_RESULT(Velmaro, AFifoResultIsNeverWaitedFor);
TEST_F(Velmaro, AFifoResultIsNeverWaitedFor) {
    dir.write("p.htm", "x");
    ASSERT_EQ(mkfifo(dir.file("p.htm.php").c_str(), 0666), 0);
    // Nobody reads: refused at once. The bound only ends a run that would
    // wait for a reader for ever; a busy machine's Wine may take seconds.
    Run_options options;
    options.timeout_seconds = 60;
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

TEST_F(Velmaro, AFifoWhoseReaderIsBehindGetsTheWholeResult) {
    REQUIRE_LINUX("a FIFO with a reader, which Wine refuses");
    // A result longer than the pipe holds: once the pipe is full the run
    // waits for its reader, never stopping at "try again" with a part written.
    const std::string page(8000, 'b');
    Temp_dir plain;
    plain.write("p.htm", page);
    ASSERT_EQ(velmaro(plain, {"p.htm"}).status, 0);
    const std::string expected = plain.read("p.htm.php");
    dir.write("p.htm", page);
    ASSERT_EQ(mkfifo(dir.file("p.htm.php").c_str(), 0666), 0);
    const int reader = open(dir.file("p.htm.php").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int room = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    ASSERT_LT(static_cast<size_t>(room), expected.size());
    Run_options options;
    options.timeout_seconds = 10;
    Run_result run;
    std::atomic<bool> over{false};
    std::thread tool([&] {
        run = velmaro(dir, {"p.htm"}, options);
        over = true;
    });
    // Read only once the pipe is full, or the run over. A pipe tells no one
    // it is full: it is looked at again, the pause only how often.
    int unread = 0;
    while (!over && ioctl(reader, FIONREAD, &unread) == 0 && unread < room) usleep(10000);
    EXPECT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string got;
    char piece[4096];
    for (ssize_t n; (n = ::read(reader, piece, sizeof piece)) > 0;) got.append(piece, static_cast<size_t>(n));
    close(reader);
    tool.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, done("p.htm"));
    EXPECT_EQ(got, expected);
}

TEST_F(Velmaro, AFailedWriteInPlaceGivesTheOldContentBack) {
    REQUIRE_LINUX("a file-size limit and writes refused by strace");
    // As far as the result buffer holds it; an older file larger than that,
    // or one that could not be read to its end, is cut to nothing. (A link's
    // target, replaced in one step, keeps its old content whatever fails.)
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
        {"refused write, old content as large as the buffer", false, 10251, true, EIO, true},
        {"refused write, old content larger than the buffer", false, 10252, true, EIO, false},
        {"size limit, old content not read to its end", false, 3000, false, EFBIG, false, true},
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
            // The first write of the result, under whichever name it was
            // opened: at an explicit offset, as every write in place is.
            run = velmaro_with_fault(run_dir, "p.htm", nth_call(rehearsal, "p.htm", "pwrite64", ".php>") + ":error=EIO");
        } else if (row.refused_second_read) {
            Temp_dir rehearsal;
            set_up(rehearsal);
            Run_options options;
            options.file_size_limit = 4096;
            // The first read had it all; the one that would say so fails.
            run = velmaro_with_fault(run_dir, "p.htm", nth_call(rehearsal, "p.htm", "pread64", ".php>", 2) + ":error=EIO",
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

TEST_F(Velmaro, AFailureAtTheCutIsReportedAsWhatItIs) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // A result with two names is cut before it is written. Only a file that
    // may not be cut is refused (untouched); a failing disk at the cut is a
    // failed write with its number, and the old content goes back. Every
    // write names its offset: no seek, which could fail after a good cut and
    // be taken for either.
    REQUIRE_NATIVE_PROCESS();
    const std::string old = "old content, cut and given back";
    struct Row {
        const char* name;
        const char* call;
        const char* error;
        int status;
    };
    const Row rows[] = {
        {"an I/O error at the cut", "ftruncate", "EIO", EIO},
        {"a file system gone read-only at the cut", "ftruncate", "EROFS", EROFS},
        {"a file that may not be cut", "ftruncate", "EPERM", 1},
    };
    for (const Row& row : rows) {
        Temp_dir rehearsal, run_dir;
        for (const Temp_dir* into : {&rehearsal, &run_dir}) {
            into->write("p.htm", "x");
            into->write("t.php", old);
            ASSERT_EQ(link(into->file("t.php").c_str(), into->file("p.htm.php").c_str()), 0);
        }
        const std::string fault = nth_call(rehearsal, "p.htm", row.call, ".php>") + ":error=" + row.error;
        const Run_result run = velmaro_with_fault(run_dir, "p.htm", fault);
        EXPECT_EQ(run.status, row.status) << row.name;
        if (row.status == 1) {
            EXPECT_EQ(run.out, cannot_create("p.htm")) << row.name;
        } else {
            expect_runtime_stop(run.out, row.status);
        }
        EXPECT_EQ(run_dir.read("t.php"), old) << row.name;
    }
    Temp_dir dir;
    dir.write("p.htm", "x");
    dir.write("t.php", old);
    ASSERT_EQ(link(dir.file("t.php").c_str(), dir.file("p.htm.php").c_str()), 0);
    const std::vector<std::string> calls = traced_calls(dir, "p.htm", "lseek,pwrite64,write,ftruncate");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pwrite64 p.htm.php = 4"), 1) << "written in place";
    for (const std::string& call : calls) EXPECT_FALSE(call.starts_with("lseek")) << call;
    EXPECT_EQ(dir.read("t.php"), "'x';");
}

TEST_F(Velmaro, ALinkToNowhereIsFollowedAsFarAsTheKernelFollows) {
    REQUIRE_LINUX("a symbolic link to a missing target, which Wine shows as missing");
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

TEST_F(Velmaro, AMadeTargetGoesAgainWhenItCannotBeLookedAt) {
    REQUIRE_LINUX("a symbolic link to a missing target, which Wine shows as missing");
    // A link's missing target in a folder that takes no new file of the
    // tool's (refused here) is made under its own name; if the made file then
    // cannot be looked at, it goes again.
    REQUIRE_NATIVE_PROCESS();
    auto set_up = [](const Temp_dir& into) {
        into.write("p.htm", "x");
        ASSERT_EQ(symlink("target.php", into.file("p.htm.php").c_str()), 0);
    };
    Temp_dir rehearsal, second_rehearsal;
    set_up(rehearsal);
    set_up(second_rehearsal);
    const std::string no_new_file = nth_call(rehearsal, "p.htm", "open,openat", ".velmaro.") + ":error=EACCES";
    // The first look finds the target missing; the second is at the made file.
    const std::string made_unseen =
        nth_call(second_rehearsal, "p.htm", "fstat,newfstatat,statx", "target.php", 2, no_new_file) + ":error=EIO";
    set_up(dir);
    const Run_result run = velmaro_with_faults(dir, "p.htm", {no_new_file, made_unseen});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    EXPECT_FALSE(dir.exists("target.php")) << "what the run made goes again";
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "target.php");
}

WRITES_A_RESULT(Velmaro, AFileWithSeveralNamesIsWrittenInPlace);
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

WRITES_A_RESULT(Velmaro, AFailedWriteInPlaceLeavesNoByteOfTheNewResult);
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
