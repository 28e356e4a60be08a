// The pages the tool is measured on, each about as long as a page may be:
// what each costs is printed by bench/measure and the conversion benchmark.
#pragma once

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter.h"

namespace velmaro_bench {

struct Bench_page {
    std::string name;
    std::string bytes;
};

inline bool converts(const std::string& bytes) {
    static velmaro::Page page;
    static velmaro::Result result;
    return velmaro::make_page(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) &&
           velmaro::convert(page, result) == velmaro::Conversion::done;
}

// The largest count of `piece` in one line that still converts, then a blank
// tail up to the page limit: as many switches as the result allows.
inline std::string fill_with(const std::string& piece) {
    size_t low = 1, high = velmaro::PAGE_LIMIT / piece.size();
    auto page_of = [&](size_t count) {
        std::string page;
        for (size_t i = 0; i < count; ++i) page += piece;
        return page + "\r\n";
    };
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (converts(page_of(middle))) low = middle;
        else high = middle - 1;
    }
    std::string page = page_of(low);
    page.resize(velmaro::PAGE_LIMIT, ' ');
    return page;
}

// Lines full of apostrophes, double quotes, backslashes and dollar signs with
// long blank lines between them, filled up to the limit with a blank tail.
inline std::string dense_page() {
    const std::string line = "<a href='$x'>\"it's\" \\ $y</a>'\\'\"$\"'\r\n";
    const std::string blank = std::string(40, ' ') + "\r\n\t\r\n";
    std::string page;
    while (page.size() + line.size() + blank.size() <= velmaro::PAGE_LIMIT && converts(page + line + blank))
        page += line + blank;
    page.resize(velmaro::PAGE_LIMIT, ' ');
    return page;
}

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// `folder` holds guide.htm, a documentation page written as a person would.
inline std::vector<Bench_page> bench_pages(const std::string& folder) {
    return {
        {"letters", std::string(velmaro::PAGE_LIMIT - 1, 'a')},
        {"guide", read_file(folder + "/guide.htm")},
        {"spaces", std::string(velmaro::PAGE_LIMIT - 2, ' ') + "a"},
        {"apostrophe_backslash", fill_with("'\\")},
        {"dense", dense_page()},
    };
}

}  // namespace velmaro_bench
