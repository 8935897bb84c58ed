// The latency summary of a -Q file: exact nearest-rank percentiles and a
// power-of-two histogram of the records' latencies.
#include "tamvel/results/run_document.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tamvel/ground/config.h"

using nlohmann::json;

json latency_summary(double *v, long long n) {
    if (n <= 0) return nullptr;
    std::sort(v, v + n);
    // Nearest rank: the smallest value with at least p of the records at or
    // below it, rank = ceil(p * n), computed in integers.
    auto rank = [&](long long num, long long den) {
        long long r = (n * num + den - 1) / den;
        return v[std::max(1LL, r) - 1];
    };
    json l;
    l["unit"] = "us";
    l["count"] = n;
    l["min"] = v[0];
    l["p50"] = rank(50, 100);
    l["p90"] = rank(90, 100);
    l["p99"] = rank(99, 100);
    l["p99_9"] = rank(999, 1000);
    l["max"] = v[n - 1];
    // Bucket 0 holds what is below 1 us, bucket k >= 1 [2^(k-1), 2^k).
    std::vector<long long> counts;
    for (long long i = 0; i < n; i++) {
        size_t b = 0;
        if (v[i] >= 1.0) b = static_cast<size_t>(std::ilogb(v[i])) + 1;
        if (b >= counts.size()) counts.resize(b + 1, 0);
        counts[b]++;
    }
    json h = json::array();
    size_t first = 0;
    while (first < counts.size() && counts[first] == 0) first++;
    for (size_t b = first; b < counts.size(); b++) {
        const double lo = b == 0 ? 0.0 : std::ldexp(1.0, static_cast<int>(b) - 1);
        const double hi = std::ldexp(1.0, static_cast<int>(b));
        h.push_back(json::array({lo, hi, counts[b]}));
    }
    l["histogram"] = h;
    return l;
}

namespace {

// A signed decimal number; false when the text is not one.
bool parse_number(const char *&p, double &out) {
    while (*p == ' ' || *p == '\t') p++;
    const char *start = p;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9' && v < 100000000000000000LL) v = v * 10 + (*p++ - '0');
    if (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')) {
        char *end;
        out = strtod(start, &end);
        p = end;
        return true;
    }
    out = neg ? -static_cast<double>(v) : static_cast<double>(v);
    return true;
}

}  // namespace

namespace {

// Appends the latency column of every record line of path from byte offset
// from; false when the file cannot be read there.
bool latency_values(const char *path, long long from, std::vector<double> &values) {
    FILE *f = fopen(path, "r");
    if (!f) return false;
    if (from > 0 && fseeko(f, static_cast<off_t>(from), SEEK_SET) != 0) {
        fclose(f);
        return false;
    }
    static char iobuf[1 << 20];
    setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
    char *line = nullptr;
    size_t cap = 0;
    // A record line is three numbers: offset, latency, size. The header and
    // the time summary of each pass are not.
    while (getline(&line, &cap, f) > 0) {
        const char *p = line;
        double off, lat, size;
        if (!parse_number(p, off) || !parse_number(p, lat) || !parse_number(p, size)) continue;
        while (*p == ' ' || *p == '\t') p++;
        if (*p != '\n' && *p != '\0') continue;
        values.push_back(lat);
    }
    free(line);
    fclose(f);
    return true;
}

long long file_size(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The phase under way: its streams' latency files and where each began.
std::vector<std::pair<std::string, long long>> phase_files;
json phase_summary;

}  // namespace

json latency_from_file(const char *path, long long from) {
    std::vector<double> values;
    if (!latency_values(path, from, values)) return nullptr;
    return latency_summary(values.data(), static_cast<long long>(values.size()));
}

void phase_latency_begin(const char *fmt, long long streams) {
    phase_files.clear();
    phase_summary = json();
    char name[64];
    for (long long i = 0; i < streams && i < MAXSTREAMS; i++) {
        snprintf(name, sizeof name, fmt, static_cast<int>(i));
        phase_files.emplace_back(name, file_size(name));
    }
}

bool phase_latency_end(double &p50, double &p99, double &p99_9) {
    std::vector<double> values;
    for (const auto &f : phase_files) latency_values(f.first.c_str(), f.second, values);
    phase_files.clear();
    phase_summary = latency_summary(values.data(), static_cast<long long>(values.size()));
    if (phase_summary.is_null()) return false;
    p50 = phase_summary["p50"].get<double>();
    p99 = phase_summary["p99"].get<double>();
    p99_9 = phase_summary["p99_9"].get<double>();
    return true;
}

const json &phase_latency_summary() { return phase_summary; }
