// The median's interval at sizes where the binomial's smallest term
// underflows in double precision (0.5^n is 0 from n = 1075 on).
#include "common/order_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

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

// The Mann-Whitney count's tails against the counts of arrangements
// (C(6,3) = 20, C(8,4) = 70, C(10,5) = 252 of them), and the exact sums
// against the normal approximation where both are good.
TEST(ShiftInterval, MannWhitneyTails) {
    struct Case {
        size_t n, m, u;
        double p;
    };
    const Case cases[] = {{3, 3, 0, 1.0 / 20},  {4, 4, 0, 1.0 / 70},  {4, 4, 1, 2.0 / 70},
                          {5, 5, 2, 4.0 / 252}, {5, 5, 3, 7.0 / 252}, {2, 7, 0, 1.0 / 36},
                          {7, 2, 1, 2.0 / 36},  {5, 5, 25, 1.0},      {5, 5, 12, 0.5}};
    for (const Case &c : cases)
        EXPECT_NEAR(fsbench::mann_whitney_below(c.n, c.m, c.u), c.p, 1e-12) << c.n << " " << c.m << " " << c.u;
    // 200 against 200 is exact, 201 against 200 approximated: their 2.5 %
    // points lie within a few counts of each other.
    auto point = [](size_t n, size_t m) {  // the largest u with P(U <= u) <= 2.5 %
        size_t lo = 0, hi = n * m / 2;
        while (lo < hi) {
            const size_t u = (lo + hi + 1) / 2;
            if (fsbench::mann_whitney_below(n, m, u) <= 0.025)
                lo = u;
            else
                hi = u - 1;
        }
        return static_cast<double>(lo);
    };
    const double exact = point(200, 200), approx = point(201, 200);
    EXPECT_NEAR(approx - exact, 100.0, 15.0) << "one more value moves the point by about m / 2";
}

// The estimate and interval against the pairs the test forms itself.
TEST(ShiftInterval, HodgesLehmannOverEveryPair) {
    const std::vector<double> base = {1.0, 1.05, 0.95, 1.02, 0.98}, other = {2.8, 2.9, 2.7, 2.85, 1.01};
    std::vector<double> ratios;
    for (double o : other)
        for (double b : base) ratios.push_back(o / b);
    std::sort(ratios.begin(), ratios.end());
    const fsbench::ratio_shift h = fsbench::hodges_lehmann_ratio(base, other);
    EXPECT_NEAR(h.estimate, ratios[12], 1e-12);
    ASSERT_TRUE(h.interval);
    // 5 against 5: P(U <= 2) = 4/252 is the last tail within 2.5 %.
    EXPECT_NEAR(h.low, ratios[2], 1e-12);
    EXPECT_NEAR(h.high, ratios[22], 1e-12);
    EXPECT_NEAR(h.coverage, 1 - 8.0 / 252, 1e-12);
    // The whole range would reach below 1 through the one slow run.
    EXPECT_LT(ratios.front(), 1.0);
    EXPECT_GT(h.low, 1.0);

    // Too few for 95 %: every pair's range. One run: no interval.
    const fsbench::ratio_shift few = fsbench::hodges_lehmann_ratio({1, 2, 3}, {2, 4, 6});
    ASSERT_TRUE(few.interval);
    EXPECT_NEAR(few.low, 2.0 / 3, 1e-12);
    EXPECT_NEAR(few.high, 6.0, 1e-12);
    EXPECT_NEAR(few.coverage, 0.9, 1e-12);
    const fsbench::ratio_shift one = fsbench::hodges_lehmann_ratio({1, 2, 3}, {4});
    EXPECT_NEAR(one.estimate, 2.0, 1e-12);
    EXPECT_FALSE(one.interval);

    // Groups past the pairs' bound are thinned and keep their answer: a
    // 3 % shift of one spread, 3,000 runs a side.
    std::vector<double> a(3000), b(3000);
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = 0.9 + 0.2 * static_cast<double>((i * 1237) % 3000) / 3000;
        b[i] = 1.03 * (0.9 + 0.2 * static_cast<double>((i * 389) % 3000) / 3000);
    }
    const fsbench::ratio_shift big = fsbench::hodges_lehmann_ratio(a, b);
    EXPECT_NEAR(big.estimate, 1.03, 0.003);
    ASSERT_TRUE(big.interval);
    EXPECT_GT(big.low, 1.0);
    EXPECT_LT(big.high, 1.06);
}

// The verdict's two known answers: groups of one distribution hold 1 in
// their interval at the rate its coverage promises (seeded, 200 trials of
// 5 against 5), and groups of any size give finite intervals that hold
// the true ratio.
TEST(ShiftInterval, CoverageOverTrialsAndAtEverySize) {
    std::mt19937_64 rng(20270102);
    std::lognormal_distribution<double> rate(10.0, 0.2);
    int held = 0;
    for (int t = 0; t < 200; t++) {
        std::vector<double> a(5), b(5);
        for (double &v : a) v = rate(rng);
        for (double &v : b) v = rate(rng);
        const fsbench::ratio_shift h = fsbench::hodges_lehmann_ratio(a, b);
        ASSERT_TRUE(h.interval);
        held += h.low <= 1 && h.high >= 1;
    }
    EXPECT_GE(held, 188) << "at least 94 % of 200 trials within noise";
    for (size_t n : {10u, 1075u, 100000u}) {
        SCOPED_TRACE(n);
        std::vector<double> a(n), b(n);
        for (double &v : a) v = rate(rng);
        for (double &v : b) v = 1.5 * rate(rng);
        const fsbench::ratio_shift h = fsbench::hodges_lehmann_ratio(a, b);
        ASSERT_TRUE(h.interval);
        EXPECT_TRUE(std::isfinite(h.low) && std::isfinite(h.high));
        EXPECT_LE(h.low, 1.5);
        EXPECT_GE(h.high, 1.5);
        EXPECT_GT(h.low, 1.0) << "a 50 % difference is beyond noise";
        EXPECT_GE(h.coverage, 0.95);
    }
}

}  // namespace
