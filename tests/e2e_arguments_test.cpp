// The arguments and the refusals: what the tool says before and instead of
// converting, and how the names in its messages are cut.
#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        Argument_row{"none", {}, 1,
                     refusal("Не указан входной файл.\r\nДля справки наберите velmaro -?")},
        Argument_row{"two", {"a.htm", "b.htm"}, 1, refusal("Слишком много параметров во входной строке")},
        Argument_row{"help_and_another", {"-?", "x"}, 1, refusal("Слишком много параметров во входной строке")},
        Argument_row{"help", {"-?"}, 0, HELP}),
    [](const testing::TestParamInfo<Argument_row>& info) { return std::string(info.param.name); });

TEST_F(Velmaro, OtherFormsOfHelpAreNames) {
    for (const std::string argument : {"-?x", "/?", "-h", "--help", "-"}) {
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.status, 1) << argument;
        EXPECT_EQ(run.out, cannot_open(argument)) << argument;
    }
}


struct Refusal_row {
    const char* name;
    std::string page;
    std::string message;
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
        Refusal_row{"empty", "", "Входной файл пуст"},
        Refusal_row{"one_byte_too_long", "a\r\n" + std::string(10238, ' '), "Входной файл слишком длинный"},
        Refusal_row{"far_too_long", std::string(100000, 'a'), "Входной файл слишком длинный"},
        Refusal_row{"no_data", "  \r\n\t\r\n\r\n ", "Входной файл не содержит данных"},
        Refusal_row{"buffer_too_small", std::string(10240, 'x'), "Выходной буфер слишком мал"}),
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

TEST_F(Velmaro, EmptyArgumentCannotBeOpened) {
    const Run_result run = velmaro(dir, {""});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(""));
}

TEST_F(Velmaro, DirectoryAsResultCannotBeCreated) {
    dir.write("p.htm", "x");
    mkdir(dir.file("p.htm.php").c_str(), 0755);
    const Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_create("p.htm"));
}

TEST_F(Velmaro, ResultThatIsThePageCannotBeCreated) {
    // A result name that leads to the page itself: nothing may be cut.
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
        const Run_result run = velmaro(dir, {"x"});
        EXPECT_EQ(run.status, 1) << row.name;
        EXPECT_EQ(run.out, cannot_create("x")) << row.name;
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

TEST_F(VelmaroPosix, AResultWithAnyWritePermissionBitIsWritten) {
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

TEST_F(VelmaroPosix, NamesAtTheLengthLimit) {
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
