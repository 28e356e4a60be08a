#include "converter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmaro::Conversion;

struct Converted {
    Conversion outcome;
    std::string text;
};

Converted convert_text(const std::string& page_bytes) {
    static velmaro::Page page;
    static velmaro::Result result;
    EXPECT_TRUE(velmaro::make_page(page, reinterpret_cast<const uint8_t*>(page_bytes.data()),
                                   page_bytes.size()));
    const Conversion outcome = velmaro::convert(page, result);
    if (outcome != Conversion::done) return {outcome, {}};
    return {outcome, std::string(reinterpret_cast<const char*>(result.A_OUT), result.S_OUT + 1)};
}

struct Row {
    const char* name;
    std::string page;
    std::string result;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Join of lines with `blank` blank lines between them.
std::string join(size_t blank) { return " . \"" + repeat("\\n", blank + 1) + "\".\r\n"; }

class Walker : public testing::TestWithParam<Row> {};

TEST_P(Walker, GivesExactResult) {
    const Row& row = GetParam();
    const Converted converted = convert_text(row.page);
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text, row.result);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Walker,
    testing::Values(
        Row{"one_line", "abc", "'abc';"},
        Row{"crlf_between", "abc\r\ndef", "'abc'" + join(0) + "'def';"},
        Row{"blank_lines_counted", "a\r\n\r\n  \r\nb\r\n", "'a'" + join(2) + "'b';"},
        Row{"tab_and_space_blank_line", "a\r\n\t \t\r\nb", "'a'" + join(1) + "'b';"},
        Row{"bare_cr_ends_a_line", "a\rb", "'a'" + join(0) + "'b';"},
        Row{"cr_cr_lf_adds_one_blank", "a\r\r\nb", "'a'" + join(1) + "'b';"},
        Row{"lone_lf_is_line_data", "a\nb", "'a\nb';"},
        Row{"only_lf", "\n", "'\n';"},
        Row{"blanks_then_lf_are_data", "  \n", "'  \n';"},
        Row{"leading_blank_lines_dropped", "\r\n\r\nx", "'x';"},
        Row{"leading_blanks_kept", "  \tx", "'  \tx';"},
        Row{"trailing_blanks_of_line_kept", "a  \r\n  ", "'a  ';"},
        Row{"blank_tail_and_its_join_dropped", "a\r\n  ", "'a';"},
        Row{"trailing_blank_lines_dropped", "a\r\n\r\n \r\n\r\n", "'a';"},
        Row{"last_line_without_line_end", "a\r\nb", "'a'" + join(0) + "'b';"},
        Row{"backslash_doubled", "a\\b\\", "'a\\\\b\\\\';"},
        Row{"backslash_first", "\\\\x", "'\\\\\\\\x';"},
        Row{"zero_bytes_copied", std::string("a\0b\0", 4), std::string("'a\0b\0';", 7)},
        Row{"high_bytes_copied", "\x80\xff\xa0", "'\x80\xff\xa0';"},
        Row{"one_byte", "x", "'x';"},
        Row{"double_quote_and_dollar_in_apostrophes", "x $y \"z\"", "'x $y \"z\"';"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

struct Refusal_row {
    const char* name;
    std::string page;
    Conversion outcome;
};

void PrintTo(const Refusal_row& row, std::ostream* os) { *os << row.name; }

class Refusals : public testing::TestWithParam<Refusal_row> {};

TEST_P(Refusals, AreReported) {
    EXPECT_EQ(convert_text(GetParam().page).outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Refusals,
    testing::Values(
        Refusal_row{"spaces_only", "   ", Conversion::no_data},
        Refusal_row{"one_cr", "\r", Conversion::no_data},
        Refusal_row{"blank_lines_only", "\r\n \t\r\n\r  ", Conversion::no_data},
        Refusal_row{"longest_blank_page", repeat("\r\n", 5120), Conversion::no_data},
        Refusal_row{"line_of_10240_letters", std::string(10240, 'x'), Conversion::buffer_too_small},
        Refusal_row{"line_not_last_overflows", std::string(10239, 'x') + "\r", Conversion::buffer_too_small},
        Refusal_row{"newline_escapes_overflow", "a" + std::string(5117, '\r') + "b",
                    Conversion::buffer_too_small}),
    [](const testing::TestParamInfo<Refusal_row>& info) { return std::string(info.param.name); });

// Quote switching: apostrophe literals never hold an apostrophe, double-quoted
// ones never hold a backslash, a dollar sign or a double quote.
INSTANTIATE_TEST_SUITE_P(
    Quotes, Walker,
    testing::Values(
        Row{"its", "it's", "'it'.\"'s\";"},
        Row{"quoted_word", "'a'", "\"'a'\";"},
        Row{"no_switch_needed", "x $y \"z\"", "'x $y \"z\"';"},
        Row{"dollar_between_apostrophes", "'$x'", "\"'\".'$x'.\"'\";"},
        Row{"both_ways", "don't say \"hi\"", "'don'.\"'t say \".'\"hi\"';"},
        Row{"two_apostrophes_one_switch", "a''b", "'a'.\"''b\";"},
        Row{"backslash_after_apostrophe", "a'\\b", "'a'.\"'\".'\\\\b';"},
        Row{"dollar_after_apostrophe", "'$", "\"'\".'$';"},
        Row{"only_an_apostrophe", "'", "\"'\";"},
        Row{"starts_with_apostrophe", "'x", "\"'x\";"},
        Row{"starts_with_double_quote", "\"x", "'\"x';"},
        Row{"starts_with_dollar", "$x", "'$x';"},
        Row{"starts_with_backslash", "\\x", "'\\\\x';"},
        Row{"apostrophe_before_line_end", "a'\r\nb", "'a'.\"'\"" + join(0) + "'b';"},
        Row{"each_line_starts_afresh", "it's\r\n'ok'\r\n$", "'it'.\"'s\"" + join(0) + "\"'ok'\"" + join(0) + "'$';"},
        Row{"leading_blanks_then_apostrophe", "  'x", "'  '.\"'x\";"},
        Row{"blank_line_keeps_quotes_out", "'a'\r\n \r\n'b'", "\"'a'\"" + join(1) + "\"'b'\";"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(WalkerLimits, SwitchCountsTowardsTheRoomCheck) {
    // After the last 'x' the switch is written, then the room check of the
    // same pass sees it.
    EXPECT_EQ(convert_text(std::string(10236, 'x') + "'").outcome, Conversion::buffer_too_small);
    const Converted fits = convert_text(std::string(10235, 'x') + "'");
    ASSERT_EQ(fits.outcome, Conversion::done);
    EXPECT_EQ(fits.text, "'" + std::string(10235, 'x') + "'.\"'\";");
}

TEST(WalkerLimits, LongestResult) {
    // The last escape's room check passes at 10239; the join tail, an opening
    // quote, a doubled backslash, the closing quote and the terminator follow.
    const Converted converted = convert_text("a" + std::string(5116, '\r') + "\\");
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text.size(), velmaro::RESULT_LIMIT);
    EXPECT_EQ(converted.text, "'a'" + join(5115) + "'\\\\';");
}

TEST(WalkerLimits, LastPassSkipsTheRoomCheck) {
    // The pass that copies the page's last byte is not checked, so the result
    // may run past the room bound into the buffer's margin.
    const Converted converted = convert_text(std::string(10239, 'x'));
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text.size(), 10242u);
    EXPECT_EQ(converted.text, "'" + std::string(10239, 'x') + "';");
}

TEST(WalkerLimits, NewlineEscapesJustFit) {
    // 5116 CRs: the last escape leaves the write position at 10239.
    const Converted converted = convert_text("a" + std::string(5116, '\r') + "b");
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text, "'a'" + join(5115) + "'b';");
}

TEST(WalkerLimits, PageOfMaximumLengthConverts) {
    const Converted converted = convert_text("a\r\n" + std::string(10237, ' '));
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text, "'a';");
}

TEST(MakePage, RefusesLengthsOutsideOneToLimit) {
    static velmaro::Page page;
    const std::string bytes(10241, 'x');
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_FALSE(velmaro::make_page(page, data, 0));
    EXPECT_FALSE(velmaro::make_page(page, data, 10241));
    ASSERT_TRUE(velmaro::make_page(page, data, 10240));
    EXPECT_EQ(page.S_IN, 10239u);
    EXPECT_EQ(page.A_IN[10240], 0);
}

}  // namespace
