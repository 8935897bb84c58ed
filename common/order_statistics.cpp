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

namespace {

// The normal approximation, with its continuity correction.
double mann_whitney_normal(size_t n, size_t m, size_t u) {
    const double dn = static_cast<double>(n), dm = static_cast<double>(m);
    const double mean = dn * dm / 2, sd = std::sqrt(dn * dm * (dn + dm + 1) / 12);
    return 0.5 * std::erfc(-((static_cast<double>(u) + 0.5 - mean) / sd) / std::sqrt(2.0));
}

// P(U = u) for every u: the coefficients of the Gaussian binomial
// [n+m, n] in q, built factor by factor (each partial product is one of
// them too, so its coefficients stay positive), divided by C(n+m, n) as
// they go so that none overflows.
std::vector<double> mann_whitney_exact(size_t n, size_t m) {
    if (n > m) std::swap(n, m);
    std::vector<double> c(n * m + 1, 0.0);
    c[0] = 1;
    size_t degree = 0;
    for (size_t i = 1; i <= n; i++) {
        // Times (1 - q^(m+i)), over (1 - q^i), and over (m+i) / i, the
        // ratio of C(m+i, i) to C(m+i-1, i-1).
        const size_t up = m + i, top = degree + m;
        for (size_t d = top; d >= up && d <= top; d--) c[d] -= c[d - up];
        for (size_t d = i; d <= top; d++) c[d] += c[d - i];
        const double scale = static_cast<double>(i) / static_cast<double>(m + i);
        for (size_t d = 0; d <= top; d++) c[d] *= scale;
        degree = top;
    }
    return c;
}

constexpr size_t exact_pairs = 40000;

}  // namespace

double mann_whitney_below(size_t n, size_t m, size_t u) {
    if (n == 0 || m == 0 || u >= n * m) return 1;
    if (n * m > exact_pairs) return mann_whitney_normal(n, m, u);
    const std::vector<double> c = mann_whitney_exact(n, m);
    double p = 0;
    for (size_t d = 0; d <= u; d++) p += c[d];
    return std::min(1.0, std::max(0.0, p));
}

namespace {

// Every step-th order statistic, so that a group keeps its shape.
std::vector<double> thinned(std::vector<double> v, size_t keep) {
    if (v.size() <= keep) return v;
    std::sort(v.begin(), v.end());
    std::vector<double> out(keep);
    for (size_t i = 0; i < keep; i++) out[i] = v[(2 * i + 1) * v.size() / (2 * keep)];
    return out;
}

}  // namespace

ratio_shift hodges_lehmann_ratio(std::vector<double> base, std::vector<double> other) {
    ratio_shift r;
    if (base.empty() || other.empty()) return r;
    constexpr size_t most_pairs = 4000000;
    while (base.size() * other.size() > most_pairs) {
        base = thinned(base, std::max<size_t>(1, base.size() * 7 / 10));
        other = thinned(other, std::max<size_t>(1, other.size() * 7 / 10));
    }
    const size_t n = base.size(), m = other.size(), pairs = n * m;
    std::vector<double> d;
    d.reserve(pairs);
    // Logarithms: a ratio's shift is a difference there.
    for (double o : other)
        for (double b : base) d.push_back(std::log(o) - std::log(b));
    auto at = [&](size_t rank) {  // 0-based
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(rank), d.end());
        return d[rank];
    };
    const double mid = pairs % 2 ? at(pairs / 2) : (at(pairs / 2 - 1) + at(pairs / 2)) / 2;
    r.estimate = std::exp(mid);
    if (n < 2 || m < 2) return r;
    // The largest k with P(U <= k - 1) at most 2.5 %, and that P.
    size_t k = 0;
    double below = 0, none_below = 0;  // P(U <= k - 1), and P(U = 0)
    if (pairs > exact_pairs) {
        size_t lo = 0, hi = pairs / 2;
        while (lo < hi) {
            const size_t mid_k = (lo + hi + 1) / 2;
            if (mann_whitney_normal(n, m, mid_k - 1) <= 0.025)
                lo = mid_k;
            else
                hi = mid_k - 1;
        }
        k = lo;
        if (k > 0) below = mann_whitney_normal(n, m, k - 1);
        none_below = mann_whitney_normal(n, m, 0);
    } else {
        const std::vector<double> c = mann_whitney_exact(n, m);
        while (k < pairs / 2 && below + c[k] <= 0.025) below += c[k++];
        none_below = c[0];
    }
    if (k == 0) {
        // Too few values for 95 %: the whole range, and its coverage.
        k = 1;
        below = none_below;
    }
    r.interval = true;
    r.low = std::exp(at(k - 1));
    r.high = std::exp(at(pairs - k));
    r.coverage = 1 - 2 * below;
    return r;
}

}  // namespace fsbench
