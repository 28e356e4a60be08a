// Runs the built tool in a temporary folder and compares every byte it
// prints and writes. VELMARO_PROGRAM names the tool; VELMARO_LAUNCHER, if set,
// is put before it: wine for the Windows build, or a qemu user-mode emulator
// (qemu-aarch64) for a Linux build of another machine.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace {

using velmaro_test::cp866;
using velmaro_test::Run_result;
using velmaro_test::Run_options;
using velmaro_test::Stdout_to;
using velmaro_test::Temp_dir;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool under_launcher() { return !env("VELMARO_LAUNCHER").empty(); }

// Under qemu the tool is a Linux process like a native build: it runs as any
// user, root's rights are its rights, a file-size limit binds it; only what
// strace sees is the emulator's calls as well as the tool's. Under Wine it is
// a Windows program: it runs in root's Wine prefix only, and a file without
// write bits is read-only to it whoever runs it.
bool under_wine() {
    const std::string launcher = std::filesystem::path(env("VELMARO_LAUNCHER")).filename().string();
    return under_launcher() && !launcher.starts_with("qemu-");
}

// strace sees every call of the process it starts: under a launcher that is
// the emulator, whose own calls (loading itself, reading /proc) stand among
// the tool's and shift their count. Such cases run on the native builds.
#define REQUIRE_NATIVE_PROCESS()                                                   \
    do {                                                                           \
        if (under_launcher()) GTEST_SKIP() << "traces the tool's system calls with strace"; \
    } while (false)

// Runs the tool, or `program` in its place.
Run_result run_velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, const Run_options& options,
                       const std::string& program = env("VELMARO_PROGRAM")) {
    std::vector<std::string> command;
    if (under_launcher()) command.push_back(env("VELMARO_LAUNCHER"));
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return velmaro_test::run_program(command, dir.path(), options);
}

// The same, and checks standard error stays empty.
Run_result velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, Run_options options = {},
                   const std::string& program = env("VELMARO_PROGRAM")) {
    Run_result run = run_velmaro(dir, arguments, options, program);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error";
    return run;
}

// The tool's own new files (".velmaro.XXXXXX") left in a folder.
std::vector<std::string> new_files_left(const Temp_dir& dir, const std::string& folder = "") {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
        if (entry.path().filename().string().starts_with(".velmaro.")) left.push_back(entry.path().filename());
    return left;
}

// Which file a name leads to, through links.
ino_t inode_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

const std::string CRLF = "\r\n";

// What the error stop prints: an empty line, then the message.
std::string refusal(const std::string& utf8_message) { return CRLF + cp866(utf8_message) + CRLF; }

std::string cut255(const std::string& text) { return text.substr(0, 255); }

std::string cannot_open(const std::string& argument) {
    return CRLF + cut255(cp866("Не могу открыть файл \" ") + argument +
                         cp866(" \" возможно, он имеет недопустимое имя")) + CRLF;
}

std::string cannot_create(const std::string& argument) {
    return CRLF + cut255(cp866("Не могу создать файл \" ") + argument + ".php \"") + CRLF;
}

std::string done(const std::string& argument) {
    return CRLF + cut255(cp866("Готово.  Итоговый файл: <") + argument + ".php>") + CRLF;
}

const std::string HELP = CRLF + cp866("Программа преобразует htm-файл в php-строки") + CRLF + CRLF +
                         cp866("Использование: velmaro  <имя_файла> ") + CRLF + CRLF +
                         cp866("Итог записывается в файл <имя_файла.php> ") + CRLF + CRLF;

class Velmaro : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(env("VELMARO_PROGRAM").empty()) << "VELMARO_PROGRAM is not set"; }
    Temp_dir dir;
};

// Cases that mount a file system, run the tool as nobody or show what only
// root may do need root. CI runs as root: there a missing right is a failure.
#define REQUIRE_ROOT(why)                                                          \
    do {                                                                           \
        if (geteuid() != 0) {                                                      \
            if (!env("CI").empty()) FAIL() << "CI must run the tests as root: " << why; \
            GTEST_SKIP() << "needs root: " << why;                                 \
        }                                                                          \
    } while (false)

