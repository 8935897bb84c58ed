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

namespace {

// Phases that did not run (left out, or skipped by -+n) are in the table,
// not in a chart's legend.
bool ran(const json &phase) {
    const std::string st = status_of(phase);
    return st != "not_run" && st != "skipped";
}

// The title text of an aggregate mark: the exact figure in the document's
// unit.
void aggregate_mark_title(Page &m, const std::string &phase, long long streams, bool parent, const json &ph,
                          const char *fig) {
    m.put("<title>");
    m.text(phase);
    m.putf(", %lld streams, %s: ", streams, parent ? "parent sees" : "children see");
    m.text(num(value_of(ph, fig)) + " " + unit_of(ph, fig));
    m.put("</title>");
}

// One stream count: a pair of bars per phase, the children's filled and
// the parent's hollow, rather than a column of dots.
void bars_chart(Page &p, const std::vector<std::string> &order,
                const std::map<std::string, std::vector<Point>> &by_phase, long long streams, const RateUnit &ru,
                double hi, bool any_parent) {
    Chart c;
    c.title = "Aggregate rate of each phase with " + std::to_string(streams) + (streams == 1 ? " stream" : " streams");
    c.x.lo = 0;
    c.x.hi = static_cast<double>(order.size());
    c.y = linear_from_zero(0, ru.of(hi));
    c.x_label = "phase";
    c.y_label = "aggregate rate (" + ru.name + ")";
    c.bottom = 64;
    c.legend.push_back({"children see", "#444444", "", true});
    if (any_parent) {
        c.legend.push_back({"parent sees", "#444444", "", true});
        c.legend.back().hollow = true;
    }
    begin_chart(p, c, "throughput-bars");
    std::vector<Tick> xt;
    draw_axes(p, c, xt, ticks(c.y));
    const double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(order.size(), 1);
    const int bars = any_parent ? 2 : 1;
    const double bw = std::min(28.0, slot * 0.7 / bars);
    for (size_t i = 0; i < order.size(); i++) {
        const double x0 = c.plot_left() + slot * static_cast<double>(i) + (slot - bw * bars) / 2;
        p.putf("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">",
               c.plot_left() + slot * (static_cast<double>(i) + 0.5), c.plot_bottom() + 18);
        p.text(order[i]);
        p.put("</text>");
        const json &ph = *by_phase.at(order[i]).front().phase;
        for (int b = 0; b < bars; b++) {
            const char *fig = b == 0 ? "children_see" : "parent_sees";
            if (!measured(ph, fig)) continue;
            const double y = c.y.map(ru.of(value_of(ph, fig)));
            p.putf(
                "<rect data-point=\"aggregate\" data-figure=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                "height=\"%.1f\" fill=\"%s\"",
                fig, x0 + bw * b, y, bw - 2, std::max(c.plot_bottom() - y, 0.0), b == 0 ? series_colour(i) : "#ffffff");
            if (b == 1) p.putf(" stroke=\"%s\" stroke-width=\"2\"", series_colour(i));
            p.put(">");
            aggregate_mark_title(p, order[i], streams, b == 1, ph, fig);
            p.put("</rect>");
        }
    }
    end_chart(p, c);
}

}  // namespace

