// Reads a result back in-process, as PHP would: a chain of string literals
// joined by '.', closed by ';'. Apostrophe literals take "\\" as one
// backslash; double-quoted ones take "\n" as a line feed. Anything the
// converter must never write is refused rather than read leniently: an
// apostrophe literal holding a lone backslash or "\'", a double-quoted one
// holding "$" or any other escape, or anything outside literals but blanks,
// dots and the final ';'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmaro_test {

inline std::optional<std::string> decode_literal_chain(std::string_view php) {
    std::string text;
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < php.size() && (php[i] == ' ' || php[i] == '\t' || php[i] == '\r' || php[i] == '\n')) ++i;
    };
    for (;;) {
        skip_blanks();
        if (i >= php.size()) return std::nullopt;
        const char quote = php[i++];
        if (quote != '\'' && quote != '"') return std::nullopt;
        for (;;) {
            if (i >= php.size()) return std::nullopt;  // unclosed literal
            const char c = php[i++];
            if (c == quote) break;
            if (c == '\\') {
                if (i >= php.size()) return std::nullopt;
                const char escaped = php[i++];
                if (quote == '\'' && escaped == '\\') text += '\\';
                else if (quote == '"' && escaped == 'n') text += '\n';
                else return std::nullopt;
            } else if (quote == '"' && c == '$') {
                return std::nullopt;
            } else {
                text += c;
            }
        }
        skip_blanks();
        if (i >= php.size()) return std::nullopt;
        const char joint = php[i++];
        if (joint == ';') return i == php.size() ? std::optional<std::string>(text) : std::nullopt;
        if (joint != '.') return std::nullopt;
    }
}

}  // namespace velmaro_test
