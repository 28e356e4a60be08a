// The command-line splitter and short strings.
#include "velmaro.h"
#include "command_line_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects words by calling next_word until it returns false; pos carries the place in the line
// from one call to the next, so it must start at 0 and stay untouched here.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    velmaro::Short_string word;
    // The same word object is passed to each call, so its bytes are copied out by length before
    // the next one.
    while (velmaro::next_word(reinterpret_cast<const uint8_t*>(line.data()), line.size(), pos, word))
        words.emplace_back(reinterpret_cast<const char*>(word.bytes), word.length);
    return words;
}

using velmaro_test::Split_row;

class Splitter : public testing::TestWithParam<Split_row> {};

TEST_P(Splitter, FindsWords) { EXPECT_EQ(words_of(GetParam().line), GetParam().words); }

// Each row's name becomes part of the test name, so googletest needs it unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, Splitter, testing::ValuesIn(velmaro_test::split_rows()),
                         [](const testing::TestParamInfo<Split_row>& info) { return std::string(info.param.name); });

velmaro::Arguments split(const std::string& line) {
    return velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

TEST(SplitCommandLine, CountsArgumentsAfterTheProgramName) {
    // With no program name the count is still 0, not one below it.
    EXPECT_EQ(split("").count, 0u);
    EXPECT_EQ(split("   ").count, 0u);
    EXPECT_EQ(split("velmaro").count, 0u);
    // An empty pair of quotes counts as an argument.
    EXPECT_EQ(split("velmaro \"\"").count, 1u);
    EXPECT_EQ(split("velmaro -? x").count, 2u);

    const velmaro::Arguments arguments = split("velmaro first second third");
    EXPECT_EQ(arguments.count, 3u);
    EXPECT_TRUE(arguments.first.equals("first", 5));
}

TEST(SplitCommandLine, CutsTheFirstArgumentAt255Bytes) {
    const std::string long_word(300, 'a');
    const velmaro::Arguments arguments = split("velmaro " + long_word + " b");
    // The 45 bytes cut from the 300 do not turn into another argument: only the long word and b
    // count.
    EXPECT_EQ(arguments.count, 2u);
    EXPECT_EQ(arguments.first.length, 255);
    EXPECT_TRUE(arguments.first.equals(long_word.data(), 255));
}

TEST(ShortString, AppendKeepsTheFirst255Bytes) {
    velmaro::Short_string text;
    text.append(std::string(200, 'a').data(), 200);
    // Only 55 of these 100 bytes fit after the first 200, filling indexes 200 to 254.
    text.append(std::string(100, 'b').data(), 100);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[199], 'a');
    EXPECT_EQ(text.bytes[254], 'b');
    // Appending to a full string changes neither its length nor its last byte.
    text.append("c", 1);
    EXPECT_EQ(text.length, 255);
    EXPECT_EQ(text.bytes[254], 'b');
}

TEST(ShortString, EqualsComparesLengthAndBytes) {
    velmaro::Short_string text;
    text.append("-?", 2);
    EXPECT_TRUE(text.equals("-?", 2));
    // A shared beginning is not enough, whichever side is longer; the last case has equal lengths
    // and differs in one byte.
    EXPECT_FALSE(text.equals("-?x", 3));
    EXPECT_FALSE(text.equals("-", 1));
    EXPECT_FALSE(text.equals("-/", 2));
}

}  // namespace
