// Runs the built tool in a temporary folder and compares every byte it
// prints and writes. VELMARO_PROGRAM names the tool; VELMARO_LAUNCHER, if set,
// is put before it: wine for the Windows build, or a qemu user-mode emulator
// (qemu-aarch64) for a Linux build of another machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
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
// user, root's rights are its rights, strace sees its calls; every case holds.
// Under Wine it is a Windows program: it runs in root's Wine prefix only, and
// a file without write bits is read-only to it whoever runs it.
bool under_wine() {
    const std::string launcher = std::filesystem::path(env("VELMARO_LAUNCHER")).filename().string();
    return under_launcher() && !launcher.starts_with("qemu-");
}

// The launcher, if any, and the program.
std::vector<std::string> tool_command(const std::string& program) {
    if (!under_launcher()) return {program};
    return {env("VELMARO_LAUNCHER"), program};
}

// Runs the tool, or `program` in its place, and checks standard error stays empty.
Run_result velmaro(const Temp_dir& dir, const std::vector<std::string>& arguments, Run_options options = {},
                   const std::string& program = env("VELMARO_PROGRAM")) {
    std::vector<std::string> command = tool_command(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    Run_result run = velmaro_test::run_program(command, dir.path(), options);
    EXPECT_EQ(run.err, "") << "nothing goes to standard error";
    return run;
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

TEST_F(Velmaro, LongArgumentIsCutBeforeUse) {
    // The page is found under the first 255 bytes of the argument, and the
    // result name is those bytes with ".php" appended, whole.
    mkdir(dir.file("sub").c_str(), 0755);
    const std::string cut = "sub/" + std::string(251, 'p');
    dir.write(cut, "x");
    const Run_result run = velmaro(dir, {cut + "IGNORED"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done(cut));
    EXPECT_EQ(run.out.size(), 2 + 255 + 2u) << "the argument in the done message is cut";
    EXPECT_EQ(dir.read(cut + ".php"), "'x';");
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
        const std::string used = argument.substr(0, 255);
        mkdir(dir.file("d/" + std::string(120, 'a')).c_str(), 0755);
        if (row.exists) dir.write(used, "x");
        const Run_result run = velmaro(dir, {argument});
        EXPECT_EQ(run.out, row.exists ? done(used) : cannot_open(used)) << row.length;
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

// The reads and writes of a run, as strace sees them: "read p.htm = 10003",
// "write p.htm.php = 10016", "write stdout = 2". Under qemu the emulator makes
// the program's calls itself, one for one; its own reads of other files are
// left out like any other file's.
std::vector<std::string> traced_calls(const Temp_dir& dir, const std::string& argument) {
    std::vector<std::string> command = {"strace", "-qq", "-y", "-e", "trace=read,write", "-o", dir.file("trace")};
    for (const std::string& word : tool_command(env("VELMARO_PROGRAM"))) command.push_back(word);
    command.push_back(argument);
    velmaro_test::run_program(command, dir.path());
    std::vector<std::string> calls;
    std::istringstream trace(dir.read("trace"));
    for (std::string line; std::getline(trace, line);) {
        const std::string call = line.substr(0, line.find('('));
        const std::string result = line.substr(line.rfind('='));
        const std::string fd = line.substr(call.size() + 1, line.find('>') - call.size());
        if (fd.starts_with("1<")) calls.push_back(call + " stdout " + result);
        else if (fd.ends_with("/p.htm>")) calls.push_back(call + " p.htm " + result);
        else if (fd.ends_with("/p.htm.php>")) calls.push_back(call + " p.htm.php " + result);
    }
    return calls;
}

TEST_F(VelmaroPosix, PageAndResultMoveInOneRequestEach) {
    // Also: each console line is handed over whole as soon as it is complete.
    dir.write("p.htm", "a\r\n" + std::string(10000, 'b'));
    EXPECT_EQ(traced_calls(dir, "p.htm"),
              (std::vector<std::string>{"read p.htm = 10003", "write p.htm.php = 10016", "write stdout = 2",
                                        "write stdout = " + std::to_string(done("p.htm").size() - 2)}));
}

TEST_F(VelmaroPosix, ConsoleLinesGoOutInPiecesOf256Bytes) {
    // A message cut at 255 bytes and its CR LF make 257 bytes.
    EXPECT_EQ(traced_calls(dir, std::string(300, 'm')),
              (std::vector<std::string>{"write stdout = 2", "write stdout = 256", "write stdout = 1"}));
}

TEST_F(VelmaroPosix, StdoutFailuresStopWith101) {
    dir.write("p.htm", "x");
    // A log that has reached the file-size limit already.
    dir.write("log", std::string(4096, '.'));
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    for (Stdout_to to : {Stdout_to::dev_full, Stdout_to::closed_pipe, Stdout_to::file}) {
        for (const Row& row : {Row{"help", {"-?"}}, Row{"refusal", {}}, Row{"success", {"p.htm"}}}) {
            Run_options options;
            options.stdout_to = to;
            options.stdout_file = dir.file("log");
            if (to == Stdout_to::file) options.file_size_limit = 4096;
            const Run_result run = velmaro(dir, row.arguments, options);
            EXPECT_EQ(run.status, 101) << row.name << " " << static_cast<int>(to);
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

TEST_F(VelmaroPosix, FileNameCannotSendEscapesToAUtf8Terminal) {
    const std::string name = "страница\x1b[31m.htm";
    Run_result run = velmaro(dir, {name}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\r\nНе могу открыть файл \" страница?[31m.htm \" возможно, он имеет недопустимое имя\r\n");

    // Anywhere else the name's bytes go out as they are.
    for (const Run_options& options :
         {with_locale(Stdout_to::terminal, {"LANG=C"}), with_locale(Stdout_to::pipe, {"LANG=C.UTF-8"})}) {
        run = velmaro(dir, {name}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, cannot_open(name));
    }
}

TEST_F(VelmaroPosix, MessagesAreCutBeforeTheyAreTranscoded) {
    // Cut at 255 bytes of code page 866, then every Cyrillic letter grows.
    const std::string argument(300, 'm');
    const Run_result run = velmaro(dir, {argument}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, velmaro_test::utf8_from_cp866(cannot_open(argument.substr(0, 255))));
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
