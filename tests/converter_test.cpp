// The converter against its fixtures, and against the byte walker that
// defines its output: the machine's block path (SSE2 on x86, NEON on arm64)
// and the portable one must give the walker's outcome and bytes wherever a
// block or the room limit falls. The same tests run on arm64 and on s390x (big
// endian) under qemu.
#include "converter.h"
#include "literal_chain.h"
#include "page_text.h"
#include "reference_walker.h"
#include "walker_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velmaro::Conversion;

struct Converter {
    const char* name;
    Conversion (*convert)(const velmaro::Page&, velmaro::Result&);
};

const Converter CONVERTERS[] = {
    {"convert", velmaro::convert},
    {"convert_portable", velmaro::convert_portable},
    {"reference_walker", velmaro_test::reference_convert},
};

struct Converted {
    Conversion outcome;
    std::string text;

    bool operator==(const Converted&) const = default;
};

void PrintTo(const Converted& converted, std::ostream* os) {
    *os << "outcome " << static_cast<int>(converted.outcome) << ", " << converted.text.size() << " bytes: "
        << testing::PrintToString(converted.text.substr(0, 200));
}

Converted convert_text(const std::string& page_bytes, const Converter& converter = CONVERTERS[0]) {
    static velmaro::Page page;
    static velmaro::Result result;
    EXPECT_TRUE(velmaro::make_page(page, reinterpret_cast<const uint8_t*>(page_bytes.data()),
                                   page_bytes.size()));
    const Conversion outcome = converter.convert(page, result);
    if (outcome != Conversion::done) return {outcome, {}};
    return {outcome, std::string(reinterpret_cast<const char*>(result.A_OUT), result.S_OUT + 1)};
}

// Every converter gives the byte walker's outcome and bytes for `page`.
void expect_all_agree(const std::string& page, const std::string& label) {
    const Converted reference = convert_text(page, CONVERTERS[2]);
    for (const Converter& converter : CONVERTERS)
        EXPECT_EQ(convert_text(page, converter), reference) << converter.name << ", " << label;
}

using velmaro_test::join;
using velmaro_test::repeat;
using velmaro_test::Row;

std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

class Walker : public testing::TestWithParam<Row> {};