// Rights do not bind root, so some runs are made as nobody: the test folder
// is opened to everyone, and a copy of the program in it is sure to be in
// nobody's reach.
std::string program_for_nobody(const Temp_dir& dir) {
    chmod(dir.path().c_str(), 0777);
    std::filesystem::copy_file(env("VELMARO_PROGRAM"), dir.file("velmaro"));
    chmod(dir.file("velmaro").c_str(), 0755);
    return dir.file("velmaro");
}

// --- arguments and help ---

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

// --- conversions ---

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

TEST_F(Velmaro, ResultMayPassTheRoomBoundOnTheLastByte) {
    dir.write("long", std::string(10239, 'x'));
    EXPECT_EQ(velmaro(dir, {"long"}).status, 0);
    EXPECT_EQ(dir.read("long.php").size(), 10242u);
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

// --- refusals: each leaves no result and keeps an old one untouched ---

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

// --- long arguments: cut at 255 bytes, messages cut at 255 bytes ---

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

// --- failures the tool does not test itself: the runtime stop ---

// "Runtime error N at $XXXXXXXX", the same address again, up to nine routine
// lines, and an empty line.
void expect_runtime_stop(const std::string& out, int number) {
    const std::regex form("Runtime error " + std::to_string(number) +
                          " at \\$([0-9A-F]{8})\r\n  \\$([0-9A-F]{8})\r\n(  \\$[0-9A-F]{8}\r\n){0,9}\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, form)) << out;
    EXPECT_EQ(match[1], match[2]);
}

// Where a symbolic link points; empty if the name is none (any more).
std::string link_target(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// The routine lines of a runtime stop's report, innermost first.
std::vector<std::string> routine_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream report(out);
    for (std::string line; std::getline(report, line) && line != "\r";) lines.push_back(line);
    return lines.size() > 2 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : std::vector<std::string>{};
}

class VelmaroPosix : public Velmaro {};

// A tmpfs of a few pages, mounted for one case to be filled up.
class Small_disk {
public:
    explicit Small_disk(const std::string& path) : path_(path) {
        mkdir(path.c_str(), 0755);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    }
    ~Small_disk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    Small_disk(const Small_disk&) = delete;
    Small_disk& operator=(const Small_disk&) = delete;

    bool mounted() const { return mounted_; }

    // Fills the disk, then frees one page of it again.
    void fill_leaving_one_page() const {
        const std::string filler = path_ + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(ftruncate(fd, size - 4096), 0);
        close(fd);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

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

TEST_F(VelmaroPosix, ShortReadsAreNotTheEndOfThePage) {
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
    EXPECT_EQ(run.out, refusal("Входной файл слишком длинный"));
    EXPECT_FALSE(dir.exists("maps.php"));
}

TEST_F(VelmaroPosix, RuntimeStopListsRoutinesInnermostFirst) {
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

// The reads, writes and renames of a run, as strace sees them: "read p.htm
// = 10003", "write new = 10016" (the tool's new file beside the result),
// "rename new p.htm.php = 0", "write stdout = 2"; and any fcntl.
std::vector<std::string> traced_calls(const Temp_dir& dir, const std::string& argument) {
    velmaro_test::run_program({"strace", "-qq", "-y", "-e", "trace=read,write,rename,renameat,renameat2,fcntl", "-o",
                               dir.file("trace"), env("VELMARO_PROGRAM"), argument},
                              dir.path());
    auto name_of = [](const std::string& text) -> std::string {
        if (text.find("/.velmaro.") != std::string::npos || text.starts_with("\".velmaro.")) return "new";
        if (text.ends_with("/p.htm>") || text == "\"p.htm\"") return "p.htm";
        if (text.ends_with("/p.htm.php>") || text == "\"p.htm.php\"") return "p.htm.php";
        return text;
    };
    std::vector<std::string> calls;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string call = line.substr(0, line.find('('));
        const std::string result = line.substr(line.rfind('='));
        const std::string first = line.substr(call.size() + 1, line.find_first_of(",)") - call.size() - 1);
        const std::string file = first.substr(0, first.find('>') + 1);
        if (call.starts_with("rename")) {
            const size_t second = line.find(", ") + 2;
            calls.push_back("rename " + name_of(first) + " " +
                            name_of(line.substr(second, line.find_first_of(",)", second) - second)) + " " + result);
        } else if (first.starts_with("1<")) {
            calls.push_back(call + " stdout " + result);
        } else if (name_of(file) != file) {  // the loader's and the sanitizers' own files are left out
            calls.push_back(call + " " + name_of(file) + (call == "fcntl" ? "" : " " + result));
        }
    }
    return calls;
}

TEST_F(VelmaroPosix, PageAndResultMoveInOneRequestEach) {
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

TEST_F(VelmaroPosix, ConsoleLinesGoOutInPiecesOf256Bytes) {
    REQUIRE_NATIVE_PROCESS();
    // A message cut at 255 bytes and its CR LF make 257 bytes.
    EXPECT_EQ(traced_calls(dir, std::string(300, 'm')),
              (std::vector<std::string>{"write stdout = 2", "write stdout = 256", "write stdout = 1"}));
}

TEST_F(VelmaroPosix, StdoutFailuresStopWith101) {
    dir.write("p.htm", "x");
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    // A log at the file-size limit already, and one that takes only part of
    // the next line.
    for (const size_t log_size : {4096, 4095}) {
        for (Stdout_to to : {Stdout_to::dev_full, Stdout_to::closed_pipe, Stdout_to::file}) {
            for (const Row& row : {Row{"help", {"-?"}}, Row{"refusal", {}}, Row{"success", {"p.htm"}}}) {
                dir.write("log", std::string(log_size, '.'));
                Run_options options;
                options.stdout_to = to;
                options.stdout_file = dir.file("log");
                if (to == Stdout_to::file) options.file_size_limit = 4096;
                const Run_result run = velmaro(dir, row.arguments, options);
                EXPECT_EQ(run.status, 101) << row.name << " " << static_cast<int>(to) << " " << log_size;
            }
        }
    }
    EXPECT_EQ(dir.read("p.htm.php"), "'x';") << "the result was written before the report failed";
}

TEST_F(VelmaroPosix, PageFromAPipeIsReadToItsEnd) {
    // A pipe delivers the page in pieces; a short read is no end there.
    ASSERT_EQ(mkfifo(dir.file("pipe.htm").c_str(), 0644), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = open(dir.file("pipe.htm").c_str(), O_WRONLY);
        const bool ok = fd >= 0 && ::write(fd, "first\r\n", 7) == 7 && usleep(200000) == 0 &&
                        ::write(fd, "second", 6) == 6;
        _exit(ok ? 0 : 1);
    }
    const Run_result run = velmaro(dir, {"pipe.htm"});
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("pipe.htm.php"), "'first' . \"\\n\".\r\n'second';");
}

TEST_F(VelmaroPosix, UnreadablePageStopsWith100) {
    // A file that opens for reading but whose reads fail.
    const Run_result run = velmaro(dir, {"/proc/self/mem"});
    EXPECT_EQ(run.status, 100);
    expect_runtime_stop(run.out, 100);
}

// --- how the result reaches the disk ---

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

// A run under strace that makes the system refuse calls of the tool's.
Run_result velmaro_with_fault(const Temp_dir& dir, const std::string& argument, const std::string& fault) {
    return velmaro_test::run_program(
        {"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + fault, env("VELMARO_PROGRAM"), argument}, dir.path());
}

// Which call of its kind touches a file whose name holds `marker` first, in
// a run in `dir`: "close:when=3". The loader and the sanitizers make calls of
// their own, so they are counted in a run like the one to come.
std::string nth_call(const Temp_dir& dir, const std::string& argument, const std::string& calls,
                     const std::string& marker) {
    velmaro_test::run_program({"strace", "-qq", "-y", "-e", "trace=" + calls, "-o", dir.file("trace"),
                               env("VELMARO_PROGRAM"), argument},
                              dir.path());
    std::map<std::string, int> seen;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string call = line.substr(0, line.find('('));
        ++seen[call];
        if (line.find(marker) != std::string::npos) return call + ":when=" + std::to_string(seen[call]);
    }
    ADD_FAILURE() << "no " << calls << " of a file named *" << marker << "*";
    return calls;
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

// --- Linux: a terminal whose locale is UTF-8 reads the texts in UTF-8 ---

// Standard output as given, and only the locale variables named set.
Run_options with_locale(Stdout_to to, const std::vector<std::string>& locale) {
    Run_options options;
    options.stdout_to = to;
    options.environment = {"LC_ALL", "LC_CTYPE", "LANG"};
    options.environment.insert(options.environment.end(), locale.begin(), locale.end());
    return options;
}

const Run_options UTF8_TERMINAL = with_locale(Stdout_to::terminal, {"LANG=C.UTF-8"});

const std::string HELP_IN_UTF8 =
    "\r\nПрограмма преобразует htm-файл в php-строки\r\n"
    "\r\nИспользование: velmaro  <имя_файла> \r\n"
    "\r\nИтог записывается в файл <имя_файла.php> \r\n\r\n";

TEST_F(VelmaroPosix, OnlyAUtf8TerminalGetsUtf8) {
    struct Row {
        const char* name;
        Stdout_to to;
        std::vector<std::string> locale;
        bool utf8;
    };
    for (const Row& row : {Row{"terminal_lang", Stdout_to::terminal, {"LANG=C.UTF-8"}, true},
                           Row{"terminal_lc_all", Stdout_to::terminal, {"LC_ALL=en_US.utf8", "LANG=C"}, true},
                           Row{"terminal_lc_all_overrides", Stdout_to::terminal, {"LC_ALL=C", "LANG=C.UTF-8"}, false},
                           Row{"terminal_koi8", Stdout_to::terminal, {"LANG=ru_RU.KOI8-R"}, false},
                           Row{"terminal_no_locale", Stdout_to::terminal, {}, false},
                           Row{"pipe_utf8", Stdout_to::pipe, {"LANG=C.UTF-8"}, false}}) {
        const Run_result run = velmaro(dir, {"-?"}, with_locale(row.to, row.locale));
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.out, row.utf8 ? HELP_IN_UTF8 : HELP) << row.name;
    }
}

TEST_F(VelmaroPosix, RefusalsReadOnAUtf8Terminal) {
    // The no-argument message holds a line end of its own.
    Run_result run = velmaro(dir, {}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\r\nНе указан входной файл.\r\nДля справки наберите velmaro -?\r\n");

    dir.write("p.htm", "");
    run = velmaro(dir, {"p.htm"}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\r\nВходной файл пуст\r\n");
}

TEST_F(VelmaroPosix, FileNameShowsAsItselfOnAUtf8Terminal) {
    dir.write("страница.htm", "x");
    const Run_result run = velmaro(dir, {"страница.htm"}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\r\nГотово.  Итоговый файл: <страница.htm.php>\r\n");
    EXPECT_EQ(dir.read("страница.htm.php"), "'x';");
}

TEST_F(VelmaroPosix, FileNameCannotSendEscapesToATerminal) {
    const std::string name = "страница\x1b]0;title\x07\x9b" "31m.htm";
    Run_result run = velmaro(dir, {name}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\r\nНе могу открыть файл \" страница?]0;title?\x9b" "31m.htm \" возможно, он имеет недопустимое имя\r\n");

    // A terminal in another locale: the exact bytes, but no controls of the
    // name (there 0x9B is CSI); its UTF-8 letters are bytes of no meaning.
    run = velmaro(dir, {name}, with_locale(Stdout_to::terminal, {"LANG=C"}));
    EXPECT_EQ(run.status, 1);
    std::string hidden = "страница?]0;title??31m.htm";
    for (char& byte : hidden)
        if (static_cast<unsigned char>(byte) >= 0x80 && static_cast<unsigned char>(byte) <= 0x9F) byte = '?';
    EXPECT_EQ(run.out, cannot_open(hidden));

    // A pipe gets the name's bytes as they are.
    run = velmaro(dir, {name}, with_locale(Stdout_to::pipe, {"LANG=C.UTF-8"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(name));
}

TEST_F(VelmaroPosix, MessagesAreCutBeforeTheyAreTranscoded) {
    // Cut at 255 bytes of code page 866, then every Cyrillic letter grows.
    const std::string argument(300, 'm');
    const Run_result run = velmaro(dir, {argument}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, velmaro_test::utf8_from_cp866(cannot_open(argument.substr(0, 255))));
}

// --- Windows under Wine: the console, Unicode names, write failures ---

class VelmaroWine : public Velmaro {
protected:
    void SetUp() override {
        Velmaro::SetUp();
        ASSERT_TRUE(under_wine()) << "runs velmaro.exe under Wine only";
    }
};

// Wine decodes the command line and encodes console text in the Unix
// locale's character set: UTF-8 here.
Run_options wine_utf8(Stdout_to to) {
    Run_options options;
    options.stdout_to = to;
    options.environment = {"LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"};
    return options;
}

// What a person reads on the terminal: Wine's console draws with escape
// sequences (cursor shown and hidden, line erased) and CRs of its own, so
// those go and each line ends in LF.
std::string as_read(const std::string& terminal) {
    static const std::regex drawing("\x1b\\[[0-9;?]*[@-~]|\x1b\\][^\x07]*\x07|\r");
    return std::regex_replace(terminal, drawing, "");
}

TEST_F(VelmaroWine, HelpAndRefusalsReadOnAConsole) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string shown;
    };
    dir.write("p.htm", "");
    for (const Row& row :
         // Wine's console erases to the line's end instead of writing its last blanks.
         {Row{"help", {"-?"}, 0,
              "\nПрограмма преобразует htm-файл в php-строки\n\nИспользование: velmaro  <имя_файла>\n"
              "\nИтог записывается в файл <имя_файла.php>\n\n"},
          Row{"no_argument", {}, 1, "\nНе указан входной файл.\nДля справки наберите velmaro -?\n"},
          Row{"empty_page", {"p.htm"}, 1, "\nВходной файл пуст\n"}}) {
        const Run_result run = velmaro(dir, row.arguments, wine_utf8(Stdout_to::terminal));
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_EQ(as_read(run.out), row.shown) << row.name;
    }
}

TEST_F(VelmaroWine, FileNamesShowOnAConsoleButNotTheirControls) {
    dir.write("страница.htm", "x");
    Run_result run = velmaro(dir, {"страница.htm"}, wine_utf8(Stdout_to::terminal));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(as_read(run.out), "\nГотово.  Итоговый файл: <страница.htm.php>\n");

    // The message is cut at 255 bytes inside a letter, which shows as U+FFFD.
    std::string letters;
    for (int i = 0; i < 127; ++i) letters += "я";
    run = velmaro(dir, {"a" + letters}, wine_utf8(Stdout_to::terminal));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(as_read(run.out), "\nНе могу открыть файл \" a" + letters.substr(0, 230) + "\uFFFD\n");

    // An escape separates words unless quoted: the exact command line does that.
    ASSERT_FALSE(env("VELMARO_COMMAND_LINE_RUNNER").empty()) << "VELMARO_COMMAND_LINE_RUNNER is not set";
    Run_options options = wine_utf8(Stdout_to::terminal);
    options.environment.push_back("VELMARO_COMMAND_LINE=|velmaro.exe \"a\x1b[31mb\x7f.htm\"");
    run = velmaro_test::run_program({env("VELMARO_LAUNCHER"), env("VELMARO_COMMAND_LINE_RUNNER")}, dir.path(),
                                    options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(as_read(run.out), "\nНе могу открыть файл \" a?[31mb?.htm \" возможно, он имеет недопустимое имя\n");
}

TEST_F(VelmaroWine, UnicodeNamesConvert) {
    // Through a pipe the report names the page in the bytes it arrived as.
    for (const std::string name : {"страница.htm", "页面.htm", "\U0001F600.htm"}) {
        dir.write(name, "x");
        const Run_result run = velmaro(dir, {name}, wine_utf8(Stdout_to::pipe));
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, done(name)) << name;
        EXPECT_EQ(dir.exists(name + ".php") ? dir.read(name + ".php") : "(none)", "'x';") << name;
    }
}

TEST_F(VelmaroWine, WriteFailuresStopWithTheirIoErrorNumbers) {
    REQUIRE_ROOT("mounts a small tmpfs");
    // A full disk and /dev/full both fail as a full disk: 101, not the
    // system error code (112).
    dir.write("p.htm", "x");
    ASSERT_EQ(symlink("/dev/full", dir.file("p.htm.php").c_str()), 0);
    Run_result run = velmaro(dir, {"p.htm"});
    EXPECT_EQ(run.status, 101) << "result that is /dev/full through a link";
    expect_runtime_stop(run.out, 101);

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

// --- Windows: command lines the tool splits itself ---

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

const std::string TOO_MANY = refusal("Слишком много параметров во входной строке");
const std::string NO_ARGUMENT = refusal("Не указан входной файл.\r\nДля справки наберите velmaro -?");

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
