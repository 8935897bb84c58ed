// The rate over time of a throughput phase: the progress layer's counter
// sampler reads every stream's counter once per interval of the timed
// window, and the kilobytes of each interval, per stream and in all, go to
// the results document when the phase ends. Nothing of it enters a
// stream's timed loop but the counter's store.
#pragma once

#include <memory>

#include "tamvel/progress/progress.h"

class interval_sampler {
  public:
    // Starts sampling at the streams' release when --interval asks for it
    // and the streams count here; does nothing otherwise.
    // baseline: each stream's counter where the window starts (a ramp came
    // before it); none when the window starts at the release.
    explicit interval_sampler(const long long *baseline = nullptr);
    // The window has ended, seconds after its start: the last interval
    // closes there, and the series goes to the results. final_kb: the
    // counters at the window's end, when the streams went on after it.
    void finish(double seconds, const long long *final_kb = nullptr);

  private:
    double interval_s_ = 0;
    long long streams_ = 0;
    std::unique_ptr<counter_sampler> counter_;
};
