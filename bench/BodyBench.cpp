// Time to build the whole upload body: two text fields, three file parts, the closing.
#include <benchmark/benchmark.h>

#include "bench/SampleFiles.h"
#include "multipart/MultiPartFormData.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// With `reserve`, the caller makes room for the three files first, as a caller that knows
// their sizes could; without it the body grows part by part.
void Build(benchmark::State& state, bool reserve) {
    const SampleFiles files(static_cast<std::uint64_t>(state.range(0)) * kMiB);
    std::uint64_t bodySize = 0;
    for (auto _ : state) {
        TMultiPartFormDataStream body;
        if (reserve) body.Reserve(3 * files.SizeOfEach() + 4096);
        body.AddTextField("coduser", "U0042");
        body.AddTextField("password", "secret");
        body.AddFilePart("stock", files.Paths()[0], "text/plain");
        body.AddFilePart("delivery", files.Paths()[1], "text/plain");
        body.AddFilePart("openorder", files.Paths()[2], "text/plain");
        body.FinishBody();
        benchmark::DoNotOptimize(body.View().data());
        bodySize = body.Size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["body_MiB"] = static_cast<double>(bodySize) / kMiB;
}

void BuildBody(benchmark::State& state) {
    Build(state, false);
}

void BuildReservedBody(benchmark::State& state) {
    Build(state, true);
}

}  // namespace

BENCHMARK(BuildBody)
    ->Name("BuildBody/MiB_per_file")
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BuildReservedBody)
    ->Name("BuildReservedBody/MiB_per_file")
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
