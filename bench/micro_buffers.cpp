// Filling, checking and duplicate-content generation of 1 MiB records: the
// work they add to the timed loops of -V, -+d and the dedup options.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "tamvel/ground/config.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/status_area.h"

namespace {

// Every buffer handed to the library in these loops spans REC bytes, and SetBytesProcessed counts
// the same amount per iteration.
constexpr long long REC = 1 << 20;
constexpr long long PAT = 0xA5A5A5A5LL;

// Both sizes are multiples of 4096, as aligned_alloc requires. The constructor also points the
// globals dedup_ibuf and dedup_temp at src and work, so the areas are never freed and stay valid
// for the whole run.
struct Areas {
    char *rec = static_cast<char *>(aligned_alloc(4096, 2 * REC));
    char *src = static_cast<char *>(aligned_alloc(4096, 2 * REC));
    char *work = static_cast<char *>(aligned_alloc(4096, 2 * REC));
    Areas() {
        memset(rec, 0, 2 * REC);
        memset(work, 0, 2 * REC);
        touch_dedup(src, 2 * REC);
        dedup_ibuf = src;
        dedup_temp = work;
    }
};

// Built on the first call and shared by all benchmarks. Each benchmark calls settings() first, so
// the constructor already runs under those globals.
Areas &areas() {
    static Areas a;
    return a;
}

// These globals outlive a benchmark, so each one sets them all again instead of inheriting what
// the previous one left.
void settings(bool diag) {
    verify = 1;
    diag_v = diag ? 1 : 0;
    dedup = dedup_interior = dedup_compress = 0;
    cache_line_size = 32;
    page_size = 4096;
    no_unlink = 1;
    numrecs64 = 1024;
}

void BM_fill_buffer(benchmark::State &state) {
    settings(state.range(0) != 0);
    char *rec = areas().rec;
    long long recnum = 0;
    for (auto _ : state) {
        // The mask keeps the record number within numrecs64: 1023 is followed by 1024 & 1023 = 0.
        fill_buffer(rec, REC, PAT, 0, recnum++ & 1023);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * REC);
}

void BM_verify_buffer(benchmark::State &state) {
    settings(state.range(0) != 0);
    char *rec = areas().rec;
    // Filled once outside the loop, so only the check is timed. Record number 5, PAT and the diag
    // setting must match those of the verify call below.
    fill_buffer(rec, REC, PAT, 0, 5);
    for (auto _ : state) {
        long long bad = verify_buffer(rec, REC, 5, REC, PAT, 0);
        if (bad) state.SkipWithError("mismatch");
        benchmark::DoNotOptimize(bad);
    }
    state.SetBytesProcessed(state.iterations() * REC);
}

void BM_gen_new_buf(benchmark::State &state) {
    settings(false);
    Areas &a = areas();
    const int percent = static_cast<int>(state.range(0));
    long seed = 0;
    for (auto _ : state) {
        // Writes into rec, apart from src and the work area, so every iteration starts from the
        // same source.
        gen_new_buf(a.src, a.rec, seed++ & 1023, static_cast<int>(REC), percent, 50, 50, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * REC);
}

}  // namespace

// Argument: 0 = pattern words, 1 = diagnostic words.
BENCHMARK(BM_fill_buffer)->Arg(0)->Arg(1);
BENCHMARK(BM_verify_buffer)->Arg(0)->Arg(1);
// Argument: the duplicate percentage.
BENCHMARK(BM_gen_new_buf)->Arg(0)->Arg(50)->Arg(100);

BENCHMARK_MAIN();
