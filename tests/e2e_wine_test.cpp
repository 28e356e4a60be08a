// Windows under Wine: the console, Unicode names, write failures, and the
// command lines the tool splits itself.
#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, HelpAndRefusalsReadOnAConsole) {
    REQUIRE_WINE("Wine's console");
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string shown;
    };
    dir.write("p.htm", "");
    for (const Row& row :
         // Wine's console erases to the line's end instead of writing its last blanks.
         {Row{"help", {"-?"}, 0, std::regex_replace(as_read(velmaro_test::utf8_from_cp866(HELP)), std::regex(" +\n"), "\n")},
          Row{"no_argument", {}, 1, as_read(CRLF + utf8(Text::no_argument) + CRLF)},
          Row{"empty_page", {"p.htm"}, 1, as_read(CRLF + utf8(Text::page_empty) + CRLF)}}) {
        const Run_result run = velmaro(dir, row.arguments, wine_utf8(Stdout_to::terminal));
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_EQ(as_read(run.out), row.shown) << row.name;
    }
}

TEST_F(Velmaro, FileNamesShowOnAConsoleButNotTheirControls) {
    REQUIRE_WINE("Wine's console");
    dir.write("страница.htm", "x");
    Run_result run = velmaro(dir, {"страница.htm"}, wine_utf8(Stdout_to::terminal));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(as_read(run.out), as_read(done_shown("страница.htm")));

    // The message is cut at 255 bytes inside a letter, which shows as U+FFFD.
    std::string letters;
    for (int i = 0; i < 127; ++i) letters += "я";
    run = velmaro(dir, {"a" + letters}, wine_utf8(Stdout_to::terminal));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(as_read(run.out), as_read(CRLF + utf8(Text::cannot_open_head) + "a" + letters.substr(0, 230) + "\uFFFD" + CRLF));

    // An escape separates words unless quoted: the exact command line does that.
    ASSERT_FALSE(env("VELMARO_COMMAND_LINE_RUNNER").empty()) << "VELMARO_COMMAND_LINE_RUNNER is not set";
    Run_options options = wine_utf8(Stdout_to::terminal);
    options.environment.push_back("VELMARO_COMMAND_LINE=|velmaro.exe \"a\x1b[31mb\x7f.htm\"");
    run = velmaro_test::run_program({env("VELMARO_LAUNCHER"), env("VELMARO_COMMAND_LINE_RUNNER")}, dir.path(),
                                    options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(as_read(run.out), as_read(cannot_open_shown("a?[31mb?.htm")));
}

WRITES_A_RESULT(Velmaro, UnicodeNamesConvert);
TEST_F(Velmaro, UnicodeNamesConvert) {
    REQUIRE_WINE("names Wine decodes from the UTF-8 command line");
    // Through a pipe the report names the page in the bytes it arrived as.
    for (const std::string name : {"страница.htm", "页面.htm", "\U0001F600.htm"}) {
        dir.write(name, "x");
        const Run_result run = velmaro(dir, {name}, wine_utf8(Stdout_to::pipe));
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, done(name)) << name;
        EXPECT_EQ(dir.exists(name + ".php") ? dir.read(name + ".php") : "(none)", "'x';") << name;
    }
}

WRITES_A_RESULT(Velmaro, WriteFailuresStopWithTheirIoErrorNumbers);
TEST_F(Velmaro, WriteFailuresStopWithTheirIoErrorNumbers) {
    REQUIRE_WINE("Windows' error numbers");
    REQUIRE_ROOT("mounts a small tmpfs");
    // A full disk fails as a full disk: 101, not the system error code
    // (112). /dev/full is a device, which is no result on Windows.
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/dev/full", dir.file("p.htm.php").c_str()), 0);
    Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1) << "result that is /dev/full through a link";
    EXPECT_EQ(run.out, cannot_create("p.htm"));
    EXPECT_EQ(link_target(dir.file("p.htm.php")), "/dev/full");

    const std::string page = "a\r\n" + std::string(10000, 'b');
    Small_disk disk(dir.file("disk"));
    ASSERT_TRUE(disk.mounted());
    dir.write("disk/p", page);
    disk.fill_leaving_one_page();
    run = velmaro(dir, {"disk/p"});
    EXPECT_EQ(run.status, 101) << "result on a full disk";
    expect_runtime_stop(run.out, 101);
    EXPECT_EQ(dir.read("disk/p"), page);
}

