// The command-line splitter and its words.
#include "command_line.h"
#include "command_line_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Calls next_word until it finds no more; pos carries the place from call to call. The one static
// word is reused, so next_word has to empty it at the start of each word. kept() bounds the copy,
// as a word's length may exceed the bytes stored.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    static velmaro::Word word;
    while (velmaro::next_word(reinterpret_cast<const uint8_t*>(line.data()), line.size(), pos, word))
        words.emplace_back(reinterpret_cast<const char*>(word.bytes), word.kept());
    return words;
}

using velmaro_test::Split_row;

class Splitter : public testing::TestWithParam<Split_row> {};

TEST_P(Splitter, FindsWords) { EXPECT_EQ(words_of(GetParam().line), GetParam().words); }

INSTANTIATE_TEST_SUITE_P(CommandLines, Splitter, testing::ValuesIn(velmaro_test::split_rows()),
                         [](const testing::TestParamInfo<Split_row>& info) { return std::string(info.param.name); });

// The result refers to one static object that the next call overwrites: read it before splitting
// again. It holds the old values until then, so the splitter has to reset them.
const velmaro::Arguments& split(const std::string& line) {
    static velmaro::Arguments arguments;
    velmaro::split_command_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), arguments);
    return arguments;
}

TEST(SplitCommandLine, CountsArgumentsAfterTheProgramName) {
    EXPECT_EQ(split("").count, 0u);
    EXPECT_EQ(split("   ").count, 0u);
    EXPECT_EQ(split("velmaro").count, 0u);
    // A pair of quotes alone is an empty word, and still counts as an argument.
    EXPECT_EQ(split("velmaro \"\"").count, 1u);
    EXPECT_EQ(split("velmaro -? x").count, 2u);

    const velmaro::Arguments& arguments = split("velmaro first second third");
    EXPECT_EQ(arguments.count, 3u);
    EXPECT_TRUE(arguments.first.equals("first", 5));
}

TEST(SplitCommandLine, KeepsTheFirstArgumentWhole) {
    // Whole up to the longest name that opens; beyond that its length still
    // tells that it names no file.
    for (const size_t length : {size_t{300}, size_t{velmaro::NAME_LIMIT}, size_t{velmaro::NAME_LIMIT + 1}, size_t{40000}}) {
        std::string long_word(length, 'a');
        // Every seventh byte depends on its place (b, i, p, c at 0, 7, 14, 21), so a shifted
        // stretch would not compare equal.
        for (size_t i = 0; i < length; i += 7) long_word[i] = static_cast<char>('b' + i % 20);
        const velmaro::Arguments& arguments = split("velmaro \"" + long_word + "\" b");
        EXPECT_EQ(arguments.count, 2u) << length;
        EXPECT_EQ(arguments.first.length, length);
        // length counts the whole word, while only as much as the array holds is stored.
        const size_t kept = std::min(length, sizeof arguments.first.bytes);
        EXPECT_EQ(arguments.first.kept(), kept);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(arguments.first.bytes), kept), long_word.substr(0, kept));
    }
}

TEST(Word, EqualsComparesLengthAndBytes) {
    static velmaro::Word text;
    for (const char byte : {'-', '?'}) text.append(static_cast<uint8_t>(byte));
    EXPECT_TRUE(text.equals("-?", 2));
    // A longer text, a shorter one and one of equal length with another last byte must each
    // differ.
    EXPECT_FALSE(text.equals("-?x", 3));
    EXPECT_FALSE(text.equals("-", 1));
    EXPECT_FALSE(text.equals("-/", 2));
}

}  // namespace
