// The conversion phase alone, on each measured page: the converter, its
// portable path, and the byte walker it replaced.
#include <benchmark/benchmark.h>

#include "pages.h"
#include "reference_walker.h"

namespace {

using Convert = velmaro::Conversion (*)(const velmaro::Page&, velmaro::Result&);

void convert_page(benchmark::State& state, const std::string& bytes, Convert convert) {
    static velmaro::Page page;
    static velmaro::Result result;
    // One untimed conversion first: a page that is refused is reported as skipped, and building
    // the page stays out of the measured loop.
    if (!velmaro::make_page(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
        convert(page, result) != velmaro::Conversion::done) {
        state.SkipWithError("the page does not convert");
        return;
    }
    for (auto _ : state) {
        // Each pass overwrites the same result; these two calls keep the compiler from dropping
        // the conversion as unused work.
        benchmark::DoNotOptimize(convert(page, result));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    // S_OUT is the index of the last result byte, so the length is one more.
    state.counters["result_bytes"] = result.S_OUT + 1;
}

// Runs during static initialization, so the benchmarks are registered before the main from
// BENCHMARK_MAIN looks for them; names join converter and page, as in byte_walker/dense.
const bool registered = [] {
    const struct {
        const char* name;
        Convert convert;
    } converters[] = {
        {"convert", velmaro::convert},
        {"convert_portable", velmaro::convert_portable},
        {"byte_walker", velmaro_test::reference_convert},
    };
    for (const velmaro_bench::Bench_page& page : velmaro_bench::bench_pages(VELMARO_BENCH_PAGES))
        for (const auto& converter : converters)
            benchmark::RegisterBenchmark((std::string(converter.name) + "/" + page.name).c_str(), convert_page,
                                         page.bytes, converter.convert);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