WRITES_A_RESULT(Velmaro, DevicesAreNoPageAndNoResult);
TEST_F(Velmaro, DevicesAreNoPageAndNoResult) {
    REQUIRE_WINE("Windows' device names (NUL)");
    // A device is refused at once, never read or written: reading one waits
    // for a keyboard or a port.
    Run_options options;
    options.timeout_seconds = 20;
    for (const std::string page : {"NUL", "nul"}) {
        const Run_result run = velmaro(dir, {page}, options);
        EXPECT_EQ(run.status, 1) << page;
        EXPECT_EQ(run.out, cannot_open(page)) << page;
        EXPECT_FALSE(dir.exists(page + ".php")) << page;
    }
    // On a console, its input is a page that never ends.
    Run_options on_console = wine_utf8(Stdout_to::terminal);
    on_console.timeout_seconds = 10;
    for (const std::string page : {"CONIN$", "con.htm"}) {
        const Run_result run = velmaro(dir, {page}, on_console);
        EXPECT_EQ(run.status, 1) << page;
        EXPECT_EQ(as_read(run.out), as_read(cannot_open_shown(page)))
            << page;
    }
    dir.write("p.htm", "x");
    for (const std::string device : {"/dev/null", "/dev/zero", "/dev/full"}) {
        std::filesystem::remove(dir.file("p.htm.php"));
        ASSERT_EQ(symlink(device.c_str(), dir.file("p.htm.php").c_str()), 0);
        const Run_result run = velmaro(dir, {"p.htm"}, options);
        EXPECT_EQ(run.status, 1) << device;
        EXPECT_EQ(run.out, cannot_create("p.htm")) << device;
        EXPECT_EQ(link_target(dir.file("p.htm.php")), device);
    }
}

WRITES_A_RESULT(Velmaro, NamesInTheHeldFolderFollowWindowsRules);
TEST_F(Velmaro, NamesInTheHeldFolderFollowWindowsRules) {
    REQUIRE_WINE("Windows' rules for a name (Z:p.htm, a trailing dot)");
    // The names a run makes in its held folder are read as Windows reads a
    // name. Wine's drive Z: is the host's root, and the test's folder its
    // current folder there: Z:p.htm is the page in it. A name's trailing dot
    // goes: "p.htm." is p.htm, and its result "p.htm..php".
    struct Row {
        const char* argument;
        const char* result;
    };
    for (const Row& row : {Row{"Z:p.htm", "p.htm.php"}, Row{"p.htm.", "p.htm..php"}}) {
        Temp_dir run_dir;
        run_dir.write("p.htm", "x");
        const Run_result run = velmaro(run_dir, {row.argument});
        EXPECT_EQ(run.status, 0) << row.argument << "\n" << run.out;
        EXPECT_EQ(run.out, done(row.argument)) << row.argument;
        EXPECT_EQ(run_dir.read(row.result), "'x';") << row.argument;
        EXPECT_TRUE(new_files_left(run_dir).empty()) << row.argument;
    }
}

WRITES_A_RESULT(Velmaro, AnOutputThatTakesPartOfALineStopsWith101);
TEST_F(Velmaro, AnOutputThatTakesPartOfALineStopsWith101) {
    REQUIRE_WINE("Windows' WriteFile to standard output");
    // An output that takes part of a line and reports no error has lost the
    // rest of it: a failed write. Wine's WriteFile writes the rest itself,
    // so the test build stands in for such an output.
    if (!windows_branch())
        GTEST_SKIP() << "only the test build (velmaro_windows_branch.exe) hands over part of a line on request";
    dir.write("p.htm", "x");
    Run_options options;
    options.environment = {"VELMARO_TEST_SHORT_OUTPUT=1"};
    for (const std::string argument : {"-?", "missing.htm", "p.htm"}) {
        const Run_result run = velmaro(dir, {argument}, options);
        EXPECT_EQ(run.status, 101) << argument << "\n" << run.out;
    }
    EXPECT_EQ(dir.read("p.htm.php"), "'x';") << "the result is written before the report";
}

