// The console: lines in pieces, the transcoding for each kind of terminal,
// the locale rule, and the UTF-16 lines of a Windows console.
#include "console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using velmaro::Console_form;
using velmaro_test::cp866;
using velmaro_test::utf8_from_cp866;

// write_line and compose_utf16 add this themselves, so the tests leave it out of the input and add
// it to what they expect.
const std::string CRLF = "\r\n";

// What the writer was handed, one entry a write; the write numbered
// `failing_write` fails.
std::vector<std::string> pieces;
// Counted from zero; SIZE_MAX is a number no write reaches, so then none fails.
size_t failing_write = SIZE_MAX;

// Stands in for the platform's console writer. The entries stored so far give the number of the
// current write, and a refused write leaves no entry. The bytes are copied, so the caller may
// reuse its buffer for the next piece.
bool take(const uint8_t* bytes, uint32_t count) {
    if (pieces.size() == failing_write) return false;
    pieces.emplace_back(reinterpret_cast<const char*>(bytes), count);
    return true;
}

// A line of code page 866 text with the argument's own bytes in the middle.
struct Line {
    std::string before;
    std::string argument;
    std::string after;
};

struct Written {
    bool ok;
    std::vector<std::string> pieces;
    // Joins the pieces, for tests that care about the bytes and not about where one write ends and
    // the next begins.
    std::string all() const {
        std::string text;
        for (const std::string& piece : pieces) text += piece;
        return text;
    }
};

// Joins the three parts into one buffer and turns their lengths into offsets: {"<", "ab", ">"}
// gives a size of 4 with the argument from 1 up to, but not including, 3. An empty argument gives
// two equal offsets.
Written write(const Line& line, Console_form form, size_t fail_at = SIZE_MAX) {
    const std::string text = line.before + line.argument + line.after;
    // The record and the failure number are shared by all tests of this file, so each call sets
    // both anew; otherwise an earlier line or a planned failure would leak into this one.
    pieces.clear();
    failing_write = fail_at;
    const velmaro::Console_line console_line{reinterpret_cast<const uint8_t*>(text.data()),
                                             static_cast<uint32_t>(text.size()),
                                             static_cast<uint32_t>(line.before.size()),
                                             static_cast<uint32_t>(line.before.size() + line.argument.size())};
    // The console line only points into `text`, which lives until this function returns. The call
    // must come before the result is built, as `take` fills the pieces during it.
    const bool ok = velmaro::write_line(console_line, form, take);
    return {ok, pieces};
}

std::string utf8(const Line& line) { return write(line, Console_form::utf8).all(); }

std::string every_byte() {
    std::string bytes;
    // The counter is an int because an eight-bit one would wrap at 255 and never end the loop. The
    // string holds a zero byte first, so its length, not a terminator, tells where it ends.
    for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
    return bytes;
}

// --- code page 866: the exact bytes, wherever they stand ---

TEST(Cp866Console, WritesEveryByteAsItIs) {
    // The middle copy is the argument: in this form its controls pass unchanged too, unlike in the
    // terminal forms. The line has 3 * 256 + 2 = 770 bytes, so it also crosses several pieces.
    EXPECT_EQ(write({every_byte(), every_byte(), every_byte()}, Console_form::cp866).all(),
              every_byte() + every_byte() + every_byte() + CRLF);
}

// --- UTF-8 terminal: the tool's texts transcoded ---

TEST(Utf8Console, WritesEveryRussianLetterOfTheTexts) {
    const std::string letters =
        "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    // Each of these letters takes two bytes in UTF-8, so the step and the substring are two bytes
    // long. This needs the literals of the source to be UTF-8.
    for (size_t at = 0; at < letters.size(); at += 2) {
        const std::string letter = letters.substr(at, 2);
        EXPECT_EQ(utf8({cp866(letter), "", ""}), letter + CRLF) << letter;
    }
}

TEST(Utf8Console, AgreesWithTheCLibraryOnTheUpperHalf) {
    // One byte a line, so that a failure names the byte. It stands before the argument, where the
    // tool's own text is, and so has to be transcoded rather than passed on or shown as '?'.
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        EXPECT_EQ(utf8({text, "", ""}), utf8_from_cp866(text) + CRLF) << byte;
    }
}

TEST(Utf8Console, KeepsAsciiOfTheTextsControlsIncluded) {
    // The no-argument message holds a CR LF of its own.
    std::string ascii;
    // These 128 bytes include zero and the line ends. They stay as they are because they stand
    // outside the argument; the same controls inside it would become '?'.
    for (int byte = 0; byte < 0x80; ++byte) ascii += static_cast<char>(byte);
    EXPECT_EQ(utf8({ascii, "", ""}), ascii + CRLF);
}

