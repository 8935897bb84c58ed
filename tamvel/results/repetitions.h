// --repeat N: the whole measurement N times in one process. The results
// document holds every repetition's rows and runs, each marked with its
// repetition, and a summary of every main figure over the repetitions:
// its values, median, minimum, maximum, mean, standard deviation and the
// distribution-free interval of the median from the order statistics.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The summary of one figure's values.
struct value_spread {
    double median = 0, min = 0, max = 0, mean = 0, sd = 0;
    // Ranks k and n - k + 1 of the sorted values for the largest k whose
    // coverage (the chance that they hold the true median, whatever the
    // distribution) is at least 95 %; below six values, min and max.
    double ci_low = 0, ci_high = 0, coverage = 0;
};
value_spread spread_of_values(std::vector<double> values);

// The "repetitions" object of a document whose rows and runs carry their
// repetition: the single-stream rate of every file size, record length and
// test, and every throughput phase's aggregate figures (children see,
// parent sees, minimum, maximum and average per stream, minimum transfer).
nlohmann::json repetitions_summary(const nlohmann::json &doc, int count, int done);

// One line on standard error for every figure of the summary whose
// (max - min) / median is over 10 %.
void warn_unstable(const nlohmann::json &summary);
