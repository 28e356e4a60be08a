// Replacing a result in one step: a new file written beside it and renamed
// over it, so that readers never see part of it, under a name nobody foretells.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, ReadersSeeTheOldResultOrTheNewNeverPart) {
    REQUIRE_LINUX("300 runs, minutes under Wine");
    // A site that includes the result while it is made again: every read
    // must be one whole result.
    const Reads reads = read_while_replaced(dir, 300);
    EXPECT_GT(reads.whole, 0);
    EXPECT_EQ(reads.partial, 0) << "of " << reads.whole + reads.partial << " reads";
    EXPECT_TRUE(new_files_left(dir).empty());
}

WRITES_A_RESULT(Velmaro, ResultsWhoseNamesDifferInCaseAreEachKept);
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

TEST_F(Velmaro, AnAppendOnlyFolderKeepsTheNewFileButEmptied) {
    REQUIRE_LINUX("an append-only folder (chattr +a)");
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

WRITES_A_RESULT(Velmaro, AFolderThatTakesNoNewFileHasTheResultWrittenInPlace);
TEST_F(Velmaro, AFolderThatTakesNoNewFileHasTheResultWrittenInPlace) {
    // An immutable folder refuses the new file (EPERM; Windows sees access
    // denied) but lets its result be written: written in place, the same file.
    REQUIRE_ROOT("makes a folder immutable");
    mkdir(dir.file("fixed").c_str(), 0755);
    dir.write("fixed/p.htm", "x");
    dir.write("fixed/p.htm.php", "old");
    if (velmaro_test::run_program({"chattr", "+i", dir.file("fixed")}, dir.path()).status != 0)
        GTEST_SKIP() << "this file system has no immutable folders";
    struct Undo {
        std::string folder;
        ~Undo() { velmaro_test::run_program({"chattr", "-i", folder}, "/"); }
    } undo{dir.file("fixed")};
    const ino_t before = inode_of(dir.file("fixed/p.htm.php"));
    const Run_result run = velmaro(dir, {"fixed/p.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("fixed/p.htm"));
    EXPECT_EQ(dir.read("fixed/p.htm.php"), "'x';");
    EXPECT_EQ(inode_of(dir.file("fixed/p.htm.php")), before);
    EXPECT_TRUE(new_files_left(dir, "fixed").empty());
}

// The name of the tool's new file in a trace of its calls.
std::string new_name_in(const std::string& trace) {
    const size_t at = trace.find(".velmaro.");
    return at == std::string::npos ? "" : trace.substr(at, 15);
}

TEST_F(Velmaro, NewFileNamesDifferWithoutAddressRandomisation) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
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

}  // namespace