TEST_F(Velmaro, NulAsStandardOutputIsNoConsole) {
    REQUIRE_WINE("a character device with no console mode as standard output");
    // A character device without a console mode takes the bytes as a file
    // does.
    dir.write("p.htm", "x");
    Run_options options;
    options.stdout_to = Stdout_to::file;
    options.stdout_file = "/dev/null";
    EXPECT_EQ(velmaro(dir, {"p.htm"}, options).status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
}

WRITES_A_RESULT(Velmaro, ALateErrorAtTheFlushInPlaceKeepsTheOldResult);
TEST_F(Velmaro, ALateErrorAtTheFlushInPlaceKeepsTheOldResult) {
    REQUIRE_WINE("Windows' error numbers");
    // The disk refuses the flush of a result written in place (Wine's
    // FlushFileBuffers is an fsync of the Windows process): the run stops,
    // and the old content read before is written back.
    struct Row {
        const char* error;
        int status;  // EIO is ERROR_NOT_READY (21) to Wine: 21 + 131
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{"EIO", 152}, Row{"ENOSPC", 101}}) {
        std::filesystem::remove(dir.file("p.htm.php"));
        std::filesystem::remove(dir.file("second"));
        dir.write("p.htm.php", "old");
        ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
        const Run_result run = velmaro_test::run_program(
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("inject=fsync:error=") + row.error + ":when=1",
             env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "p.htm"},
            dir.path());
        EXPECT_EQ(run.status, row.status) << row.error;
        expect_runtime_stop(run.out, row.status);
        EXPECT_EQ(dir.read("p.htm.php"), "old") << row.error;
        EXPECT_EQ(dir.read("second"), "old") << row.error;
    }
}

WRITES_A_RESULT(Velmaro, RunsWritingInPlaceTakeTurnsWithinBounds);
TEST_F(Velmaro, RunsWritingInPlaceTakeTurnsWithinBounds) {
    REQUIRE_WINE("Windows' byte-range locks, the host's under Wine");
    // Runs that write one result in place lock one byte far past its end;
    // Wine's locks are the host's, so a lock the test holds there is another
    // run's. One let go once the run is seen pausing for it is waited for;
    // one held all along outlasts the run's one wait (pauses of 5 ms, each
    // twice the last up to 250 ms, until they add up to 2 s: 13 pauses,
    // 2.065 s) and stops the run with the lock violation (33), the result as
    // it was.
    struct Row {
        const char* name;
        bool let_go;  // else held all along
        int status;
        std::string result;
    };
    dir.write("p.htm", "x");
    for (const Row& row : {Row{"let go while the run waits", true, 0, "'x';"}, Row{"held all along", false, 33, "old"}}) {
        std::filesystem::remove(dir.file("p.htm.php"));
        std::filesystem::remove(dir.file("second"));
        std::filesystem::remove(dir.file("trace"));
        dir.write("p.htm.php", "old");
        ASSERT_EQ(link(dir.file("p.htm.php").c_str(), dir.file("second").c_str()), 0);
        const int held = open(dir.file("p.htm.php").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t{1} << 62;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0);
        Run_result run;
        std::thread tool([&] {
            run = velmaro_test::run_program({"strace", "-f", "--seccomp-bpf", "-qq", "-o", dir.file("trace"), "-e",
                                             "trace=pselect6", env("VELMARO_LAUNCHER"), env("VELMARO_PROGRAM"), "p.htm"},
                                            dir.path());
        });
        if (row.let_go) {
            const bool paused = trace_shows(dir.file("trace"), WINE_PAUSE);
            const std::string seen_in_the_pause = dir.read("p.htm.php");
            close(held);
            tool.join();
            EXPECT_TRUE(paused) << row.name << ": the run was never seen pausing for the lock";
            EXPECT_EQ(seen_in_the_pause, "old") << row.name << ": written while the lock was held";
        } else {
            tool.join();
            close(held);
        }
        EXPECT_EQ(run.status, row.status) << row.name;
        if (row.status == 0) EXPECT_EQ(run.out, done("p.htm")) << row.name;
        else expect_runtime_stop(run.out, row.status);
        EXPECT_EQ(dir.read("p.htm.php"), row.result) << row.name;
        EXPECT_EQ(dir.read("second"), row.result) << row.name;
        EXPECT_EQ(run.err, "") << row.name;
    }
}

