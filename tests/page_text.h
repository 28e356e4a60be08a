// The text a page stands for, computed without the converter: what PHP must
// read back from the result.
#pragma once

#include <string>
#include <vector>

namespace velmaro_test {

// What PHP must read back: the page's lines joined by LF, blank lines as
// empty lines, leading and trailing blank lines and a blank tail dropped.
// Empty when the page holds no data.
inline std::string page_text(const std::string& page) {
    std::vector<std::string> lines;
    std::string line;
    bool ended = false;  // the last line was closed by a line end
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\r') {
            lines.push_back(line);
            line.clear();
            if (i + 1 < page.size() && page[i + 1] == '\n') ++i;
            ended = true;
        } else {
            line += page[i];
            ended = false;
        }
    }
    if (!ended) lines.push_back(line);

    auto blank = [](const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; };
    size_t first = 0, last = lines.size();
    while (first < last && blank(lines[first])) ++first;
    while (last > first && blank(lines[last - 1])) --last;
    std::string text;
    for (size_t i = first; i < last; ++i) {
        if (i > first) text += '\n';
        if (!blank(lines[i])) text += lines[i];
    }
    return text;
}

}  // namespace velmaro_test
