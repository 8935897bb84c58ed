// The median's interval at sizes where the binomial's smallest term
// underflows in double precision (0.5^n is 0 from n = 1075 on).
#include "common/order_statistics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MedianInterval, RanksAndCoverageAtEverySize) {
    // Expected values from exact rational arithmetic (sums of binomial
    // coefficients over 2^n), not from this code's logarithms.
    struct Case {
        size_t n, k;
        double coverage;
    } const cases[] = {
        {5, 1, 0.9375},  // no k reaches 95 %: the whole range
        {6, 1, 0.96875},
        {10, 2, 0.978515625},
        {20, 6, 0.9586105346679688},
        {1074, 505, 0.952728117567383},
        {1075, 505, 0.9559335206201514},
        {100000, 49690, 0.9504442853304751},
    };
    for (const Case &c : cases) {
        const fsbench::median_ranks r = fsbench::median_interval_ranks(c.n);
        EXPECT_EQ(r.k, c.k) << "n = " << c.n;
        EXPECT_NEAR(r.coverage, c.coverage, 1e-9) << "n = " << c.n;
    }
}

TEST(MedianInterval, LargeSizesAgreeWithTheNormalApproximation) {
    // For large n, P(B <= k - 1) <= 0.025 puts k - 1 near
    // n/2 - 1.96 sqrt(n)/2 (continuity-corrected): within a rank of it.
    for (size_t n : {2000u, 50000u, 100000u, 400000u}) {
        const double expect = static_cast<double>(n) / 2 - 1.959964 * std::sqrt(static_cast<double>(n)) / 2 + 0.5;
        const fsbench::median_ranks r = fsbench::median_interval_ranks(n);
        EXPECT_NEAR(static_cast<double>(r.k), expect, 1.5) << "n = " << n;
        EXPECT_GE(r.coverage, 0.95);
        EXPECT_LT(r.coverage, 0.96) << "n = " << n;
    }
}

TEST(MedianInterval, TailSumsEndAtOneAndNeverUnderflowToZero) {
    EXPECT_DOUBLE_EQ(fsbench::binomial_half_below(10, 10), 1.0);
    EXPECT_NEAR(fsbench::binomial_half_below(10, 4), 386.0 / 1024, 1e-12);
    // The whole lower half of n = 2000 is a half less half the middle term.
    const double mid = std::exp(std::lgamma(2001.0) - 2 * std::lgamma(1001.0) - 2000 * std::log(2.0));
    EXPECT_NEAR(fsbench::binomial_half_below(2000, 1000), 0.5 + mid / 2, 1e-9);
}

}  // namespace