void render_throughput(Page &p, const Run &run) {
    auto t = run.doc.find("throughput");
    if (t == run.doc.end() || (*t)["runs"].empty()) return;
    std::vector<std::string> order;
    std::map<std::string, std::vector<Point>> by_phase;
    std::set<long long> counts;
    std::string unit;
    bool any_parent = false;
    double hi = 0;
    std::vector<std::string> missing;
    for (const auto &r : (*t)["runs"]) {
        long long n = r["streams"].get<long long>();
        counts.insert(n);
        for (const auto &ph : r["phases"]) {
            std::string name = ph["phase"].get<std::string>();
            if (!ran(ph)) continue;
            if (!by_phase.count(name)) order.push_back(name);
            by_phase[name].push_back({n, &ph});
            if (!measured(ph, "children_see"))
                missing.push_back(name + " with " + std::to_string(n) + " streams (" + status_of(ph) + ")");
            for (const char *fig : {"children_see", "parent_sees"})
                if (measured(ph, fig)) {
                    hi = std::max(hi, value_of(ph, fig));
                    if (unit.empty()) unit = unit_of(ph, fig);
                    if (fig[0] == 'p') any_parent = true;
                }
        }
    }
    if (unit.empty()) unit = "KB/s";
    const RateUnit ru = rate_unit(unit, hi);
    p.put("<h3>Throughput</h3>\n");
    if (order.empty()) {
        p.put("<p class=\"note\">No phase ran.</p>\n");
    } else if (counts.size() == 1) {
        bars_chart(p, order, by_phase, *counts.begin(), ru, hi, any_parent);
        missing_note(p, missing);
    } else {
        Chart c;
        c.title = "Aggregate rate against the number of streams, a line per phase";
        c.x.lo = static_cast<double>(*counts.begin());
        c.x.hi = static_cast<double>(*counts.rbegin());
        c.y = linear_from_zero(0, ru.of(hi));
        c.x_label = "number of streams";
        c.y_label = "aggregate rate (" + ru.name + ")";
        for (size_t i = 0; i < order.size(); i++) {
            c.legend.push_back({order[i] + ": children see", series_colour(i), series_dash(i)});
            if (any_parent) c.legend.push_back({order[i] + ": parent sees", series_colour(i), "5 3"});
        }
        c.height = std::max(c.height, c.top + 18 * static_cast<int>(c.legend.size()) + 24);
        begin_chart(p, c, "throughput");
        std::vector<Tick> xt;
        if (counts.size() <= 16)
            for (long long n : counts) xt.push_back({static_cast<double>(n), std::to_string(n)});
        else
            xt = ticks(c.x);
        draw_axes(p, c, xt, ticks(c.y));
        for (size_t i = 0; i < order.size(); i++) {
            auto &pts = by_phase[order[i]];
            std::stable_sort(pts.begin(), pts.end(),
                             [](const Point &a, const Point &b) { return a.streams < b.streams; });
            for (const char *fig : {"children_see", "parent_sees"}) {
                bool parent = fig[0] == 'p';
                std::string path, marks;
                auto flush = [&]() {
                    if (path.find(' ') != std::string::npos)
                        p.putf(
                            "<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                            series_colour(i), dash_attribute(parent ? "5 3" : series_dash(i)).c_str(), path.c_str());
                    path.clear();
                };
                for (const auto &pt : pts) {
                    if (!measured(*pt.phase, fig)) {
                        flush();
                        continue;
                    }
                    double v = value_of(*pt.phase, fig);
                    double x = c.x.map(static_cast<double>(pt.streams)), y = c.y.map(ru.of(v));
                    char buf[64];
                    snprintf(buf, sizeof buf, "%s%.1f,%.1f", path.empty() ? "" : " ", x, y);
                    path += buf;
                    Page m;
                    // The parent's marks are hollow, ringed in the phase's colour.
                    m.putf("<circle data-point=\"aggregate\" data-figure=\"%s\" cx=\"%.1f\" cy=\"%.1f\"", fig, x, y);
                    if (parent) m.putf(" stroke=\"%s\" stroke-width=\"2\"", series_colour(i));
                    m.putf(" r=\"3.5\" fill=\"%s\">", parent ? "#ffffff" : series_colour(i));
                    aggregate_mark_title(m, order[i], pt.streams, parent, *pt.phase, fig);
                    m.put("</circle>");
                    marks += m.out;
                }
                flush();
                p.put(marks);
            }
        }
        end_chart(p, c);
        missing_note(p, missing);
    }

    p.put(
        "<table class=\"figures\"><thead><tr><th>phase</th><th>streams</th><th>children see</th>"
        "<th>parent sees</th><th>min per stream</th><th>max per stream</th><th>avg per stream</th>"
        "<th>min transfer</th></tr></thead><tbody>");
    for (const auto &r : (*t)["runs"])
        for (const auto &ph : r["phases"]) {
            p.put("<tr><th>");
            p.text(ph["phase"].get<std::string>());
            p.putf("</th><td class=\"num\">%lld</td>", r["streams"].get<long long>());
            for (const char *fig :
                 {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
                figure_cell(p, ph, fig);
            p.put("</tr>");
        }
    p.putf("</tbody></table>\n<p class=\"note\">Rates in ");
    p.text(unit);
    p.put("; the minimum transfer in KB.</p>\n");
}

}  // namespace report
