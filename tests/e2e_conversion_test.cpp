// Whole runs: a page converted, its result written and reported, and the
// few requests that takes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

TEST_F(Velmaro, ConvertsAPageAndReports) {
    dir.write("index.htm", "<p>\r\n\r\n<b>x</b>\r\n");
    const Run_result run = velmaro(dir, {"index.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done("index.htm"));
    EXPECT_EQ(dir.read("index.htm.php"), "'<p>' . \"\\n\\n\".\r\n'<b>x</b>';");
}

TEST_F(Velmaro, ReplacesAnExistingResult) {
    dir.write("p.htm", "x");
    dir.write("p.htm.php", std::string(5000, 'o'));
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("p.htm.php"), "'x';");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.htm", "p.htm.php"})) << "no new file is left behind";
}

TEST_F(Velmaro, ResultMayPassTheRoomBoundOnTheLastByte) {
    dir.write("long", std::string(10239, 'x'));
    EXPECT_EQ(velmaro(dir, {"long"}).status, 0);
    EXPECT_EQ(dir.read("long.php").size(), 10242u);
}

TEST_F(Velmaro, PageAndResultMoveInOneRequestEach) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    REQUIRE_NATIVE_PROCESS();
    // Also: each console line is handed over whole as soon as it is complete,
    // and no file needs a close-on-exec call (the tool starts no program).
    dir.write("p.htm", "a\r\n" + std::string(10000, 'b'));
    for (const char* old : {"", "old"}) {
        if (*old) dir.write("p.htm.php", old);
        EXPECT_EQ(traced_calls(dir, "p.htm"),
                  (std::vector<std::string>{"read p.htm = 10003", "write new = 10016", "rename new p.htm.php = 0",
                                            "write stdout = 2",
                                            "write stdout = " + std::to_string(done("p.htm").size() - 2)}))
            << old;
    }
}

}  // namespace
