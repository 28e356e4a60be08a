// What the tool refuses before anything is written: a page it cannot open or
// will not convert, a result it may not create, the page as its own result.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

struct Refusal_row {
    const char* name;
    std::string page;
    Text message;
};

void PrintTo(const Refusal_row& row, std::ostream* os) { *os << row.name; }

class Refusals : public Velmaro, public testing::WithParamInterface<Refusal_row> {};

TEST_P(Refusals, KeepAnOldResult) {
    dir.write("p.htm", GetParam().page);
    dir.write("p.htm.php", "old");
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, refusal(GetParam().message));
    EXPECT_EQ(dir.read("p.htm.php"), "old");
}

TEST_P(Refusals, CreateNoResult) {
    dir.write("p.htm", GetParam().page);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, refusal(GetParam().message));
    EXPECT_FALSE(dir.exists("p.htm.php"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        Refusal_row{"empty", "", Text::page_empty},
        Refusal_row{"one_byte_too_long", "a\r\n" + std::string(10238, ' '), Text::page_too_long},
        Refusal_row{"far_too_long", std::string(100000, 'a'), Text::page_too_long},
        Refusal_row{"no_data", "  \r\n\t\r\n\r\n ", Text::page_holds_no_data},
        Refusal_row{"buffer_too_small", std::string(10240, 'x'), Text::buffer_too_small}),
    [](const testing::TestParamInfo<Refusal_row>& info) { return std::string(info.param.name); });

TEST_F(Velmaro, MissingPageCannotBeOpened) {
    const Run_result run = velmaro(dir, {"missing.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open("missing.htm"));
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(Velmaro, DirectoryAsPageCannotBeOpened) {
    mkdir(dir.file("folder").c_str(), 0755);
    const Run_result run = velmaro(dir, {"folder"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open("folder"));
    EXPECT_FALSE(dir.exists("folder.php"));
}

TEST_F(Velmaro, DirectoryAsResultCannotBeCreated) {
    dir.write("p.htm", "x");
    mkdir(dir.file("p.htm.php").c_str(), 0755);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
}

TEST_F(Velmaro, ResultThatIsThePageCannotBeCreated) {
    // A result name that leads to the page itself: nothing may be cut, and
    // it is told at once, without a wait. On Windows the page is let go once
    // read: held open, it would refuse the result's open as a file another
    // program holds, and the run would wait it out first.
    const std::string page = "hello\r\nworld";
    struct Row {
        const char* name;
        int (*make)(const std::string& to, const std::string& name);  // 0 once the link is made
    };
    const Row rows[] = {
        {"symbolic link", [](const std::string&, const std::string& name) { return symlink("x", name.c_str()); }},
        {"hard link", [](const std::string& to, const std::string& name) { return link(to.c_str(), name.c_str()); }},
    };
    for (const Row& row : rows) {
        dir.write("x", page);
        ASSERT_EQ(row.make(dir.file("x"), dir.file("x.php")), 0) << row.name;
        const bool symbolic = std::filesystem::is_symlink(dir.file("x.php"));
        Temp_dir traces;
        const Paused_run paused = velmaro_counting_pauses(dir, "x", traces);
        const Run_result& run = paused.run;
        EXPECT_EQ(run.status, 1) << row.name;
        EXPECT_EQ(run.out, cannot_create("x")) << row.name;
        EXPECT_EQ(run.err, "") << row.name;
        if (paused.pauses >= 0) {
            EXPECT_EQ(paused.pauses, 0) << row.name << ": the run waited before it refused";
        }
        EXPECT_EQ(dir.read("x"), page) << row.name;
        EXPECT_EQ(std::filesystem::is_symlink(dir.file("x.php")), symbolic) << row.name;
        EXPECT_TRUE(std::filesystem::equivalent(dir.file("x"), dir.file("x.php"))) << row.name;
        std::filesystem::remove(dir.file("x.php"));
        std::filesystem::remove(dir.file("x"));
    }
}

TEST_F(Velmaro, ReadOnlyResultCannotBeCreatedEvenByRoot) {
    // No write permission bit says "keep this", to root as well.
    if (!under_wine()) REQUIRE_ROOT("only root may open a read-only file for writing");
    dir.write("r.htm", "x");
    dir.write("r.htm.php", "kept");
    chmod(dir.file("r.htm.php").c_str(), 0444);
    const Run_result run = velmaro(dir, {"r.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("r.htm"));
    EXPECT_EQ(dir.read("r.htm.php"), "kept");
}

TEST_F(Velmaro, AResultWithAnyWritePermissionBitIsWritten) {
    REQUIRE_LINUX("Unix rights, which bind all but root");
    // Only a file without any says "keep this": one its group or others may
    // write is root's to write as well.
    REQUIRE_ROOT("writes a file its owner may not write");
    dir.write("r.htm", "x");
    for (const mode_t mode : {0464, 0446}) {
        dir.write("r.htm.php", "old");
        chmod(dir.file("r.htm.php").c_str(), mode);
        const Run_result run = velmaro(dir, {"r.htm"});
        EXPECT_EQ(run.status, 0) << std::oct << mode;
        EXPECT_EQ(run.out, done("r.htm")) << std::oct << mode;
        EXPECT_EQ(dir.read("r.htm.php"), "'x';") << std::oct << mode;
    }
}

TEST_F(Velmaro, ThePageKeepsItsNumberUntilTheResultIsCompared) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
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
        const std::string trace = run_dir.file("trace");
        std::thread tool([&] {
            run = velmaro_test::run_program({"strace", "-qq", "-o", trace, "-e", "trace=open,openat", "-e",
                                             "inject=" + fault + ":delay_enter=1000000", env("VELMARO_PROGRAM"), "p.htm"},
                                            run_dir.path());
        });
        // Swapped once the run holds the page and waits at the result's open.
        EXPECT_TRUE(trace_shows(trace, "\"p.htm.php\"")) << "attempt " << attempt << ": the run never got there";
        std::filesystem::remove(run_dir.file("p.htm"));
        run_dir.write("p.htm.php", "old");
        tool.join();
        EXPECT_EQ(run.status, 0) << "attempt " << attempt;
        EXPECT_EQ(run.out, done("p.htm")) << "attempt " << attempt;
        EXPECT_EQ(run_dir.read("p.htm.php"), "'x';") << "attempt " << attempt;
    }
}

}  // namespace
