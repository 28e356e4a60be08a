// The conversion phase alone, on the worst-case page.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "worst_page.h"

namespace {

void BM_convert_worst_page(benchmark::State& state) {
    static velmaro::Page page;
    static velmaro::Result result;
    const std::string bytes = velmaro_bench::worst_page();
    if (!velmaro::make_page(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ||
        velmaro::convert(page, result) != velmaro::Conversion::done) {
        state.SkipWithError("the worst-case page does not convert");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmaro::convert(page, result));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["result_bytes"] = result.S_OUT + 1;
}

BENCHMARK(BM_convert_worst_page);

}  // namespace

BENCHMARK_MAIN();
