// The latency summary of a -Q file of ten million records: read back,
// parsed, sorted and ranked after the pass, so its cost is the wait at the
// end of a long pass, never part of a timed loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tamvel/results/run_document.h"

namespace {

constexpr long long RECORDS = 10000000;

// A file in the format of the latency files: a header, then one line per
// record (offset KB, latency us, size), latencies spread over a long tail.
const std::string &records_file() {
    static std::string path;
    if (!path.empty()) return path;
    char name[] = "/tmp/latency-bench-XXXXXX";
    const int fd = mkstemp(name);
    FILE *f = fdopen(fd, "w");
    fputs("Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n", f);
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> lat(1.5, 1.0);
    for (long long i = 0; i < RECORDS; i++) fprintf(f, "%10.1lld %10.0f %10.1lld\n", i * 4, lat(rng), 4096LL);
    fclose(f);
    path = name;
    atexit([] { unlink(records_file().c_str()); });
    return path;
}

void BM_LatencyFromFile(benchmark::State &state) {
    const std::string &path = records_file();
    for (auto _ : state) {
        nlohmann::json l = latency_from_file(path.c_str(), 0);
        if (l["count"].get<long long>() != RECORDS) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(l);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_LatencyFromFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
