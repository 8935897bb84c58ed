// Throughput results: the aggregate rate against the number of streams, a
// line per phase, and each phase's figures in a table.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace report {

namespace {

struct Point {
    long long streams;
    const json *phase;
};

}  // namespace

void render_throughput(Page &p, const Run &run)
{
    auto t = run.doc.find("throughput");
    if (t == run.doc.end() || (*t)["runs"].empty())
        return;
    std::vector<std::string> order;
    std::map<std::string, std::vector<Point>> by_phase;
    std::set<long long> counts;
    std::string unit;
    bool any_parent = false;
    double hi = 0;
    for (const auto &r : (*t)["runs"]) {
        long long n = r["streams"].get<long long>();
        counts.insert(n);
        for (const auto &ph : r["phases"]) {
            std::string name = ph["phase"].get<std::string>();
            if (!by_phase.count(name))
                order.push_back(name);
            by_phase[name].push_back({n, &ph});
            for (const char *fig : {"children_see", "parent_sees"})
                if (measured(ph, fig)) {
                    hi = std::max(hi, value_of(ph, fig));
                    if (unit.empty())
                        unit = unit_of(ph, fig);
                    if (fig[0] == 'p')
                        any_parent = true;
                }
        }
    }
    if (unit.empty())
        unit = "KB/s";
    p.put("<h3>Throughput</h3>\n");

    Chart c;
    c.title = "Aggregate rate against the number of streams, a line per phase";
    c.x.lo = static_cast<double>(*counts.begin());
    c.x.hi = static_cast<double>(*counts.rbegin());
    if (c.x.hi == c.x.lo) {
        c.x.lo -= 1;
        c.x.hi += 1;
    }
    c.y = linear_from_zero(0, hi);
    c.x_label = "number of streams";
    c.y_label = "aggregate rate (" + unit + ")";
    for (size_t i = 0; i < order.size(); i++) {
        c.legend.push_back({order[i] + ": children see", series_colour(i)});
        if (any_parent)
            c.legend.push_back({order[i] + ": parent sees", series_colour(i), true});
    }
    c.height = std::max(c.height, c.top + 18 * static_cast<int>(c.legend.size()) + 24);
    begin_chart(p, c, "throughput");
    std::vector<Tick> xt;
    if (counts.size() <= 16)
        for (long long n : counts)
            xt.push_back({static_cast<double>(n), std::to_string(n)});
    else
        xt = ticks(c.x);
    draw_axes(p, c, xt, ticks(c.y));
    std::vector<std::string> missing;
    for (size_t i = 0; i < order.size(); i++) {
        auto &pts = by_phase[order[i]];
        std::stable_sort(pts.begin(), pts.end(), [](const Point &a, const Point &b) { return a.streams < b.streams; });
        for (const char *fig : {"children_see", "parent_sees"}) {
            bool parent = fig[0] == 'p';
            std::string path, marks;
            auto flush = [&]() {
                if (path.find(' ') != std::string::npos)
                    p.putf("<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                           series_colour(i), parent ? " stroke-dasharray=\"5 3\"" : "", path.c_str());
                path.clear();
            };
            for (const auto &pt : pts) {
                if (!measured(*pt.phase, fig)) {
                    flush();
                    if (!parent && status_of(*pt.phase) != "ok" && status_of(*pt.phase) != "not_run")
                        missing.push_back(order[i] + " with " + std::to_string(pt.streams) + " streams (" +
                                          status_of(*pt.phase) + ")");
                    continue;
                }
                double v = value_of(*pt.phase, fig);
                double x = c.x.map(static_cast<double>(pt.streams)), y = c.y.map(v);
                char buf[64];
                snprintf(buf, sizeof buf, "%s%.1f,%.1f", path.empty() ? "" : " ", x, y);
                path += buf;
                Page m;
                // The parent's marks are hollow, ringed in the phase's colour.
                m.putf("<circle data-point=\"aggregate\" data-figure=\"%s\" cx=\"%.1f\" cy=\"%.1f\"", fig, x, y);
                if (parent)
                    m.putf(" stroke=\"%s\" stroke-width=\"2\"", series_colour(i));
                m.putf(" r=\"3.5\" fill=\"%s\"><title>", parent ? "#ffffff" : series_colour(i));
                m.text(order[i]);
                m.putf(", %lld streams, %s: ", pt.streams, parent ? "parent sees" : "children see");
                m.text(num(v) + " " + unit_of(*pt.phase, fig));
                m.put("</title></circle>");
                marks += m.out;
            }
            flush();
            p.put(marks);
        }
    }
    end_chart(p, c);
    missing_note(p, missing);

    p.put("<table class=\"figures\"><thead><tr><th>phase</th><th>streams</th><th>children see</th>"
          "<th>parent sees</th><th>min per stream</th><th>max per stream</th><th>avg per stream</th>"
          "<th>min transfer</th></tr></thead><tbody>");
    for (const auto &r : (*t)["runs"])
        for (const auto &ph : r["phases"]) {
            p.put("<tr><th>");
            p.text(ph["phase"].get<std::string>());
            p.putf("</th><td class=\"num\">%lld</td>", r["streams"].get<long long>());
            for (const char *fig : {"children_see", "parent_sees", "min_per_stream", "max_per_stream",
                                    "avg_per_stream", "min_xfer"})
                figure_cell(p, ph, fig);
            p.put("</tr>");
        }
    p.putf("</tbody></table>\n<p class=\"note\">Rates in ");
    p.text(unit);
    p.put("; the minimum transfer in KB.</p>\n");
}

}  // namespace report
