// The converter, on its SSE2 or NEON path and its portable path, gives for
// every page the same outcome and the same result bytes as the byte walker
// that defines the output.
#include <cstdlib>
#include <cstring>

#include "converter.h"
#include "reference_walker.h"

namespace {

velmaro::Page page;
velmaro::Result expected;
velmaro::Result actual;

void require(bool condition) {
    if (!condition) std::abort();
}

void require_same(velmaro::Conversion (*convert)(const velmaro::Page&, velmaro::Result&),
                  velmaro::Conversion reference) {
    std::memset(actual.A_OUT, 0xA5, sizeof actual.A_OUT);
    const velmaro::Conversion outcome = convert(page, actual);
    require(outcome == reference);
    if (outcome != velmaro::Conversion::done) return;
    require(actual.S_OUT == expected.S_OUT);
    require(std::memcmp(actual.A_OUT, expected.A_OUT, expected.S_OUT + 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!velmaro::make_page(page, data, size)) return 0;
    const velmaro::Conversion reference = velmaro_test::reference_convert(page, expected);
    require_same(velmaro::convert, reference);
    require_same(velmaro::convert_portable, reference);
    return 0;
}
