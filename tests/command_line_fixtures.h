// Command lines and the words the tool finds in them, program name first;
// shared by the splitter's unit tests and the fuzzer's seeds.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velmaro_test {

// The name also becomes the name of the generated test, so it must be unique and hold only
// letters, digits and underscores.
struct Split_row {
    const char* name;
    std::string line;
    std::vector<std::string> words;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure, so it
// must stay in the row's namespace.
inline void PrintTo(const Split_row& row, std::ostream* os) { *os << row.name; }

using W = std::vector<std::string>;

// A hex escape takes every hex digit that follows, so one literal is split after \x20 and \x21;
// unsplit, the b and c would join the numbers. In three_quotes_pair_then_switch the first two
// quotes go as a pair, the third turns quoting on, and the blank in "a b" stays.
inline std::vector<Split_row> split_rows() {
    return {
        {"plain", "velmaro.exe index.htm", W{"velmaro.exe", "index.htm"}},
        {"separator_runs", "  velmaro \t\r\n page  \x01\x1f x ", W{"velmaro", "page", "x"}},
        {"space_is_the_last_separator", "a\x20" "b\x21" "c", W{"a", "b!c"}},
        {"quoted_program_name", "\"C:\\Program Files\\velmaro.exe\" a",
                  W{"C:\\Program Files\\velmaro.exe", "a"}},
        {"quotes_switch_and_vanish", "p ab\"c d\"e", W{"p", "abc de"}},
        {"quoted_controls_belong", "p \"a\tb\r\nc\"", W{"p", "a\tb\r\nc"}},
        {"pair_dropped_no_switch", "p a\"\"b c", W{"p", "ab", "c"}},
        {"pair_inside_quotes", "p \"a\"\"b c\"", W{"p", "ab c"}},
        {"three_quotes_pair_then_switch", "p \"\"\"a b\" c", W{"p", "a b", "c"}},
        {"unclosed_quote_runs_to_end", "p \"a b  c ", W{"p", "a b  c "}},
        {"only_quotes_is_empty_word", "p \"\" x", W{"p", "", "x"}},
        {"unclosed_quote_keeps_blanks", "p \" ", W{"p", " "}},
        {"quoted_help", "p \"-?\"", W{"p", "-?"}},
        {"backslash_and_apostrophe_ordinary", "p a\\\"b c\"'d'", W{"p", "a\\b c'd'"}},
        {"high_bytes_kept", "p \x8f\xe0\xa8", W{"p", "\x8f\xe0\xa8"}},
        {"empty_line", "", W{}},
        {"blank_line", " \t \r\n", W{}},
    };
}

}  // namespace velmaro_test