TEST(Utf8Console, DoesNotCutAgainAfterTranscoding) {
    // A message already cut to 255 bytes grows to 510 and is written whole.
    const std::string cut(255, static_cast<char>(0x86));  // Ж
    std::string expected;
    for (int i = 0; i < 255; ++i) expected += "Ж";
    // With CR LF this makes 512 bytes, so the line leaves in more than one write and has to be
    // joined before it is compared.
    EXPECT_EQ(utf8({cut, "", ""}), expected + CRLF);
}

// --- UTF-8 terminal: the argument's bytes ---

struct Argument_row {
    // Used as the test's name, so letters, digits and underscores only, with no name twice in the
    // table.
    const char* name;
    Line line;
    std::string shown;  // on the terminal, before CR LF
};

void PrintTo(const Argument_row& row, std::ostream* os) { *os << row.name; }

class Utf8ConsoleArgument : public testing::TestWithParam<Argument_row> {};

TEST_P(Utf8ConsoleArgument, IsShownAsItArrivedButForControls) {
    EXPECT_EQ(utf8(GetParam().line), GetParam().shown + CRLF);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ConsoleArgument,
    testing::Values(
        Argument_row{"utf8_name", {"<", "страница.htm", ">"}, "<страница.htm>"},
        // Bytes that are no UTF-8 show as '?', one each.
        Argument_row{"stray_byte_of_the_upper_half", {cp866("Ж"), cp866("Ж"), cp866("Ж")}, "Ж?Ж"},
        Argument_row{"escape_sequence", {"", "a\x1b[31mb", ""}, "a?[31mb"},
        Argument_row{"line_ends", {"", "a\r\nb\n", ""}, "a??b?"},
        Argument_row{"delete", {"", "\x7f", ""}, "?"},
        Argument_row{"printable_ascii_ends", {"", " ~", ""}, " ~"},
        Argument_row{"controls_only_inside_the_argument", {"\r", "\x1b", "\n"}, "\r?\n"},
        // U+0080..U+009F are controls too; the Linux console takes U+009B as CSI.
        Argument_row{"c1_csi_in_utf8", {"", "\xc2\x9b" "31m", ""}, "?31m"},
        Argument_row{"c1_first", {"", "\xc2\x80", ""}, "?"},
        Argument_row{"c1_last", {"", "\xc2\x9f", ""}, "?"},
        Argument_row{"no_break_space_stays", {"", "\xc2\xa0", ""}, "\xc2\xa0"},
        Argument_row{"lone_c1_byte", {"", "\x9b", ""}, "?"},
        // A name cut inside a character: the pair is not whole in the argument.
        Argument_row{"lead_byte_cut_at_the_end", {"", "a\xc2", cp866("Ы")}, "a?Ы"},
        Argument_row{"three_bytes_cut_short", {"", "\xe9\xa1\xb5" "\xe9\xa1x", ""}, "\xe9\xa1\xb5??x"},
        Argument_row{"four_bytes_stay", {"", "😀", ""}, "😀"},
        Argument_row{"overlong_slash", {"", "\xc0\xaf", ""}, "??"},
        Argument_row{"overlong_three_bytes", {"", "\xe0\x80\xaf", ""}, "???"},
        Argument_row{"surrogate", {"", "\xed\xa0\x80", ""}, "???"},
        Argument_row{"past_u10ffff", {"", "\xf4\x90\x80\x80", ""}, "????"},
        Argument_row{"last_code_point_stays", {"", "\xf4\x8f\xbf\xbf", ""}, "\xf4\x8f\xbf\xbf"},
        Argument_row{"no_lead_byte_f5", {"", "\xf5\x80", ""}, "??"}),
    [](const testing::TestParamInfo<Argument_row>& info) { return std::string(info.param.name); });

