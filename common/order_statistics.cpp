#include "common/order_statistics.h"

#include <algorithm>

#include <cmath>

namespace fsbench {

namespace {

// log P(B = i): 0.5^n alone is 0 in double precision from n = 1075 on.
double log_term(size_t n, size_t i) {
    const double dn = static_cast<double>(n), di = static_cast<double>(i);
    return std::lgamma(dn + 1) - std::lgamma(di + 1) - std::lgamma(dn - di + 1) - dn * std::log(2.0);
}

}  // namespace

double binomial_half_below(size_t n, size_t j) {
    if (j >= n) return 1;
    double p = 0;
    for (size_t i = 0; i <= j; i++) p += std::exp(log_term(n, i));
    return p < 1 ? p : 1;
}

median_ranks median_interval_ranks(size_t n) {
    median_ranks r;
    if (n == 0) return r;
    // One pass: below is P(B <= k - 1) for the k reached so far.
    double below = std::exp(log_term(n, 0));
    r.coverage = 1 - 2 * below;
    for (size_t k = 2; k <= (n + 1) / 2; k++) {
        const double next = below + std::exp(log_term(n, k - 1));
        if (1 - 2 * next < 0.95) break;
        below = next;
        r.k = k;
        r.coverage = 1 - 2 * below;
    }
    return r;
}

value_spread spread_of_values(std::vector<double> v) {
    value_spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.min = v.front();
    s.max = v.back();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / static_cast<double>(n);
    double sq = 0;
    for (double x : v) sq += (x - s.mean) * (x - s.mean);
    s.sd = n > 1 ? std::sqrt(sq / static_cast<double>(n - 1)) : 0;
    const median_ranks r = median_interval_ranks(n);
    s.ci_low = v[r.k - 1];
    s.ci_high = v[n - r.k];
    s.coverage = r.coverage;
    return s;
}

}  // namespace fsbench
