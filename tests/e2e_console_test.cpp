// Standard output: the pieces lines go out in, failed writes, and what each
// kind of terminal reads.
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

TEST_F(VelmaroPosix, StdoutThatTakesPartOfALineStopsWith101) {
    // The output takes one byte of the first line's two and reports no
    // error: the rest of the line is lost, which is a failed write too.
    REQUIRE_NATIVE_PROCESS();
    struct Row {
        const char* name;
        std::string argument;
    };
    for (const Row& row : {Row{"help", "-?"}, Row{"refusal", "missing.htm"}, Row{"success", "p.htm"}}) {
        Temp_dir rehearsal, run_dir;
        rehearsal.write("p.htm", "x");
        run_dir.write("p.htm", "x");
        const std::string fault = nth_call(rehearsal, row.argument, "write", "1<pipe:[") + ":retval=1";
        const Run_result run = velmaro_with_fault(run_dir, row.argument, fault);
        EXPECT_EQ(run.status, 101) << row.name;
        expect_runtime_stop(run.out, 101);
    }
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

}  // namespace
