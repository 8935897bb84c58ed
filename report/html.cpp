/*
 * Collects the page in memory: putf appends formatted markup, and text appends outside strings
 * with the five HTML special characters replaced. escape runs text on a Page of its own for
 * callers that need the string itself. num, short_num and bytes keep no state and only format
 * numbers.
 */
#include "report/html.h"

#include <cmath>
#include <cstdio>

namespace report {

void Page::putf(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, n);
        return;
    }
    std::string big(n + 1, '\0');
    // The first vsnprintf has used up ap, so the list is started anew; n leaves out the final zero
    // byte.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(n);
    out += big;
}

void Page::text(const std::string &s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

std::string escape(const std::string &s) {
    Page p;
    p.text(s);
    return p.out;
}

std::string num(double v) {
    char buf[64];
    if (!std::isfinite(v))
        snprintf(buf, sizeof buf, "%s", std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf"));
    else if (std::fabs(v) >= 100 || v == std::floor(v))
        snprintf(buf, sizeof buf, "%.0f", v);
    else
        snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

std::string short_num(double v) {
    static const char *const suffix[] = {"", "K", "M", "G", "T", "P"};
    double a = std::fabs(v);
    int k = 0;
    // Steps up at 999.5, where rounding to a whole number would print 1000: 999.6 becomes 1.00K.
    // The limits below keep to three digits likewise, so 99600 gives 100K.
    while (a >= 999.5 && k < 5) {
        a /= 1000;
        v /= 1000;
        k++;
    }
    char buf[64];
    if (k == 0) return num(v);
    if (a >= 99.5)
        snprintf(buf, sizeof buf, "%.0f%s", v, suffix[k]);
    else if (a >= 9.95)
        snprintf(buf, sizeof buf, "%.1f%s", v, suffix[k]);
    else
        snprintf(buf, sizeof buf, "%.2f%s", v, suffix[k]);
    return buf;
}

std::string bytes(double v) {
    static const char *const unit[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int k = 0;
    while (v >= 1024 && k < 5) {
        v /= 1024;
        k++;
    }
    char buf[64];
    snprintf(buf, sizeof buf, k == 0 ? "%.0f %s" : "%.1f %s", v, unit[k]);
    return buf;
}

}  // namespace report