TEST(Utf8ConsoleArgument, EndsWhereTheLineWasCut) {
    // The message was cut at 255 bytes inside the argument's last letter: the
    // bytes past the cut still lie in the buffer but are not the line's, so
    // the cut letter's lead byte shows as '?'.
    std::string letters;
    for (int i = 0; i < 127; ++i) letters += "я";
    const std::string text = "<a" + letters;  // 256 bytes
    // Built by hand because the helper above takes the argument's end from its parts and could not
    // put it past the line's end: the size is 255, but the argument runs from 1 to 256.
    const velmaro::Console_line line{reinterpret_cast<const uint8_t*>(text.data()), 255, 1,
                                     static_cast<uint32_t>(text.size())};
    // The helper that resets these is not used here.
    pieces.clear();
    failing_write = SIZE_MAX;
    ASSERT_TRUE(velmaro::write_line(line, Console_form::utf8, take));
    const Written written{true, pieces};
    // The first 254 bytes are "<a" and 126 whole letters (2 + 252). Byte 254 is the lead byte of
    // the last letter, whose second byte lies past the cut.
    EXPECT_EQ(written.all(), text.substr(0, 254) + "?" + CRLF);
}

TEST(Utf8ConsoleArgument, EveryC0ControlIsShownAsQuestionMark) {
    // Starts at zero: a string built from a count and a character keeps a zero byte, where a
    // literal would end at it.
    for (int byte = 0; byte < 0x20; ++byte)
        EXPECT_EQ(utf8({"", std::string(1, static_cast<char>(byte)), ""}), "?" + CRLF) << byte;
}

// --- pieces of 256 bytes ---

struct Pieces_row {
    const char* name;
    Console_form form;
    std::string text;
    // Bytes in each write, in order, the CR LF included.
    std::vector<size_t> sizes;
};

void PrintTo(const Pieces_row& row, std::ostream* os) { *os << row.name; }

class ConsolePieces : public testing::TestWithParam<Pieces_row> {};

TEST_P(ConsolePieces, AreAtMost256Bytes) {
    const Written written = write({GetParam().text, "", ""}, GetParam().form);
    EXPECT_TRUE(written.ok);
    std::vector<size_t> sizes;
    for (const std::string& piece : written.pieces) sizes.push_back(piece.size());
    // The exact sizes are compared, not just the limit, so a piece sent before it is full would
    // fail as well.
    EXPECT_EQ(sizes, GetParam().sizes);
}

// The sizes follow from the bytes after transcoding, plus two for CR LF. 255 plain letters make
// 257, so CR fills the first piece and LF goes alone. 200 Cyrillic letters make 402 in UTF-8: 256
// and 146. In latin_letter_across_pieces the 254 plain letters leave room for two of the three
// Latin letters; the third goes into the next piece with CR LF. An empty line is still one write
// of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsolePieces,
    testing::Values(Pieces_row{"empty_line", Console_form::cp866, "", {2}},
                    Pieces_row{"fills_one", Console_form::cp866, std::string(254, 'a'), {256}},
                    Pieces_row{"line_end_spills", Console_form::cp866, std::string(255, 'a'), {256, 1}},
                    Pieces_row{"cyrillic_fills_two", Console_form::utf8, std::string(255, '\x86'), {256, 256}},
                    Pieces_row{"cyrillic_and_rest", Console_form::utf8, std::string(200, '\x86'), {256, 146}},
                    Pieces_row{"koi8_as_many_bytes", Console_form::koi8_r, std::string(255, '\x86'), {256, 1}},
                    // 255 letters of three Latin ones each, and CR LF: 767 bytes.
                    Pieces_row{"latin_fills_three", Console_form::latin, std::string(255, '\x99'), {256, 256, 255}},
                    Pieces_row{"latin_letter_across_pieces", Console_form::latin, std::string(254, 'a') + "\x99", {256, 3}}),
    [](const testing::TestParamInfo<Pieces_row>& info) { return std::string(info.param.name); });

TEST(ConsolePieces, AFailedWriteEndsTheLine) {
    for (Console_form form : {Console_form::cp866, Console_form::utf8, Console_form::koi8_r, Console_form::latin}) {
        // Both numbers are reached in each form: 255 of these letters and CR LF make 257 bytes in
        // the one-byte sets and 512 in UTF-8 and in Latin letters ("Zh"), two writes either way.
        for (size_t fail_at : {0u, 1u}) {
            const Written written = write({std::string(255, '\x86'), "", ""}, form, fail_at);
            EXPECT_FALSE(written.ok);
            // Failing at 0 must leave no piece and failing at 1 exactly one, the piece accepted
            // before it.
            EXPECT_EQ(written.pieces.size(), fail_at) << "nothing is written after the failure";
        }
    }
}

// --- the locale: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty ---

struct Locale_row {
    const char* name;
    // Entries of the form NAME=value in the order they are handed over, without the null pointer
    // at the end, which the test adds.
    std::vector<const char*> environment;
    Console_form form;
};

