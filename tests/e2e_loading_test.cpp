// Loading the page: every byte value, up to the limit, in short reads and
// from pipes, a read-only page, and the runtime stop when reading fails.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <fstream>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, LoadsEveryByteValue) {
    std::string page;
    for (int byte = 0; byte < 256; ++byte)
        if (byte != '\r' && byte != '\'' && byte != '\\') page += static_cast<char>(byte);
    dir.write("bytes", page);
    const Run_result run = velmaro(dir, {"bytes"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("bytes.php"), "'" + page + "';");
}

TEST_F(Velmaro, LoadsAPageOfExactlyTheLimit) {
    dir.write("full", "a\r\n" + std::string(10237, ' '));
    const Run_result run = velmaro(dir, {"full"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("full"));
    EXPECT_EQ(dir.read("full.php"), "'a';");
}

TEST_F(Velmaro, ConvertsAReadOnlyPage) {
    dir.write("ro.htm", "x");
    chmod(dir.path().c_str(), 0777);
    chmod(dir.file("ro.htm").c_str(), 0444);
    Run_options options;
    std::string program = env("VELMARO_PROGRAM");
    if (!under_wine()) {
        // As nobody, opening the page for writing would fail.
        program = program_for_nobody(dir);
        options.as_nobody = true;
    }
    const Run_result run = velmaro(dir, {"ro.htm"}, options, program);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("ro.htm"));
    EXPECT_EQ(dir.read("ro.htm.php"), "'x';");
}

TEST_F(Velmaro, ShortReadsAreNotTheEndOfThePage) {
    REQUIRE_LINUX("a page in /proc");
    // Files in /proc say their size is 0 and deliver less than asked per read.
    const std::string maps = "/proc/" + std::to_string(getpid()) + "/smaps";  // this test's, well over a page
    char first[10241];
    const int fd = open(maps.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_LT(::read(fd, first, sizeof first), static_cast<ssize_t>(sizeof first)) << "one read gives part of it";
    close(fd);
    auto content_of = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    ASSERT_GT(content_of(maps).size(), 10240u);
    const std::string version = content_of("/proc/version");
    ASSERT_EQ(version.find_first_of("\r'\\"), std::string::npos) << "one plain line: " << version;

    ASSERT_EQ(symlink("/proc/version", dir.file("version").c_str()), 0);
    Run_result run = velmaro(dir, {"version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("version.php"), "'" + version + "';") << "read whole";

    ASSERT_EQ(symlink(maps.c_str(), dir.file("maps").c_str()), 0);
    run = velmaro(dir, {"maps"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, refusal(Text::page_too_long));
    EXPECT_FALSE(dir.exists("maps.php"));
}

TEST_F(Velmaro, RuntimeStopListsRoutinesInnermostFirst) {
    REQUIRE_LINUX("/dev/full as the result, a device, which is no result on Windows");
    // A failed read and a failed write happen in different routines called by
    // the same main flow: their reports share the outermost line and differ
    // in the innermost.
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/dev/full", dir.file("p.htm.php").c_str()), 0);
    const std::vector<std::string> read = routine_lines(velmaro(dir, {"/proc/self/mem"}).out);
    const std::vector<std::string> written = routine_lines(velmaro(dir, {"p.htm"}).out);
    ASSERT_GE(read.size(), 2u);
    ASSERT_EQ(read.size(), written.size());
    EXPECT_EQ(read.back(), written.back());
    EXPECT_NE(read.front(), written.front());
}

TEST_F(Velmaro, PageFromAPipeIsReadToItsEnd) {
    REQUIRE_LINUX("a FIFO as the page");
    // A pipe delivers the page in pieces; a short read is no end there. The
    // second piece is written only once the run has taken the first out of
    // the pipe, so it surely read a piece short of the page.
    ASSERT_EQ(mkfifo(dir.file("pipe.htm").c_str(), 0644), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(dir.file("pipe.htm").c_str(), O_WRONLY);
        bool ok = fd >= 0 && ::write(fd, "first\r\n", 7) == 7;
        int unread = 7;
        for (int look = 0; ok && unread > 0 && look < 6000; ++look) {  // a minute at most
            ok = ioctl(fd, FIONREAD, &unread) == 0;
            // A pipe tells no one when it is read: it is looked at again.
            // The pause is only how often; the case waits for what it sees.
            if (unread > 0) usleep(10000);
        }
        ok = ok && unread == 0 && ::write(fd, "second", 6) == 6;
        _exit(ok ? 0 : 1);
    }
    const Run_result run = velmaro(dir, {"pipe.htm"});
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("pipe.htm.php"), "'first' . \"\\n\".\r\n'second';");
}

TEST_F(Velmaro, UnreadablePageStopsWith100) {
    REQUIRE_LINUX("/proc/self/mem as the page");
    // A file that opens for reading but whose reads fail.
    const Run_result run = velmaro(dir, {"/proc/self/mem"});
    EXPECT_EQ(run.status, 100);
    expect_runtime_stop(run.out, 100);
}

}  // namespace
