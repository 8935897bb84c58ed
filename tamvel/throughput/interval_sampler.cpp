// The rate over time of a throughput phase (see interval_sampler.h).
#include "tamvel/throughput/interval_sampler.h"

#include <chrono>

#include "tamvel/measure/clocks.h"
#include "tamvel/results/run_document.h"
#include "tamvel/run_control/config.h"
#include "tamvel/run_control/long_options.h"
#include "tamvel/throughput/throughput.h"

interval_sampler::interval_sampler(double start) : start_(start) {
    const int ms = effective_interval_ms();
    // A cluster's streams count on their clients: the master keeps totals.
    if (ms <= 0 || !stream_counters || distributed) return;
    interval_s_ = ms / 1000.0;
    streams_ = num_child;
    // The counters were set to nothing before the streams started: that is
    // the count at the release, however late this thread reads the first.
    at_.push_back(0);
    kb_.emplace_back(static_cast<size_t>(streams_), 0);
    thread_ = std::thread([this] { run(); });
}

interval_sampler::~interval_sampler() { stop(); }

void interval_sampler::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void interval_sampler::sample(double at) {
    std::vector<long long> kb(static_cast<size_t>(streams_));
    for (long long i = 0; i < streams_; i++) kb[i] = stream_counters[i].kb.load(std::memory_order_relaxed);
    at_.push_back(at - start_);
    kb_.push_back(std::move(kb));
}

void interval_sampler::run() {
    std::unique_lock<std::mutex> g(lock_);
    for (long long k = 1;; k++) {
        const auto until = std::chrono::duration<double>(start_ + k * interval_s_ - time_so_far());
        if (wake_.wait_for(g, until, [this] { return done_; })) return;
        sample(start_ + k * interval_s_);
    }
}

void interval_sampler::finish(double end) {
    if (interval_s_ <= 0) return;
    stop();
    sample(end);
    // Kilobytes of each interval: the difference of the samples around it.
    std::vector<double> starts, lengths;
    std::vector<std::vector<long long>> per_stream(static_cast<size_t>(streams_));
    for (size_t k = 1; k < at_.size(); k++) {
        const double len = at_[k] - at_[k - 1];
        if (len <= 0) continue;
        starts.push_back(at_[k - 1]);
        lengths.push_back(len);
        for (long long i = 0; i < streams_; i++) per_stream[i].push_back(kb_[k][i] - kb_[k - 1][i]);
    }
    results_phase_intervals(interval_s_, starts, lengths, per_stream);
}