void PrintTo(const Locale_row& row, std::ostream* os) { *os << row.name; }

class Locale : public testing::TestWithParam<Locale_row> {};

TEST_P(Locale, ChoosesTheTerminalsForm) {
    // A copy, because the parameter is const and the list still needs the null pointer that ends
    // an environment.
    std::vector<const char*> environment = GetParam().environment;
    environment.push_back(nullptr);
    EXPECT_EQ(velmaro::terminal_form(environment.data()), GetParam().form);
}

// The character set stands between the dot and the '@', or is the whole value as in LANG=UTF-8.
// Case, dashes and underscores do not matter, so ISO_8859-5 and iso88595 are one set, but the name
// must match to its end: UTF-8X is not UTF-8. The languages C and POSIX give UTF-8 whatever set
// follows. A known language without a set, or with one not supported, gives Latin letters. Rank
// goes by variable and not by place: in lc_all_first LC_ALL comes last in the list and still
// decides. LC_ALLX must not be taken for LC_ALL.
INSTANTIATE_TEST_SUITE_P(
    Table, Locale,
    testing::Values(Locale_row{"none", {"HOME=/root", "TERM=xterm"}, Console_form::utf8},
                    Locale_row{"c_utf8", {"LANG=C.UTF-8"}, Console_form::utf8},
                    Locale_row{"lower_case_without_dash", {"LANG=en_US.utf8"}, Console_form::utf8},
                    Locale_row{"mixed_case", {"LANG=ru_RU.Utf-8"}, Console_form::utf8},
                    Locale_row{"with_modifier", {"LANG=sr_RS.UTF-8@latin"}, Console_form::utf8},
                    Locale_row{"character_set_alone", {"LANG=UTF-8"}, Console_form::utf8},
                    Locale_row{"c", {"LANG=C"}, Console_form::utf8},
                    Locale_row{"posix", {"LANG=POSIX"}, Console_form::utf8},
                    Locale_row{"c_with_a_set", {"LANG=C.ISO-8859-1"}, Console_form::utf8},
                    Locale_row{"posix_with_modifier", {"LC_ALL=POSIX@euro"}, Console_form::utf8},
                    Locale_row{"koi8_r", {"LANG=ru_RU.KOI8-R"}, Console_form::koi8_r},
                    Locale_row{"koi8_r_glibc", {"LANG=ru_RU.koi8r"}, Console_form::koi8_r},
                    Locale_row{"koi8_r_alone", {"LANG=KOI8-R"}, Console_form::koi8_r},
                    Locale_row{"koi8_u", {"LANG=uk_UA.KOI8-U"}, Console_form::koi8_u},
                    Locale_row{"koi8_u_glibc", {"LANG=uk_UA.koi8u"}, Console_form::koi8_u},
                    Locale_row{"cp1251", {"LANG=ru_RU.CP1251"}, Console_form::cp1251},
                    Locale_row{"cp1251_lower", {"LANG=be_BY.cp1251"}, Console_form::cp1251},
                    Locale_row{"windows_1251", {"LANG=ru_RU.windows-1251"}, Console_form::cp1251},
                    Locale_row{"iso_8859_5", {"LANG=ru_RU.ISO-8859-5"}, Console_form::iso_8859_5},
                    Locale_row{"iso_8859_5_glibc", {"LANG=ru_RU.iso88595"}, Console_form::iso_8859_5},
                    Locale_row{"iso_8859_5_underscore", {"LANG=ru_RU.ISO_8859-5"}, Console_form::iso_8859_5},
                    Locale_row{"iso_8859_5_bsd", {"LANG=ru_RU.ISO8859-5@modifier"}, Console_form::iso_8859_5},
                    Locale_row{"cp866", {"LANG=ru_RU.CP866"}, Console_form::cp866_terminal},
                    Locale_row{"ibm866", {"LANG=ru_RU.IBM866"}, Console_form::cp866_terminal},
                    Locale_row{"latin_1", {"LANG=en_US.ISO-8859-1"}, Console_form::latin},
                    Locale_row{"iso_8859_15", {"LANG=de_DE.ISO-8859-15@euro"}, Console_form::latin},
                    Locale_row{"euc_jp", {"LANG=ja_JP.EUC-JP"}, Console_form::latin},
                    Locale_row{"gb18030", {"LANG=zh_CN.GB18030"}, Console_form::latin},
                    Locale_row{"no_character_set", {"LANG=ru_RU"}, Console_form::latin},
                    Locale_row{"no_character_set_with_modifier", {"LANG=sr_RS@latin"}, Console_form::latin},
                    Locale_row{"koi8_without_letter", {"LANG=ru_RU.KOI8"}, Console_form::latin},
                    Locale_row{"koi8_ru", {"LANG=ru_RU.KOI8-RU"}, Console_form::latin},
                    Locale_row{"utf16", {"LANG=en_US.UTF-16"}, Console_form::latin},
                    Locale_row{"longer_name", {"LANG=en_US.UTF-8X"}, Console_form::latin},
                    Locale_row{"language_c_only_whole", {"LANG=ca_ES.ISO-8859-1"}, Console_form::latin},
                    Locale_row{"lc_all_first", {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8", "LC_ALL=ru_RU.KOI8-R"}, Console_form::koi8_r},
                    Locale_row{"lc_all_utf8", {"LC_ALL=C.UTF-8", "LANG=ru_RU.KOI8-R"}, Console_form::utf8},
                    Locale_row{"lc_all_c", {"LC_ALL=C", "LANG=en_US.ISO-8859-1"}, Console_form::utf8},
                    Locale_row{"lc_ctype_before_lang", {"LC_CTYPE=ru_RU.CP1251", "LANG=C.UTF-8"}, Console_form::cp1251},
                    Locale_row{"lc_ctype_utf8", {"LC_CTYPE=C.UTF-8", "LANG=ru_RU.KOI8-R"}, Console_form::utf8},
                    Locale_row{"empty_is_not_set", {"LC_ALL=", "LC_CTYPE=", "LANG=ru_RU.KOI8-R"}, Console_form::koi8_r},
                    Locale_row{"all_empty_is_none", {"LC_ALL=", "LC_CTYPE=", "LANG="}, Console_form::utf8},
                    Locale_row{"other_categories_do_not_count",
                               {"LC_MESSAGES=ru_RU.KOI8-R", "LANGUAGE=ru_RU.KOI8-R", "LC_ALLX=ru_RU.KOI8-R"},
                               Console_form::utf8}),
    [](const testing::TestParamInfo<Locale_row>& info) { return std::string(info.param.name); });

// A null list has to be accepted and treated like an empty one.
TEST(Locale, NoEnvironmentIsNoLocale) { EXPECT_EQ(velmaro::terminal_form(nullptr), Console_form::utf8); }

// --- terminals in a Cyrillic eight-bit set: the texts in that set ---

// A character set as the C library's converter names it, and whether its
// 0x80 to 0x9F are letters (else an eight-bit terminal takes them as C1
// controls).
struct Cyrillic_set {
    const char* name;
    Console_form form;
    const char* iconv_name;
    bool letters_in_0x80_to_0x9f;
};

void PrintTo(const Cyrillic_set& set, std::ostream* os) { *os << set.name; }

// The last row uses cp866_terminal, not cp866: the terminal form replaces controls in the
// argument, while cp866 writes the exact bytes. A set marked true must let 0x80 to 0x9F through,
// or letters in that range would be lost.
const Cyrillic_set CYRILLIC_SETS[] = {{"koi8_r", Console_form::koi8_r, "KOI8-R", false},
                                      {"koi8_u", Console_form::koi8_u, "KOI8-U", false},
                                      {"cp1251", Console_form::cp1251, "CP1251", true},
                                      {"iso_8859_5", Console_form::iso_8859_5, "ISO-8859-5", false},
                                      {"cp866", Console_form::cp866_terminal, "CP866", true}};

// `text` converted by the C library, "" where it has no such character.
std::string converted(const char* to, const char* from, const std::string& text) {
    // Stays 0 when the whole text was converted. Any other value throws away the partial result,
    // so callers can tell a missing character by the empty string.
    int stopped = 0;
    const std::string out = velmaro_test::iconv_text(to, from, text, &stopped);
    return stopped ? "" : out;
}

class CyrillicConsole : public testing::TestWithParam<Cyrillic_set> {};

TEST_P(CyrillicConsole, WritesEveryRussianLetterAsTheCLibraryDoes) {
    const Cyrillic_set& set = GetParam();
    const std::string letters =
        "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    for (size_t at = 0; at < letters.size(); at += 2) {
        const std::string letter = letters.substr(at, 2);
        const std::string expected = converted(set.iconv_name, "UTF-8", letter);
        // Makes sure the set really has the letter as a single byte. Without this an empty
        // conversion would become the expected text, and the comparison would say nothing about
        // the letter.
        ASSERT_EQ(expected.size(), 1u) << letter;
        EXPECT_EQ(write({cp866(letter), "", ""}, set.form).all(), expected + CRLF) << letter;
    }
}

// Covers the box drawing and signs as well as the letters. As an example, byte C4 of code page 866
// is a horizontal line, which KOI8-R holds at 0x80; a terminal would take that as a control, so
// '?' is expected.
TEST_P(CyrillicConsole, UpperHalfAgreesWithTheCLibraryAndSendsNoControl) {
    // Every byte of code page 866 that the set holds; '?' for the rest, and
    // for what lands in 0x80 to 0x9F where those are controls.
    const Cyrillic_set& set = GetParam();
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        const std::string in_set = converted(set.iconv_name, "CP866", text);
        // The casts matter: where char is signed, bytes from 0x80 up are negative, and comparing
        // them directly with 0x80 would never hold.
        const bool control = in_set.size() == 1 && static_cast<uint8_t>(in_set[0]) >= 0x80 &&
                             static_cast<uint8_t>(in_set[0]) <= 0x9F && !set.letters_in_0x80_to_0x9f;
        // The conditional binds last, so this reads as: '?' if the set lacks the character or it
        // is a control, else the converted byte.
        const char shown = in_set.size() != 1 || control ? '?' : in_set[0];
        EXPECT_EQ(write({text, "", ""}, set.form).all(), shown + CRLF) << byte;
    }
}

