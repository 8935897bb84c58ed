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

// The summary on standard output, after the last repetition: every
// figure's median, minimum, maximum and interval of the median, then one
// line of how many varied by more than 10 % ((max - min) / median) and
// which varied most. Each figure's spread is in the summary (varied,
// stable), for the results document.
void print_repetitions_table(const nlohmann::json &summary);
