// Any page ends in a result or in one of the two refusals. A result is at
// most RESULT_LIMIT bytes, comes out the same every time, and read back as
// PHP reads it gives exactly the page's text; a refusal for lack of data means
// the page holds no data.
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter.h"
#include "literal_chain.h"
#include "page_text.h"

namespace {

velmaro::Page page;
velmaro::Result first;
velmaro::Result second;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!velmaro::make_page(page, data, size)) return 0;
    const velmaro::Conversion outcome = velmaro::convert(page, first);
    const velmaro::Conversion again = velmaro::convert(page, second);
    require(outcome == again);

    const std::string text = velmaro_test::page_text(std::string(reinterpret_cast<const char*>(data), size));
    switch (outcome) {
        case velmaro::Conversion::done: {
            require(!text.empty());
            require(first.S_OUT + 1 <= velmaro::RESULT_LIMIT);
            require(first.S_OUT == second.S_OUT);
            require(std::memcmp(first.A_OUT, second.A_OUT, first.S_OUT + 1) == 0);
            const auto read_back = velmaro_test::decode_literal_chain(
                std::string_view(reinterpret_cast<const char*>(first.A_OUT), first.S_OUT + 1));
            require(read_back.has_value());
            require(*read_back == text);
            break;
        }
        case velmaro::Conversion::no_data:
            require(text.empty());
            break;
        case velmaro::Conversion::buffer_too_small:
            require(!text.empty());
            break;
    }
    return 0;
}