// The argument is not transcoded: its bytes are taken to be in the terminal's set already. The
// brackets around it show that replacing a byte neither shifts nor drops the text beside it.
TEST_P(CyrillicConsole, ArgumentKeepsItsBytesButControls) {
    const Cyrillic_set& set = GetParam();
    for (int byte = 0; byte < 0x100; ++byte) {
        const std::string argument(1, static_cast<char>(byte));
        const bool c1 = byte >= 0x80 && byte <= 0x9F;
        // 0x7F is a control in every set; 0x80 to 0x9F only where the set has no letters there.
        const bool control = byte < 0x20 || byte == 0x7F || (c1 && !set.letters_in_0x80_to_0x9f);
        EXPECT_EQ(write({"<", argument, ">"}, set.form).all(), "<" + (control ? "?" : argument) + ">" + CRLF) << byte;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, CyrillicConsole, testing::ValuesIn(CYRILLIC_SETS),
                         [](const testing::TestParamInfo<Cyrillic_set>& info) { return std::string(info.param.name); });

TEST(CyrillicConsole, MessageReadsInKoi8R) {
    const std::string message = "Готово.  Итоговый файл: <";
    // Only the texts before and after are code page 866. The name is given in KOI8-R and must pass
    // unchanged, so the line equals the whole message converted at once.
    EXPECT_EQ(write({cp866(message), converted("KOI8-R", "UTF-8", "страница.htm"), cp866(".php>")},
                    Console_form::koi8_r)
                  .all(),
              converted("KOI8-R", "UTF-8", message + "страница.htm.php>") + CRLF);
}

// --- any other terminal: the texts in Latin letters ---

std::string latin(const Line& line) { return write(line, Console_form::latin).all(); }

// Only the first Latin letter of a capital is upper case, as in "Zh" and "Shh". Е and Ё both
// become E, and the hard and soft signs become a double and a single quote, so the result cannot
// be turned back into the original.
TEST(LatinConsole, TransliteratesTheAlphabet) {
    EXPECT_EQ(latin({cp866("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"), "", ""}),
              "ABVGDEEZhZIJKLMNOPRSTUFHCChShShh\"Y'EJuJa" + CRLF);
    EXPECT_EQ(latin({cp866("абвгдеёжзийклмнопрстуфхцчшщъыьэюя"), "", ""}),
              "abvgdeezhzijklmnoprstufhcchshshh\"y'ejuja" + CRLF);
}

TEST(LatinConsole, WritesTheMessagesInLatinLetters) {
    // The argument and the ASCII of the texts, double blanks included, pass as they are; only the
    // Cyrillic letters change, one by one.
    EXPECT_EQ(latin({cp866("Готово.  Итоговый файл: <"), "p.htm", cp866(".php>")}),
              "Gotovo.  Itogovyj fajl: <p.htm.php>" + CRLF);
    EXPECT_EQ(latin({cp866("Не могу открыть файл \" "), "p.htm", cp866(" \" возможно, он имеет недопустимое имя")}),
              "Ne mogu otkryt' fajl \" p.htm \" vozmozhno, on imeet nedopustimoe imja" + CRLF);
    EXPECT_EQ(latin({cp866("Выходной буфер слишком мал"), "", ""}), "Vyhodnoj bufer slishkom mal" + CRLF);
    EXPECT_EQ(latin({cp866("Использование: velmaro  <имя_файла> "), "", ""}),
              "Ispol'zovanie: velmaro  <imja_fajla> " + CRLF);
}

TEST(LatinConsole, NoByteOfTheTextsLeavesAscii) {
    // Letters, box drawing and signs of the upper half alike.
    const std::string shown = latin({every_byte(), "", ""});
    // Without the cast an upper-half byte would be negative where char is signed, and would pass
    // as less than 0x80.
    for (const char byte : shown) EXPECT_LT(static_cast<uint8_t>(byte), 0x80) << shown;
    // Four signs without a Latin spelling, each one byte in code page 866, give one '?' each.
    EXPECT_EQ(latin({cp866("░═№¤"), "", ""}), "????" + CRLF);
}

TEST(LatinConsole, ArgumentKeepsItsBytesButControls) {
    for (int byte = 0; byte < 0x100; ++byte) {
        const std::string argument(1, static_cast<char>(byte));
        // 0x80 to 0x9F are always controls here: this form serves sets the tool does not know, so
        // it cannot tell whether letters stand there.
        const bool control = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
        EXPECT_EQ(latin({"<", argument, ">"}), "<" + (control ? "?" : argument) + ">" + CRLF) << byte;
    }
    // E9 is above the control range and stays, while 9F is its last byte and becomes '?'. The
    // letters on both sides show that only the texts are transliterated.
    EXPECT_EQ(latin({cp866("Ж"), "caf\xe9\x9f", cp866("Ж")}), "Zhcaf\xe9?Zh" + CRLF);
}

// --- Windows console: UTF-16 lines ---

// UTF-8 to UTF-16 through the C library; an incomplete character at the end
// becomes U+FFFD, as the Windows decoder makes it.
std::u16string utf16(const std::string& utf8) {
    // Takes the converter's error number: 0 for a complete conversion, EINVAL for a character cut
    // off at the end.
    int stopped = 0;
    const std::string out = velmaro_test::iconv_text("UTF-16LE", "UTF-8", utf8, &stopped);
    // Anything else means the text a test supplied is wrong in itself, so it stops the test rather
    // than yielding a shortened expected value.
    if (stopped != 0 && stopped != EINVAL) throw std::runtime_error("not UTF-8");
    std::u16string units;
    // Joins two bytes to a unit, the low one first as UTF-16LE orders them: 16 04 gives 0x0416,
    // the letter Ж. The casts keep a signed char from spreading its sign into the high byte.
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        units += static_cast<char16_t>(static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8);
    if (stopped == EINVAL) units += u'\uFFFD';
    return units;
}

// What the decoder was asked to decode, one entry a call.
std::vector<std::string> decoded;

// Decodes UTF-8, as the process's code page is where the tool's manifest is
// honoured.
uint32_t decode_utf8(const uint8_t* bytes, uint32_t count, uint16_t* units, uint32_t room) {
    // The input is recorded before it is decoded, so the tests can check which bytes were asked
    // for and how many calls were made.
    decoded.emplace_back(reinterpret_cast<const char*>(bytes), count);
    const std::u16string text = utf16(decoded.back());
    uint32_t made = 0;
    // Never writes more units than the caller has room for, and returns how many it wrote.
    for (; made < text.size() && made < room; ++made) units[made] = text[made];
    return made;
}

// The line as a console gets it, with `argument_end` past the line's end
// where a cut has shortened the argument.
std::u16string console_units(const Line& line, uint32_t argument_end = 0) {
    // Without a given end the argument ends where its part does. 0 serves as "not given", which
    // costs nothing, as an empty argument gets its end from the parts anyway.
    const std::string text = line.before + line.argument + line.after;
    const uint32_t begin = static_cast<uint32_t>(line.before.size());
    const velmaro::Console_line console_line{reinterpret_cast<const uint8_t*>(text.data()),
                                             static_cast<uint32_t>(text.size()), begin,
                                             argument_end ? argument_end : begin + static_cast<uint32_t>(line.argument.size())};
    // Calls are counted for one line at a time, so the record of the line before has to go.
    decoded.clear();
    uint16_t units[velmaro::CONSOLE_LINE_UNITS];
    // The array is not initialised; only the units counted here are read back.
    const uint32_t count = velmaro::compose_utf16(console_line, decode_utf8, units);
    return std::u16string(units, units + count);
}

TEST(Utf16Console, TextsAgreeWithTheCLibraryOnEveryByte) {
    // Controls of the texts stay: the no-argument message holds a CR LF.
    for (int byte = 0; byte < 0x100; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        // Each byte of the texts becomes one UTF-16 unit. The expected value takes the longer way,
        // from code page 866 to UTF-8 and from there to UTF-16.
        EXPECT_EQ(console_units({text, "", ""}), utf16(utf8_from_cp866(text) + CRLF)) << byte;
    }
    EXPECT_TRUE(decoded.empty()) << "no argument, nothing decoded";
}

struct Utf16_row {
    const char* name;
    Line line;
    std::string shown;  // UTF-8 of what the console shows, before CR LF
};

void PrintTo(const Utf16_row& row, std::ostream* os) { *os << row.name; }

class Utf16ConsoleArgument : public testing::TestWithParam<Utf16_row> {};

TEST_P(Utf16ConsoleArgument, IsDecodedWithControlsShownAsQuestionMarks) {
    const Utf16_row& row = GetParam();
    EXPECT_EQ(console_units(row.line), utf16(row.shown + CRLF));
    // Decoding in parts could cut a character between two calls and turn it into replacement
    // characters; a single entry equal to the argument rules that out.
    EXPECT_EQ(decoded, std::vector<std::string>{row.line.argument}) << "the argument is decoded whole, once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ConsoleArgument,
    testing::Values(
        Utf16_row{"cyrillic_name", {cp866("Готово <"), "страница.htm", ".php>"}, "Готово <страница.htm.php>"},
        Utf16_row{"chinese_and_beyond_the_bmp", {"<", "页面😀.htm", ">"}, "<页面😀.htm>"},
        Utf16_row{"escape_sequence", {cp866("Ж"), "a\x1b[31mb", cp866("Ж")}, "Жa?[31mbЖ"},
        Utf16_row{"line_ends_and_tab", {"", "a\r\nb\t", ""}, "a??b?"},
        Utf16_row{"delete", {"", "\x7f", ""}, "?"},
        Utf16_row{"printable_ascii_ends", {"", " ~", ""}, " ~"},
        Utf16_row{"c1_first_and_last", {"", "\xc2\x80\xc2\x9b\xc2\x9f", ""}, "???"},
        Utf16_row{"no_break_space_stays", {"", "\xc2\xa0", ""}, "\xc2\xa0"},
        Utf16_row{"controls_only_inside_the_argument", {"\r", "\x1b", "\n"}, "\r?\n"},
        // Cut inside a character: the decoder is told only the whole bytes.
        Utf16_row{"split_character", {"", "a\xd0", cp866("Ы")}, "a\uFFFDЫ"}),
    [](const testing::TestParamInfo<Utf16_row>& info) { return std::string(info.param.name); });

TEST(Utf16ConsoleArgument, EveryC0ControlIsShownAsQuestionMark) {
    for (int byte = 0; byte < 0x20; ++byte)
        EXPECT_EQ(console_units({"", std::string(1, static_cast<char>(byte)), ""}), u"?\r\n") << byte;
}

TEST(Utf16ConsoleArgument, EndsWhereTheLineWasCut) {
    // The argument reached past the 255-byte cut: only its bytes in the line count.
    EXPECT_EQ(console_units({cp866("Готово <"), "страница", ""}, 300), utf16("Готово <страница\r\n"));
    EXPECT_EQ(decoded, std::vector<std::string>{"страница"});
}

TEST(Utf16ConsoleArgument, EmptyArgumentIsNotDecoded) {
    // Both offsets are 3, after the opening quote. The texts on either side must still meet
    // without a gap, and the decoder must not be called with no bytes.
    EXPECT_EQ(console_units({cp866("Ж \""), "", "\""}), utf16("Ж \"\"\r\n"));
    EXPECT_TRUE(decoded.empty());
}

TEST(Utf16Console, LongestLineFits) {
    // 255 bytes give at most 255 units, in the texts and in the argument.
    const std::string letters(255, static_cast<char>(0x86));  // Ж
    std::string shown;
    for (int i = 0; i < 255; ++i) shown += "Ж";
    EXPECT_EQ(console_units({letters, "", ""}), utf16(shown + CRLF));
    const std::string name(255, 'n');
    EXPECT_EQ(console_units({"", name, ""}), utf16(name + CRLF));
}

}  // namespace
