// The spread of repeated figures, shared by tamvel, kestro and the report:
// the order-statistics interval of the median.
#pragma once

#include <cstddef>
#include <vector>

namespace fsbench {

// P(B <= j) for B ~ Binomial(n, 1/2), each term formed in logarithms so
// that none underflows however large n is.
double binomial_half_below(size_t n, size_t j);

// The 95 % interval of the median of n sorted values: the values of rank
// k and n - k + 1 (1-based) for the largest k whose coverage,
// 1 - 2 P(B <= k - 1), is 95 % or more; k = 1 (the whole range) when no k
// reaches it (fewer than six values).
struct median_ranks {
    size_t k = 1;
    double coverage = 0;
};
median_ranks median_interval_ranks(size_t n);

// The summary of one figure's repeated values.
struct value_spread {
    double median = 0, min = 0, max = 0, mean = 0, sd = 0;
    // Ranks k and n - k + 1 of the sorted values (median_interval_ranks):
    // they hold the median with probability coverage, whatever the
    // distribution; below six values, min and max.
    double ci_low = 0, ci_high = 0, coverage = 0;
};
value_spread spread_of_values(std::vector<double> values);

}  // namespace fsbench
