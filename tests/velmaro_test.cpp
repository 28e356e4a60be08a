// The command-line splitter and short strings.
#include "velmaro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    velmaro::Short_string word;
    while (velmaro::next_word(reinterpret_cast<const uint8_t*>(line.data()), line.size(), pos, word))
        words.emplace_back(reinterpret_cast<const char*>(word.bytes), word.length);
    return words;
}

struct Split_row {
    const char* name;
    std::string line;
    std::vector<std::string> words;  // program name first
};

void PrintTo(const Split_row& row, std::ostream* os) { *os << row.name; }

class Splitter : public testing::TestWithParam<Split_row> {};

TEST_P(Splitter, FindsWords) { EXPECT_EQ(words_of(GetParam().line), GetParam().words); }

using W = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Splitter,
    testing::Values(
        Split_row{"plain", "velmaro.exe index.htm", W{"velmaro.exe", "index.htm"}},
        Split_row{"separator_runs", "  velmaro \t\r\n page  \x01\x1f x ", W{"velmaro", "page", "x"}},
        Split_row{"space_is_the_last_separator", "a\x20" "b\x21" "c", W{"a", "b!c"}},
        Split_row{"quoted_program_name", "\"C:\\Program Files\\velmaro.exe\" a",
                  W{"C:\\Program Files\\velmaro.exe", "a"}},
        Split_row{"quotes_switch_and_vanish", "p ab\"c d\"e", W{"p", "abc de"}},
        Split_row{"quoted_controls_belong", "p \"a\tb\r\nc\"", W{"p", "a\tb\r\nc"}},
        Split_row{"pair_dropped_no_switch", "p a\"\"b c", W{"p", "ab", "c"}},
        Split_row{"pair_inside_quotes", "p \"a\"\"b c\"", W{"p", "ab c"}},
        Split_row{"three_quotes_pair_then_switch", "p \"\"\"a b\" c", W{"p", "a b", "c"}},
        Split_row{"unclosed_quote_runs_to_end", "p \"a b  c ", W{"p", "a b  c "}},
        Split_row{"only_quotes_is_empty_word", "p \"\" x", W{"p", "", "x"}},
        Split_row{"unclosed_quote_keeps_blanks", "p \" ", W{"p", " "}},
        Split_row{"quoted_help", "p \"-?\"", W{"p", "-?"}},
        Split_row{"backslash_and_apostrophe_ordinary", "p a\\\"b c\"'d'", W{"p", "a\\b c'd'"}},
        Split_row{"high_bytes_kept", "p \x8f\xe0\xa8", W{"p", "\x8f\xe0\xa8"}},
        Split_row{"empty_line", "", W{}},
        Split_row{"blank_line", " \t \r\n", W{}}),
    [](const testing::TestParamInfo<Split_row>& info) { return std::string(info.param.name); });

velmaro::Arguments split(const std::string& line) {
    return velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

TEST(SplitCommandLine, CountsArgumentsAfterTheProgramName) {
    EXPECT_EQ(split("").count, 0u);
    EXPECT_EQ(split("   ").count, 0u);
    EXPECT_EQ(split("velmaro").count, 0u);
    EXPECT_EQ(split("velmaro \"\"").count, 1u);
    EXPECT_EQ(split("velmaro -? x").count, 2u);

    const velmaro::Arguments arguments = split("velmaro first second third");
    EXPECT_EQ(arguments.count, 3u);
    EXPECT_TRUE(arguments.first.equals("first", 5));
}

TEST(SplitCommandLine, CutsTheFirstArgumentAt255Bytes) {
    const std::string long_word(300, 'a');
    const velmaro::Arguments arguments = split("velmaro " + long_word + " b");
    EXPECT_EQ(arguments.count, 2u);
    EXPECT_EQ(arguments.first.length, 255);
    EXPECT_TRUE(arguments.first.equals(long_word.data(), 255));
}

TEST(ShortString, AppendKeepsTheFirst255Bytes) {
    velmaro::Short_string text;
    text.append(std::string(200, 'a').data(), 200);
    text.append(std::string(100, 'b').data(), 100);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[199], 'a');
    EXPECT_EQ(text.bytes[254], 'b');
    text.append("c", 1);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[254], 'b');
}

TEST(ShortString, EqualsComparesLengthAndBytes) {
    velmaro::Short_string text;
    text.append("-?", 2);
    EXPECT_TRUE(text.equals("-?", 2));
    EXPECT_FALSE(text.equals("-?x", 3));
    EXPECT_FALSE(text.equals("-", 1));
    EXPECT_FALSE(text.equals("-/", 2));
}

}  // namespace
