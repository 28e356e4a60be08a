#include "converter.h"
#include "walker_fixtures.h"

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

using velmaro_test::join;
using velmaro_test::repeat;
using velmaro_test::Row;

std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

class Walker : public testing::TestWithParam<Row> {};

TEST_P(Walker, GivesExactResult) {
    const Row& row = GetParam();
    const Converted converted = convert_text(row.page);
    ASSERT_EQ(converted.outcome, Conversion::done);
    EXPECT_EQ(converted.text, row.result);
}

INSTANTIATE_TEST_SUITE_P(Lines, Walker, testing::ValuesIn(velmaro_test::line_rows()), row_name);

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

INSTANTIATE_TEST_SUITE_P(Quotes, Walker, testing::ValuesIn(velmaro_test::quote_rows()), row_name);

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
