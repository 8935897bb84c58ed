// Latencies from -Q: the percentiles of every pass and stream in one table,
// and the distribution of each as histogram bars on log axes.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Turns the latency figures of a results document into one table and a series of histogram charts.
// A first pass gathers labelled pointers to the latency objects, those of the single stream rows
// before those of the throughput streams. The same list then fills the table and picks the sets
// that have a histogram to draw. The pointers refer into the run's own document, so that document
// must stay alive and unchanged while the list is in use.
struct LatencySet {
    std::string label;
    const json *latency;
};

// Rows and streams without a latency object are passed over, so a document that has none gives an
// empty list.
std::vector<LatencySet> collect(const json &doc) {
    std::vector<LatencySet> sets;
    if (auto s = doc.find("single_stream"); s != doc.end())
        for (const auto &r : (*s)["rows"])
            for (const auto &f : r["tests"])
                if (f.contains("latency"))
                    sets.push_back({test_title(f["test"].get<std::string>()) + ", " +
                                        std::to_string(r["file_kb"].get<long long>()) + " KB file, " +
                                        std::to_string(r["reclen_kb"].get<long long>()) + " KB records",
                                    &f["latency"]});
    if (auto t = doc.find("throughput"); t != doc.end())
        for (const auto &r : (*t)["runs"])
            for (const auto &ph : r["phases"])
                if (ph.contains("streams"))
                    for (const auto &st : ph["streams"])
                        if (st.contains("latency"))
                            sets.push_back({ph["phase"].get<std::string>() + ", " +
                                                std::to_string(r["streams"].get<long long>()) + " streams, stream " +
                                                std::to_string(st["stream"].get<long long>()),
                                            &st["latency"]});
    return sets;
}

// These three arrays run in parallel, and the two marker loops in histogram count to 3 by hand, so
// a new marker needs an entry in each array and both bounds raised.
const char *const marker_keys[] = {"p50", "p99", "p99_9"};
const char *const marker_names[] = {"p50", "p99", "p99.9"};
const char *const marker_colours[] = {"#2ca02c", "#ff7f0e", "#d62728"};

void histogram(Page &p, const LatencySet &set) {
    const json &lat = *set.latency;
    const json &h = lat["histogram"];
    // With lo at infinity and hi at 0, a histogram without buckets fails the lo < hi test below.
    // Starting most at 1 keeps the top of the count axis from falling below one record.
    double lo = INFINITY, hi = 0, most = 1;
    for (const auto &b : h) {
        double l = b[0].get<double>(), u = b[1].get<double>();
        // A first bucket from zero has no place on a log axis: it is drawn
        // from half its upper bound.
        if (!(l > 0)) l = u / 2;
        lo = std::min(lo, l);
        hi = std::max(hi, u);
        most = std::max(most, b[2].get<double>());
    }
    // A lone bucket from 0 to 8 passes, as its lower bound became 4; a bucket from 0 to 0 leaves
    // both ends at 0 and draws nothing.
    if (!(lo < hi)) return;
    Chart c;
    c.width = 560;
    c.height = 240;
    c.title = "Latency distribution: " + set.label;
    c.x = log_range(lo, hi, 2);
    c.y = log_range(1, most, 10);
    c.y.lo = 0.5;  // a bucket of one record still shows a bar
    c.x_label = "latency per operation (us, log 2 scale)";
    c.y_label = "records (log scale)";
    c.legend.push_back({"records per bucket", "#4c78a8", "", true});
    for (int i = 0; i < 3; i++) c.legend.push_back({marker_names[i], marker_colours[i], "5 3"});
    begin_chart(p, c, "latency");
    draw_axes(p, c, ticks(c.x, 7), ticks(c.y, 4));
    for (const auto &b : h) {
        double count = b[2].get<double>();
        // An empty bucket gets no bar, since a count of zero has no logarithm, but its bounds have
        // already widened the x axis.
        if (count <= 0) continue;
        double l = b[0].get<double>(), u = b[1].get<double>();
        double x0 = c.x.map(l > 0 ? l : u / 2), x1 = c.x.map(u), y = c.y.map(count);
        // Half a pixel is left free on each side, so neighbours stand one pixel apart: edges at
        // 100 and 130 give a bar from 100.5, 29 wide. A very narrow bucket still gets one pixel.
        p.putf(
            "<rect data-point=\"bucket\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4c78a8\"><title>",
            x0 + 0.5, y, std::max(1.0, x1 - x0 - 1), c.plot_bottom() - y);
        p.text(num(l) + " to " + num(u) + " us: " + num(count) + " records");
        p.put("</title></rect>");
    }
    for (int i = 0; i < 3; i++) {
        double v = lat[marker_keys[i]].get<double>();
        if (!(v > 0)) continue;
        // The clamp holds a percentile that lies outside the histogram's range at the edge of the
        // plot instead of drawing its line beyond it.
        double x = c.x.map(std::clamp(v, c.x.lo, c.x.hi));
        p.putf(
            "<line class=\"marker\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"><title>",
            x, c.plot_top(), x, c.plot_bottom(), marker_colours[i]);
        p.text(std::string(marker_names[i]) + ": " + num(v) + " us");
        p.put("</title></line>");
    }
    end_chart(p, c);
}

}  // namespace

void render_latency(Page &p, const Run &run) {
    std::vector<LatencySet> sets = collect(run.doc);
    if (sets.empty()) return;
    p.put(
        "<h3>Latency</h3>\n<table class=\"figures\"><thead><tr><th>pass</th><th>records</th><th>min</th>"
        "<th>p50</th><th>p90</th><th>p99</th><th>p99.9</th><th>max</th></tr></thead><tbody>");
    for (const auto &s : sets) {
        const json &l = *s.latency;
        p.put("<tr data-point=\"percentiles\"><th>");
        p.text(s.label);
        p.putf("</th><td class=\"num\">%lld</td>", l["count"].get<long long>());
        for (const char *k : {"min", "p50", "p90", "p99", "p99_9", "max"}) {
            p.put("<td class=\"num\">");
            p.text(num(l[k].get<double>()));
            p.put("</td>");
        }
        p.put("</tr>");
    }
    p.put(
        "</tbody></table>\n<p class=\"note\">Latencies per operation in microseconds (us).</p>\n<div class=\"pair\">");
    for (const auto &s : sets)
        if (s.latency->contains("histogram") && !(*s.latency)["histogram"].empty()) histogram(p, s);
    p.put("</div>\n");
}

}  // namespace report
