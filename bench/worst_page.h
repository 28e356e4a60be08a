// A page that keeps the converter as busy as a page can: every line full of
// apostrophes, double quotes, backslashes and dollar signs, so that nearly
// every byte switches the quote kind, with blank lines between the lines.
// Blank lines padded with spaces cost little in the result, which lets the
// page reach the full 10240 bytes and still fit the result buffer.
#pragma once

#include <string>

#include "converter.h"

namespace velmaro_bench {

inline bool converts(const std::string& bytes) {
    static velmaro::Page page;
    static velmaro::Result result;
    return velmaro::make_page(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) &&
           velmaro::convert(page, result) == velmaro::Conversion::done;
}

inline std::string worst_page() {
    const std::string line = "<a href='$x'>\"it's\" \\ $y</a>'\\'\"$\"'\r\n";
    const std::string blank = std::string(40, ' ') + "\r\n\t\r\n";
    std::string page;
    // Add lines while the page and its result fit, then fill the page up to
    // the limit with a blank tail.
    while (page.size() + line.size() + blank.size() <= velmaro::PAGE_LIMIT &&
           converts(page + line + blank))
        page += line + blank;
    page.resize(velmaro::PAGE_LIMIT, ' ');
    return page;
}

}  // namespace velmaro_bench
