// Standard output that is the page or the result: refused before anything is
// written, with the refusal on standard error and both files as they were.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

WRITES_A_RESULT(Velmaro, StandardOutputMayNotBeThePageOrTheResult);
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
    if (!under_wine()) {
        // Nor where the result name is a link to standard output's file.
        std::filesystem::rename(dir.file("p.htm.php"), dir.file("target.php"));
        ASSERT_EQ(symlink("target.php", dir.file("p.htm.php").c_str()), 0);
        to_result.stdout_file = dir.file("target.php");
        const Run_result linked = run_velmaro(dir, {"p.htm"}, to_result);
        EXPECT_EQ(linked.status, 1);
        EXPECT_EQ(linked.err, cannot_create("p.htm"));
        EXPECT_EQ(dir.read("target.php"), "old");
        std::filesystem::remove(dir.file("p.htm.php"));
    }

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

TEST_F(Velmaro, StandardOutputMovedOverTheResultAfterTheCheckIsRefused) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    // The log standard output appends to takes the result's name after the
    // early check, before the result's open: the open finds the log, and the
    // refusal must still go to standard error, not into it. strace stops the
    // run (SIGSTOP) on its way out of the early check's look at the result's
    // name, the last call before the open; the log is moved once the trace
    // shows it stopped there, and the run is let go on (SIGCONT).
    REQUIRE_NATIVE_PROCESS();
    Temp_dir rehearsal;
    for (Temp_dir* into : {&rehearsal, &dir}) {
        into->write("p.htm", "x");
        into->write("log", "earlier runs\n");
    }
    // Which look it is, counted in a rehearsal whose standard output is a
    // file too (only then is the result's name looked at early).
    auto to_log = [](const Temp_dir& in) {
        Run_options options;
        options.stdout_to = Stdout_to::file;
        options.stdout_file = in.file("log");
        return options;
    };
    // In the working folder musl asks stat for a look, glibc newfstatat.
    velmaro_test::run_program({"strace", "-qq", "-o", rehearsal.file("trace"), "-e", "trace=newfstatat,statx,stat",
                               env("VELMARO_PROGRAM"), "p.htm"},
                              rehearsal.path(), to_log(rehearsal));
    std::string result_look;
    std::istringstream looks(rehearsal.read("trace"));
    std::map<std::string, int> count;
    for (std::string line; result_look.empty() && std::getline(looks, line);) {
        const std::string call = line.substr(0, line.find('('));
        ++count[call];
        if (line.find("\"p.htm.php\"") != std::string::npos)
            result_look = call + ":when=" + std::to_string(count[call]);
    }
    ASSERT_FALSE(result_look.empty()) << "the rehearsal never looked at the result's name:\n" << rehearsal.read("trace");
    const Run_options options = to_log(dir);
    Run_result run;
    std::thread tool([&] {
        run = velmaro_test::run_program({"strace", "-f", "-qq", "-o", dir.file("trace"), "-e",
                                         "trace=open,openat,newfstatat,statx,stat", "-e",
                                         "inject=" + result_look + ":signal=SIGSTOP", env("VELMARO_PROGRAM"), "p.htm"},
                                        dir.path(), options);
    });
    // "1234 --- stopped by SIGSTOP ---"
    const bool held = trace_shows(dir.file("trace"), "stopped by SIGSTOP");
    const std::string shown = dir.read("trace");
    const bool looked = std::regex_search(shown, std::regex("stat[a-z]*\\(([^,]*, )?\"p\\.htm\\.php\""));
    const bool not_yet_opened = shown.find("\"p.htm.php\", O_") == std::string::npos;
    const int moved = held ? std::rename(dir.file("log").c_str(), dir.file("p.htm.php").c_str()) : -1;
    const pid_t stopped = held ? std::atoi(shown.c_str()) : 0;
    if (stopped > 0) kill(stopped, SIGCONT);
    tool.join();
    ASSERT_TRUE(held) << "the run was never stopped after its look at the result's name";
    ASSERT_TRUE(looked) << "the run was stopped before its early check:\n" << shown;
    ASSERT_TRUE(not_yet_opened) << "the run opened the result before it was stopped:\n" << shown;
    ASSERT_EQ(moved, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, cannot_create("p.htm"));
    EXPECT_EQ(dir.read("p.htm.php"), "earlier runs\n") << "nothing added to standard output";
    const std::string opens = dir.read("trace");
    EXPECT_NE(opens.find("\"p.htm.php\", O_"), std::string::npos) << "the run went on to open the result:\n" << opens;
}

WRITES_A_RESULT(Velmaro, TheRefusalReadsOnAConsoleAsStandardError);
TEST_F(Velmaro, TheRefusalReadsOnAConsoleAsStandardError) {
    REQUIRE_WINE("Wine's console as standard error");
    // Standard output is the result, standard error a console: the refusal
    // goes to the console as characters, not as code page 866 bytes.
    dir.write("p.htm", "x");
    dir.write("p.htm.php", "old");
    Run_options options = wine_utf8(Stdout_to::file);
    options.stdout_file = dir.file("p.htm.php");
    options.stderr_to_terminal = true;
    const Run_result run = run_velmaro(dir, {"p.htm"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(as_read(run.err), as_read(cannot_create_shown("p.htm")));
    EXPECT_EQ(dir.read("p.htm.php"), "old");
}

}  // namespace
