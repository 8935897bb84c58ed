// --repeat N: the whole measurement N times in one process. The results
// document holds every repetition's rows and runs, each marked with its
// repetition, and a summary of every main figure over the repetitions:
// its values, median, minimum, maximum, mean, standard deviation and the
// distribution-free interval of the median from the order statistics.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/order_statistics.h"

// The summary of one figure's values (the same in every program).
using fsbench::spread_of_values;
using fsbench::value_spread;

// The "repetitions" object of a document whose rows and runs carry their
// repetition: the single-stream rate of every file size, record length and
// test, and every throughput phase's aggregate figures (children see,
// parent sees, minimum, maximum and average per stream, minimum transfer).
nlohmann::json repetitions_summary(const nlohmann::json &doc, int count, int done);

// One line on standard error for every figure of the summary whose
// (max - min) / median is over 10 %.
void warn_unstable(const nlohmann::json &summary);