TEST_P(Walker, GivesExactResult) {
    const Row& row = GetParam();
    for (const Converter& converter : CONVERTERS)
        EXPECT_EQ(convert_text(row.page, converter), (Converted{Conversion::done, row.result})) << converter.name;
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
    for (const Converter& converter : CONVERTERS)
        EXPECT_EQ(convert_text(GetParam().page, converter).outcome, GetParam().outcome) << converter.name;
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
                    Conversion::buffer_too_small},
        // The page ends in whole blocks of switches and doubled backslashes
        // that cross the room bound: the result would reach 10244 bytes.
        Refusal_row{"switches_and_backslashes_end_past_the_room", std::string(9953, 'x') + repeat("'\\", 32),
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

// A run of plain bytes of every length around the block widths, at every
// start offset, ended by each byte that needs attention, in both quote kinds.
TEST(BlockCopy, AgreesWithTheByteWalkerAtBlockEdges) {
    const std::string enders[] = {"\r\nz", "\\", "'", "\"", "$", "", "\r", "  \r\n \r\nq"};
    const std::string leads[] = {"", "x", "'", " \t", "ab'c", "'\"$"};
    for (const std::string& lead : leads) {
        for (size_t run = 0; run <= 40; ++run) {
            for (const std::string& ender : enders) {
                const std::string page = lead + std::string(run, 'r') + ender + "tail'\\$\"";
                expect_all_agree(page, "lead '" + lead + "', run " + std::to_string(run) + ", ender '" + ender + "'");
            }
        }
    }
}

// Where the room runs out, block copying hands over to single passes: the
// refusal must come exactly where the byte walker's room check fails, and a
// page that fits must give the same bytes. The leads shift where the blocks
// fall in the page and how far the result runs ahead of it.
TEST(BlockCopy, AgreesWithTheByteWalkerAtTheRoomLimit) {
    const std::string leads[] = {"",    "a",       "abc",        "abcdefg", "abcdefghijklmno", "'",
                                 "\\", "\\\\\\", "x'y", "a\r\n", "'a\r\n\r\n  b"};
    const std::string tails[] = {"", "'", "\\", "'x", "\\\\", "x'", "$", "\r\n", "\r\nab", "'\\'\\", "  "};
    for (const std::string& lead : leads) {
        for (const std::string& tail : tails) {
            for (size_t length = 10200; length <= velmaro::PAGE_LIMIT; ++length) {
                if (lead.size() + tail.size() > length) continue;
                const std::string page = lead + std::string(length - lead.size() - tail.size(), 'x') + tail;
                expect_all_agree(page, "lead '" + lead + "', " + std::to_string(length) + " bytes, tail '" + tail + "'");
            }
        }
    }
    // Switches and doubled backslashes, which make the result grow fastest,
    // running into the limit: the blocks must hand over to single passes in
    // time for the room check, and never write past the buffer.
    const std::string dense_pieces[] = {"'\\", "\\", "'$", "\"'", "'\\\"$"};
    for (const std::string& piece : dense_pieces) {
        const std::string dense = velmaro_test::repeat(piece, 64 / piece.size() + 1);
        for (size_t length = 9940; length + dense.size() <= velmaro::PAGE_LIMIT; ++length) {
            std::string page(length, 'x');
            page += dense;
            expect_all_agree(page, std::to_string(length) + " x, then '" + piece + "' repeated");
            page.append(std::min<size_t>(20, velmaro::PAGE_LIMIT - page.size()), 'y');
            expect_all_agree(page, std::to_string(length) + " x, '" + piece + "' repeated, then y");
        }
    }
    // Newline escapes running into the limit after a long line.
    for (size_t blank_lines = 0; blank_lines < 12; ++blank_lines)
        for (size_t length = 10200; length + 3 + 2 * blank_lines <= velmaro::PAGE_LIMIT && length < 10230; ++length)
            expect_all_agree(std::string(length, 'y') + velmaro_test::repeat("\r\n", blank_lines + 1) + "z",
                             std::to_string(length) + " y, " + std::to_string(blank_lines) + " blank lines");
}

// The last block may start no later than one block before the end of the
// page buffer: the copies after a stop read one block past the stop. A full
// page whose last line runs dense with stops up to its last byte, with the
// result still far from its room, would have the blocks read past the buffer
// otherwise; only a sanitizer sees that, as the bytes read there are dropped.
TEST(BlockCopy, StaysInsideThePageBufferAtAFullPagesEnd) {
    // A blank line, dropped, keeps the result short enough for blocks to
    // reach the end: 2000 blanks and 4000 backslashes make 10003 bytes.
    const std::string text = std::string(4238, ' ') + "\r\n" + std::string(2000, ' ') + std::string(4000, '\\');
    ASSERT_EQ(text.size(), velmaro::PAGE_LIMIT);
    // On the heap, alone, so that a sanitizer knows where it ends.
    const auto page = std::make_unique<velmaro::Page>();
    ASSERT_TRUE(velmaro::make_page(*page, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const std::string expected = "'" + std::string(2000, ' ') + std::string(8000, '\\') + "';";
    for (const Converter& converter : CONVERTERS) {
        const auto result = std::make_unique<velmaro::Result>();
        ASSERT_EQ(converter.convert(*page, *result), Conversion::done) << converter.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(result->A_OUT), result->S_OUT + 1), expected)
            << converter.name;
    }
}

// The fuzzers read results back with this decoder; it must read the fixtures
// as PHP does and refuse what the converter must never write.
TEST(LiteralChain, ReadsEveryFixtureBackAsItsPageText) {
    for (const auto& rows : {velmaro_test::line_rows(), velmaro_test::quote_rows()})
        for (const Row& row : rows)
            EXPECT_EQ(velmaro_test::decode_literal_chain(row.result), velmaro_test::page_text(row.page)) << row.name;
}

TEST(LiteralChain, RefusesWhatTheConverterNeverWrites) {
    for (const char* php : {"'a'", "'a';x", "'a' 'b';", "'a\\b';", "'a\\'';", "\"$x\";", "\"\\t\";", "\"a';",
                            "'a'.;", ";", "'a' , 'b';", "'\\';"})
        EXPECT_EQ(velmaro_test::decode_literal_chain(php), std::nullopt) << php;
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
