// Pages and their exact results, shared by the walker's unit tests and the
// check that PHP reads every result back as the page's text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velmaro_test {

struct Row {
    const char* name;
    std::string page;
    std::string result;
};

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

inline std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The byte values from `first` to `last`, in order.
inline std::string bytes(int first, int last) {
    std::string text;
    for (int byte = first; byte <= last; ++byte) text += static_cast<char>(byte);
    return text;
}

// The join between two lines with `blank` blank lines between them.
inline std::string join(size_t blank) { return " . \"" + repeat("\\n", blank + 1) + "\".\r\n"; }

inline std::vector<Row> line_rows() {
    return {
        {"one_line", "abc", "'abc';"},
        {"crlf_between", "abc\r\ndef", "'abc'" + join(0) + "'def';"},
        {"blank_lines_counted", "a\r\n\r\n  \r\nb\r\n", "'a'" + join(2) + "'b';"},
        {"tab_and_space_blank_line", "a\r\n\t \t\r\nb", "'a'" + join(1) + "'b';"},
        {"bare_cr_ends_a_line", "a\rb", "'a'" + join(0) + "'b';"},
        {"cr_cr_lf_adds_one_blank", "a\r\r\nb", "'a'" + join(1) + "'b';"},
        {"lone_lf_is_line_data", "a\nb", "'a\nb';"},
        {"only_lf", "\n", "'\n';"},
        {"blanks_then_lf_are_data", "  \n", "'  \n';"},
        {"leading_blank_lines_dropped", "\r\n\r\nx", "'x';"},
        {"leading_blanks_kept", "  \tx", "'  \tx';"},
        {"trailing_blanks_of_line_kept", "a  \r\n  ", "'a  ';"},
        {"blank_tail_and_its_join_dropped", "a\r\n  ", "'a';"},
        // More blanks than a block holds, then a line that ends before the next
        // whole block: the blank run is the line's, not a blank tail.
        {"long_blank_run_then_short_line", "a\r\n" + std::string(29, ' ') + "x",
         "'a'" + join(0) + "'" + std::string(29, ' ') + "x';"},
        {"trailing_blank_lines_dropped", "a\r\n\r\n \r\n\r\n", "'a';"},
        {"last_line_without_line_end", "a\r\nb", "'a'" + join(0) + "'b';"},
        {"backslash_doubled", "a\\b\\", "'a\\\\b\\\\';"},
        {"backslash_first", "\\\\x", "'\\\\\\\\x';"},
        {"zero_bytes_copied", std::string("a\0b\0", 4), std::string("'a\0b\0';", 7)},
        {"high_bytes_copied", "\x80\xff\xa0", "'\x80\xff\xa0';"},
        // Each byte value once, in order, CR left out: high bytes whose low
        // seven bits are a steering byte (0xA7, 0x8D, 0xDC) must not count as one.
        {"every_byte_but_cr_in_one_line", bytes(0x00, 0x0C) + bytes(0x0E, 0xFF),
         "'" + bytes(0x00, 0x0C) + bytes(0x0E, 0x26) + "'.\"" + bytes(0x27, 0x5B) + "\".'\\\\" + bytes(0x5D, 0xFF) +
             "';"},
        {"one_byte", "x", "'x';"},
        {"double_quote_and_dollar_in_apostrophes", "x $y \"z\"", "'x $y \"z\"';"},
    };
}

// Apostrophe literals never hold an apostrophe; double-quoted ones never hold
// a backslash, a dollar sign or a double quote.
inline std::vector<Row> quote_rows() {
    return {
        {"its", "it's", "'it'.\"'s\";"},
        {"quoted_word", "'a'", "\"'a'\";"},
        {"no_switch_needed", "x $y \"z\"", "'x $y \"z\"';"},
        {"dollar_between_apostrophes", "'$x'", "\"'\".'$x'.\"'\";"},
        {"both_ways", "don't say \"hi\"", "'don'.\"'t say \".'\"hi\"';"},
        {"two_apostrophes_one_switch", "a''b", "'a'.\"''b\";"},
        {"backslash_after_apostrophe", "a'\\b", "'a'.\"'\".'\\\\b';"},
        {"dollar_after_apostrophe", "'$", "\"'\".'$';"},
        {"only_an_apostrophe", "'", "\"'\";"},
        {"starts_with_apostrophe", "'x", "\"'x\";"},
        {"starts_with_double_quote", "\"x", "'\"x';"},
        {"starts_with_dollar", "$x", "'$x';"},
        {"starts_with_backslash", "\\x", "'\\\\x';"},
        {"apostrophe_before_line_end", "a'\r\nb", "'a'.\"'\"" + join(0) + "'b';"},
        {"each_line_starts_afresh", "it's\r\n'ok'\r\n$", "'it'.\"'s\"" + join(0) + "\"'ok'\"" + join(0) + "'$';"},
        {"leading_blanks_then_apostrophe", "  'x", "'  '.\"'x\";"},
        {"blank_line_keeps_quotes_out", "'a'\r\n \r\n'b'", "\"'a'\"" + join(1) + "\"'b'\";"},
    };
}

}  // namespace velmaro_test
