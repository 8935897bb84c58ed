// The rate over time of a throughput phase: a thread of the coordinator
// reads every stream's counter once per interval of the timed window, and
// hands the kilobytes of each interval, per stream and in all, to the
// results document when the phase ends. Nothing of it enters a stream's
// timed loop but the counter's store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class interval_sampler {
public:
    // Starts sampling at start (time_so_far's clock) when --interval asks
    // for it and the streams count here; does nothing otherwise.
    explicit interval_sampler(double start);
    ~interval_sampler();
    interval_sampler(const interval_sampler &) = delete;
    interval_sampler &operator=(const interval_sampler &) = delete;
    // The phase's last stream has ended at end: the last interval closes
    // there, and the series goes to the results.
    void finish(double end);

private:
    void run();
    void sample(double at);
    void stop();

    double start_;
    double interval_s_ = 0;
    long long streams_ = 0;
    std::vector<double> at_;                 // seconds from start of each sample
    std::vector<std::vector<long long>> kb_;  // each stream's kilobytes at it
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};
