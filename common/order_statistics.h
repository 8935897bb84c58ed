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

// P(U <= u) for the Mann-Whitney count U of two independent samples of n
// and m values from one distribution (no ties): exact from the counts of
// the arrangements while n * m is at most 40,000, else the normal
// approximation with its continuity correction.
double mann_whitney_below(size_t n, size_t m, size_t u);

// How much larger the values of other are than those of base, as a ratio
// (all values above 0): the Hodges-Lehmann estimate, the median of every
// other[j] / base[i], and its distribution-free 95 % interval, the k-th
// smallest to the k-th largest of those ratios for the largest k with
// P(U <= k - 1) at most 2.5 %. Below that (too few values for 95 %, such
// as 3 against 3) the interval is every ratio's range, with the coverage
// it has. Each group needs two values or more for an interval; groups
// whose pairs would pass 4,000,000 are first thinned to evenly spaced
// order statistics of each.
struct ratio_shift {
    double estimate = 0;
    bool interval = false;
    double low = 0, high = 0, coverage = 0;
};
ratio_shift hodges_lehmann_ratio(std::vector<double> base, std::vector<double> other);

}  // namespace fsbench
