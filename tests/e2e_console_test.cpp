// Standard output: the pieces lines go out in, failed writes, and what each
// kind of terminal reads: UTF-8, a Cyrillic eight-bit set, or Latin letters.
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

TEST_F(Velmaro, ConsoleLinesGoOutInPiecesOf256Bytes) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
    REQUIRE_NATIVE_PROCESS();
    // A message cut at 255 bytes and its CR LF make 257 bytes.
    EXPECT_EQ(traced_calls(dir, std::string(300, 'm')),
              (std::vector<std::string>{"write stdout = 2", "write stdout = 256", "write stdout = 1"}));
}

TEST_F(Velmaro, StdoutFailuresStopWith101) {
    REQUIRE_LINUX("a file-size limit and /dev/full as standard output");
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

TEST_F(Velmaro, StdoutThatTakesPartOfALineStopsWith101) {
    REQUIRE_LINUX("traces the Linux program's calls with strace");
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

const std::string HELP_IN_UTF8 = velmaro_test::utf8_from_cp866(HELP);

// UTF-8 text in KOI8-R, by the C library.
std::string koi8r(const std::string& utf8) { return velmaro_test::iconv_text("KOI8-R", "UTF-8", utf8); }

const std::string HELP_IN_LATIN =
    "\r\nProgramma preobrazuet htm-fajl v php-stroki\r\n"
    "\r\nIspol'zovanie: velmaro  <imja_fajla> \r\n"
    "\r\nItog zapisyvaetsja v fajl <imja_fajla.php> \r\n\r\n";

std::string cannot_open_in_latin(const std::string& argument) {
    return "\r\nNe mogu otkryt' fajl \" " + argument + " \" vozmozhno, on imeet nedopustimoe imja\r\n";
}

TEST_F(Velmaro, EachTerminalGetsTheHelpInItsCharacterSet) {
    REQUIRE_LINUX("a terminal's character set from the locale");
    struct Row {
        const char* name;
        Stdout_to to;
        std::vector<std::string> locale;
        std::string out;
    };
    for (const Row& row : {Row{"terminal_lang", Stdout_to::terminal, {"LANG=C.UTF-8"}, HELP_IN_UTF8},
                           Row{"terminal_lc_all", Stdout_to::terminal, {"LC_ALL=en_US.utf8", "LANG=C"}, HELP_IN_UTF8},
                           Row{"terminal_lc_all_overrides", Stdout_to::terminal, {"LC_ALL=C", "LANG=ru_RU.KOI8-R"}, HELP_IN_UTF8},
                           Row{"terminal_koi8", Stdout_to::terminal, {"LANG=ru_RU.KOI8-R"}, koi8r(HELP_IN_UTF8)},
                           Row{"terminal_no_locale", Stdout_to::terminal, {}, HELP_IN_UTF8},
                           Row{"terminal_c", Stdout_to::terminal, {"LANG=C"}, HELP_IN_UTF8},
                           Row{"terminal_latin_1", Stdout_to::terminal, {"LANG=en_US.ISO-8859-1"}, HELP_IN_LATIN},
                           Row{"pipe_utf8", Stdout_to::pipe, {"LANG=C.UTF-8"}, HELP},
                           Row{"pipe_no_locale", Stdout_to::pipe, {}, HELP},
                           Row{"pipe_koi8", Stdout_to::pipe, {"LANG=ru_RU.KOI8-R"}, HELP},
                           Row{"pipe_latin_1", Stdout_to::pipe, {"LANG=en_US.ISO-8859-1"}, HELP}}) {
        const Run_result run = velmaro(dir, {"-?"}, with_locale(row.to, row.locale));
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.out, row.out) << row.name;
    }
}

TEST_F(Velmaro, EveryTerminalReadsTheMessagesAndNoControlOfTheName) {
    REQUIRE_LINUX("a terminal's character set from the locale");
    dir.write("p.htm", "x");
    // Names in the terminal's own character set, with controls of an
    // eight-bit terminal (ESC, CSI 0x9B, 0x9F) and bytes that are no UTF-8.
    const std::string koi8_name = koi8r("страница") + "\x9b" "31m\x1b.htm";
    const std::string latin_1_name = "caf\xe9\x9f\x9b" "31m.htm";
    const std::string long_name(200, 'm');
    struct Row {
        const char* name;
        std::vector<std::string> locale;
        std::string argument;
        int status;
        std::string out;
    };
    for (const Row& row : {
             Row{"none_done", {}, "p.htm", 0, done_shown("p.htm")},
             Row{"none_name", {}, "страница\xff\x9b\xd1.htm", 1,
                 cannot_open_shown("страница???.htm")},
             Row{"c_done", {"LANG=C"}, "p.htm", 0, done_shown("p.htm")},
             Row{"c_name", {"LANG=C"}, "a\x1b[2Jb\xc2\x9b.htm", 1,
                 cannot_open_shown("a?[2Jb?.htm")},
             Row{"koi8_done", {"LANG=ru_RU.KOI8-R"}, "p.htm", 0, koi8r(done_shown("p.htm"))},
             Row{"koi8_name", {"LANG=ru_RU.KOI8-R"}, koi8_name, 1,
                 koi8r(cannot_open_shown("страница?31m?.htm"))},
             Row{"latin_1_done", {"LANG=en_US.ISO-8859-1"}, "p.htm", 0, "\r\nGotovo.  Itogovyj fajl: <p.htm.php>\r\n"},
             Row{"latin_1_name", {"LANG=en_US.ISO-8859-1"}, latin_1_name, 1, cannot_open_in_latin("caf\xe9??31m.htm")},
             // Cut at 255 bytes of code page 866 ("...недопустим"), then one
             // letter more in Latin (ж as zh): 256 bytes, written whole.
             Row{"latin_1_longer_than_255", {"LANG=en_US.ISO-8859-1"}, long_name, 1,
                 "\r\nNe mogu otkryt' fajl \" " + long_name + " \" vozmozhno, on imeet nedopustim\r\n"}}) {
        const Run_result run = velmaro(dir, {row.argument}, with_locale(Stdout_to::terminal, row.locale));
        EXPECT_EQ(run.status, row.status) << row.name;
        EXPECT_EQ(run.out, row.out) << row.name;
        if (row.status == 1) {
            // A pipe in the same locale gets the exact code page 866 bytes.
            const Run_result piped = velmaro(dir, {row.argument}, with_locale(Stdout_to::pipe, row.locale));
            EXPECT_EQ(piped.out, cannot_open(row.argument)) << row.name;
        }
    }
}

TEST_F(Velmaro, RefusalsReadOnAUtf8Terminal) {
    REQUIRE_LINUX("a UTF-8 terminal, its character set from the locale");
    // The no-argument message holds a line end of its own.
    Run_result run = velmaro(dir, {}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, CRLF + utf8(Text::no_argument) + CRLF);

    dir.write("p.htm", "");
    run = velmaro(dir, {"p.htm"}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, CRLF + utf8(Text::page_empty) + CRLF);
}

TEST_F(Velmaro, FileNameShowsAsItselfOnAUtf8Terminal) {
    REQUIRE_LINUX("a UTF-8 terminal, its character set from the locale");
    dir.write("страница.htm", "x");
    const Run_result run = velmaro(dir, {"страница.htm"}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, done_shown("страница.htm"));
    EXPECT_EQ(dir.read("страница.htm.php"), "'x';");
}

TEST_F(Velmaro, FileNameCannotSendEscapesToATerminal) {
    REQUIRE_LINUX("a UTF-8 terminal, its character set from the locale");
    const std::string name = "страница\x1b]0;title\x07\x9b" "31m.htm";
    Run_result run = velmaro(dir, {name}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    // 0x9B alone is no UTF-8: '?' too.
    const std::string shown_in_utf8 = cannot_open_shown("страница?]0;title??31m.htm");
    EXPECT_EQ(run.out, shown_in_utf8);

    // The C locale is a UTF-8 terminal's too.
    run = velmaro(dir, {name}, with_locale(Stdout_to::terminal, {"LANG=C"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, shown_in_utf8);

    // A terminal in another eight-bit set: the name's bytes, but no controls
    // (there 0x9B is CSI); its UTF-8 letters are bytes of no meaning.
    run = velmaro(dir, {name}, with_locale(Stdout_to::terminal, {"LANG=en_US.ISO-8859-1"}));
    EXPECT_EQ(run.status, 1);
    std::string hidden = "страница?]0;title??31m.htm";
    for (char& byte : hidden)
        if (static_cast<unsigned char>(byte) >= 0x80 && static_cast<unsigned char>(byte) <= 0x9F) byte = '?';
    EXPECT_EQ(run.out, cannot_open_in_latin(hidden));

    // A pipe gets the name's bytes as they are.
    run = velmaro(dir, {name}, with_locale(Stdout_to::pipe, {"LANG=C.UTF-8"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, cannot_open(name));
}

TEST_F(Velmaro, MessagesAreCutBeforeTheyAreTranscoded) {
    REQUIRE_LINUX("a UTF-8 terminal, its character set from the locale");
    // Cut at 255 bytes of code page 866, then every Cyrillic letter grows.
    const std::string argument(300, 'm');
    const Run_result run = velmaro(dir, {argument}, UTF8_TERMINAL);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, velmaro_test::utf8_from_cp866(cannot_open(argument.substr(0, 255))));
}

}  // namespace
