// The command line and the help: what the tool makes of its one argument,
// the names that gives the page and the result, and how messages cut them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <filesystem>
#include <sys/stat.h>

#include "e2e_support.h"

namespace {

using namespace velmaro_e2e;

struct Argument_row {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string output;
};

void PrintTo(const Argument_row& row, std::ostream* os) { *os << row.name; }

class Arguments : public Velmaro, public testing::WithParamInterface<Argument_row> {};

TEST_P(Arguments, AreCheckedBeforeAnyFile) {
    dir.write("-?", "a page named like the help switch");
    const Run_result run = velmaro(dir, GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().output);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"-?"}) << "no file is written";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    testing::Values(
        Argument_row{"none", {}, 1, refusal(Text::no_argument)},
        Argument_row{"two", {"a.htm", "b.htm"}, 1, refusal(Text::too_many_arguments)},
        Argument_row{"help_and_another", {"-?", "x"}, 1, refusal(Text::too_many_arguments)},
        Argument_row{"help", {"-?"}, 0, HELP}),
    [](const testing::TestParamInfo<Argument_row>& info) { return std::string(info.param.name); });

TEST_F(Velmaro, OtherFormsOfHelpAreNames) {
    for (const std::string argument : {"-?x", "/?", "-h", "--help", "-"}) {
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.status, 1) << argument;
        EXPECT_EQ(run.out, cannot_open(argument)) << argument;
    }
}

TEST_F(Velmaro, EmptyArgumentCannotBeOpened) {
    const Run_result run = velmaro(dir, {""});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(""));
}

TEST_F(Velmaro, TheWholeArgumentNamesThePage) {
    // Names past 255 bytes are used whole; only the messages are cut.
    mkdir(dir.file("sub").c_str(), 0755);
    const std::string folder = "sub/" + std::string(200, 'f');
    mkdir(dir.file(folder).c_str(), 0755);
    const std::string page = folder + "/" + std::string(50, 'p') + ".htm";  // 259 bytes
    dir.write(page, "x");
    Run_result run;
    // Wine opens no name past MAX_PATH through the ANSI calls.
    if (!under_wine()) {
        run = velmaro(dir, {page});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, done(page));
        EXPECT_EQ(dir.read(page + ".php"), "'x';");
    }

    // A name whose result name is at the length limit: no new file fits
    // beside it, so the result is made or written in place.
    if (!under_wine()) {
        dir.write("p", "z");
        std::string at_limit;
        while (at_limit.size() < 4091 - 1) at_limit += "./";
        at_limit += "p";  // 4091 bytes; its result name, 4095
        for (const char* old : {"", "old"}) {
            if (*old) dir.write("p.php", old);
            run = velmaro(dir, {at_limit});
            EXPECT_EQ(run.status, 0) << old;
            EXPECT_EQ(dir.read("p.php"), "'z';") << old;
        }
        EXPECT_TRUE(new_files_left(dir).empty());
    }

    // A name whose first 255 bytes name another page does not reach it.
    const std::string other = page.substr(0, 255);
    dir.write(other, "y");
    run = velmaro(dir, {page + "l"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(page + "l"));
    EXPECT_FALSE(dir.exists(other + ".php"));
}

TEST_F(Velmaro, ALongestNameGetsItsResult) {
    // A 251-byte page name makes a 255-byte result name, the longest a folder
    // holds; the new file beside it needs no longer one. Made and replaced.
    const std::string page = std::string(247, 'n') + ".htm";
    dir.write(page, "x");
    for (const char* old : {"", "old"}) {
        if (*old) dir.write(page + ".php", old);
        const Run_result run = velmaro(dir, {page});
        EXPECT_EQ(run.status, 0) << old;
        EXPECT_EQ(dir.read(page + ".php"), "'x';") << old;
        EXPECT_TRUE(new_files_left(dir).empty()) << old;
    }
}

TEST_F(Velmaro, ArgumentLongerThanAnyNameCannotBeOpened) {
    const std::string argument = std::string(5000, 'a');
    const Run_result run = velmaro(dir, {argument});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(argument));
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(Velmaro, NamesAtTheLengthLimit) {
    REQUIRE_LINUX("Linux's longest name, 4095 bytes");
    // The page's name and the result's, 4 bytes longer, must both fit the
    // longest name Linux opens, 4095 bytes.
    struct Row {
        const char* name;
        std::string page;     // the page file
        std::string argument;
        int status;
        std::string output;
        std::string result;   // the result file the run leaves, if any
    };
    auto path_of = [](size_t length, const std::string& page) {
        std::string path;
        while (path.size() < length - page.size()) path += "./";
        return path + page;
    };
    const std::string longest = path_of(4091, "a"), too_long_for_the_result = path_of(4095, "b"),
                      longer_than_a_name = path_of(4095, "c") + "x";
    ASSERT_EQ(longest.size(), 4091u);
    ASSERT_EQ(too_long_for_the_result.size(), 4095u);
    ASSERT_EQ(longer_than_a_name.size(), 4096u);
    for (const Row& row : {Row{"result name at the limit", "a", longest, 0, done(longest), "a.php"},
                           Row{"page name at the limit", "b", too_long_for_the_result, 1,
                               cannot_create(too_long_for_the_result), ""},
                           Row{"first 4095 bytes name a page", "c", longer_than_a_name, 1,
                               cannot_open(longer_than_a_name), ""}}) {
        dir.write(row.page, "x");
        const Run_result run = velmaro(dir, {row.argument});
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_EQ(run.out, row.output) << row.name;
        if (!row.result.empty()) {
            EXPECT_EQ(dir.read(row.result), "'x';") << row.name;
        } else {
            EXPECT_FALSE(dir.exists(row.page + ".php")) << row.name;
        }
        EXPECT_TRUE(new_files_left(dir).empty()) << row.name;
    }
}

TEST_F(Velmaro, MessagesAreCutAt255Bytes) {
    struct Row {
        size_t length;
        bool exists;
    };
    // Around the lengths where each message stops being whole.
    for (const Row& row : {Row{194, false}, Row{195, false}, Row{225, true}, Row{226, true},
                           Row{230, true}, Row{231, true}, Row{255, false}, Row{300, false}}) {
        mkdir(dir.file("d").c_str(), 0755);
        // A path of the wanted length whose last part stays a legal name.
        const std::string argument = "d/" + std::string(120, 'a') + "/" + std::string(row.length - 123, 'b');
        mkdir(dir.file("d/" + std::string(120, 'a')).c_str(), 0755);
        if (row.exists) dir.write(argument, "x");
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.out, row.exists ? done(argument) : cannot_open(argument)) << row.length;
        EXPECT_EQ(run.status, row.exists ? 0 : 1) << row.length;
        std::filesystem::remove_all(dir.file("d"));
    }
}

TEST_F(Velmaro, CannotCreateMessageIsCutAt255Bytes) {
    for (size_t length : {226, 227, 240}) {
        const std::string folder = std::string(120, 'f');
        mkdir(dir.file(folder).c_str(), 0755);
        const std::string argument = folder + "/" + std::string(length - 121, 'c');
        dir.write(argument, "x");
        mkdir(dir.file(argument + ".php").c_str(), 0755);
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.status, 1) << length;
        EXPECT_EQ(run.out, cannot_create(argument)) << length;
        std::filesystem::remove_all(dir.file(folder));
    }
}

}  // namespace