struct Command_line_row {
    const char* name;
    std::string line;  // the whole command line, program name first
    int status;
    std::string output;
    std::string result_file;  // written by the run, if any
};

void PrintTo(const Command_line_row& row, std::ostream* os) { *os << row.name; }

class VelmaroCommandLine : public Velmaro, public testing::WithParamInterface<Command_line_row> {};

TEST_P(VelmaroCommandLine, IsSplitByTheTool) {
    REQUIRE_WINE("a Windows command line, which the program splits itself");
    ASSERT_FALSE(env("VELMARO_COMMAND_LINE_RUNNER").empty()) << "VELMARO_COMMAND_LINE_RUNNER is not set";
    dir.write("my page.htm", "x");
    dir.write("a b", "x");
    mkdir(dir.file("sub").c_str(), 0755);
    dir.write("sub/p.htm", "x");
    const Command_line_row& row = GetParam();
    Run_options options;
    options.environment = {"VELMARO_COMMAND_LINE=|" + row.line};
    const Run_result run = velmaro_test::run_program(
        {env("VELMARO_LAUNCHER"), env("VELMARO_COMMAND_LINE_RUNNER")}, dir.path(), options);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.output);
    EXPECT_EQ(run.err, "");
    if (!row.result_file.empty()) {
        EXPECT_EQ(dir.read(row.result_file), "'x';");
    }
}

const std::string TOO_MANY = refusal(Text::too_many_arguments);
const std::string NO_ARGUMENT = refusal(Text::no_argument);

INSTANTIATE_TEST_SUITE_P(
    Table, VelmaroCommandLine,
    testing::Values(
        Command_line_row{"quoted_name_with_space", "velmaro.exe \"my page.htm\"", 0, done("my page.htm"), "my page.htm.php"},
        Command_line_row{"quotes_inside_a_word", "velmaro.exe my\" \"page.htm", 0, done("my page.htm"), "my page.htm.php"},
        Command_line_row{"unclosed_quote", "velmaro.exe \"a b", 0, done("a b"), "a b.php"},
        Command_line_row{"quoted_program_name", "\"C:\\some dir\\velmaro.exe\" \"-?\"", 0, HELP, ""},
        Command_line_row{"quoted_help", "velmaro.exe \"-?\"", 0, HELP, ""},
        Command_line_row{"pair_dropped_from_help", "velmaro.exe -?\"\"", 0, HELP, ""},
        Command_line_row{"quoted_help_and_another", "velmaro.exe \"-?\" x", 1, TOO_MANY, ""},
        Command_line_row{"tab_separates", "velmaro.exe\t-?\tx", 1, TOO_MANY, ""},
        Command_line_row{"empty_argument_counts", "velmaro.exe \"\" x", 1, TOO_MANY, ""},
        Command_line_row{"empty_argument", "velmaro.exe \"\"", 1, cannot_open(""), ""},
        Command_line_row{"program_name_only", "velmaro.exe", 1, NO_ARGUMENT, ""},
        Command_line_row{"blank_line", "  \t ", 1, NO_ARGUMENT, ""},
        Command_line_row{"empty_line", "", 1, NO_ARGUMENT, ""},
        Command_line_row{"backslash_separates_folders", "velmaro.exe sub\\p.htm", 0, done("sub\\p.htm"), "sub/p.htm.php"},
        Command_line_row{"slash_separates_folders", "velmaro.exe sub/p.htm", 0, done("sub/p.htm"), "sub/p.htm.php"}),
    [](const testing::TestParamInfo<Command_line_row>& info) { return std::string(info.param.name); });

}  // namespace
