// The rate over time of a throughput phase (see interval_sampler.h).
#include "tamvel/throughput/interval_sampler.h"

#include <atomic>
#include <vector>

#include "tamvel/results/run_document.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/throughput/throughput.h"

namespace {

// The streams of the phase under way, read on the sampler's thread.
std::atomic<long long> sampled_streams{0};
// What each counter held when the window began, taken off every reading.
std::atomic<long long> window_base[MAXSTREAMS];

void read_counters(long long *kb) {
    const long long n = sampled_streams.load(std::memory_order_relaxed);
    for (long long i = 0; i < n; i++)
        kb[i] = stream_counters[i].kb.load(std::memory_order_relaxed) - window_base[i].load(std::memory_order_relaxed);
}

}  // namespace

interval_sampler::interval_sampler(const long long *baseline) {
    const int ms = effective_interval_ms();
    // A cluster's streams count on their clients: the master keeps totals.
    if (ms <= 0 || !stream_counters || distributed) return;
    interval_s_ = ms / 1000.0;
    streams_ = num_child;
    for (long long i = 0; i < streams_ && i < MAXSTREAMS; i++)
        window_base[i].store(baseline ? baseline[i] : 0, std::memory_order_relaxed);
    sampled_streams.store(streams_, std::memory_order_relaxed);
    counter_ = std::make_unique<counter_sampler>(interval_s_, static_cast<size_t>(streams_), read_counters);
    if (!counter_->running()) counter_.reset();
}

void interval_sampler::finish(double seconds, const long long *window_end_kb) {
    if (!counter_) return;
    std::vector<long long> final_kb(static_cast<size_t>(streams_));
    if (window_end_kb)
        for (long long i = 0; i < streams_; i++)
            final_kb[static_cast<size_t>(i)] = window_end_kb[i] - window_base[i].load(std::memory_order_relaxed);
    else
        read_counters(final_kb.data());
    std::vector<double> starts, lengths;
    std::vector<std::vector<long long>> per_stream;
    counter_->finish(seconds, final_kb, starts, lengths, per_stream);
    const double ended_with = counter_->interval();
    counter_.reset();
    results_phase_intervals(ended_with, starts, lengths, per_stream);
}
