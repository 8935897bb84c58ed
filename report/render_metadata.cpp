// kestro's results: per force factor the operations as bars of their
// average rate, with a whisker from the worst to the best; with several
// workers, each operation's spread across them, and across runs the
// aggregate rate against the number of workers.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace report {

namespace {

void op_chart(Page &p, const json &r, long long file_size) {
    const json &ops = r["operations"];
    double lo = INFINITY, hi = 0;
    std::string unit;
    for (const auto &op : ops)
        for (const char *fig : {"average", "best", "worst"})
            if (measured(op, fig)) {
                double v = value_of(op, fig);
                if (v > 0) lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (unit.empty()) unit = unit_of(op, fig);
            }
    if (unit.empty()) unit = "ops/s";
    Chart c;
    c.width = std::max(420, 90 + 52 * static_cast<int>(ops.size()));
    c.height = 300;
    c.bottom = 64;
    c.title = "Operations at force " + std::to_string(r["force"].get<long long>()) + " (" +
              std::to_string(r["directories"].get<long long>()) + " directories, " +
              std::to_string(r["files"].get<long long>()) + " files of " + std::to_string(file_size) + " bytes)";
    c.x.lo = 0;
    c.x.hi = static_cast<double>(ops.size());
    c.y = log_range(lo <= hi ? lo : 1, hi > 0 ? hi : 10, 10);
    c.x_label = "operation";
    c.y_label = (lower_is_better(unit) ? "time per operation (" : "rate (") + unit + ", log scale)";
    c.legend.push_back({"average", "#4c78a8", "", true});
    c.legend.push_back({"worst to best", "#222222"});
    begin_chart(p, c, "metadata");
    std::vector<Tick> xt;
    for (size_t i = 0; i < ops.size(); i++) xt.push_back({i + 0.5, ops[i]["operation"].get<std::string>()});
    draw_axes(p, c, xt, ticks(c.y, 5));
    double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(1, ops.size());
    for (size_t i = 0; i < ops.size(); i++) {
        const json &op = ops[i];
        std::string name = op["operation"].get<std::string>();
        double x = c.plot_left() + slot * i + slot * 0.2, w = slot * 0.6;
        std::string st = status_of(op);
        if (!measured(op, "average")) {
            p.putf(
                "<g data-point=\"op\" data-status=\"%s\"><rect class=\"not-measured\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#e0e0e0\"/><title>",
                escape(st).c_str(), x, c.plot_top(), w, c.plot_bottom() - c.plot_top());
            p.text(name + ": " + st);
            p.putf(
                "</title><text class=\"cell-text\" transform=\"translate(%.1f %.1f) rotate(-90)\" text-anchor=\"middle\">",
                x + w / 2 + 4, (c.plot_top() + c.plot_bottom()) / 2);
            p.text(st);
            p.put("</text></g>");
            continue;
        }
        double v = value_of(op, "average");
        double y = c.y.map(v);
        p.putf(
            "<g data-point=\"op\" data-status=\"ok\" data-value=\"%.17g\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4c78a8\"/>",
            v, x, y, w, std::max(0.0, c.plot_bottom() - y));
        bool whisker = measured(op, "best") && measured(op, "worst");
        if (whisker) {
            double yb = c.y.map(value_of(op, "best")), yw = c.y.map(value_of(op, "worst"));
            double xm = x + w / 2;
            p.putf("<path class=\"whisker\" d=\"M%.1f %.1fV%.1fM%.1f %.1fH%.1fM%.1f %.1fH%.1f\"/>", xm, yb, yw, xm - 6,
                   yb, xm + 6, xm - 6, yw, xm + 6);
        }
        p.put("<title>");
        p.text(name + ": average " + num(v) + " " + unit);
        if (whisker) p.text(", best " + num(value_of(op, "best")) + ", worst " + num(value_of(op, "worst")));
        p.put("</title></g>");
    }
    end_chart(p, c);
}

// A figure of the workers of an operation that was measured, or NaN.
double worker_figure(const json &op, const char *fig) {
    auto w = op.find("workers");
    if (w == op.end() || status_of(op) != "ok" || !w->contains(fig) || !(*w)[fig].is_object()) return NAN;
    return (*w)[fig]["value"].get<double>();
}

bool has_workers(const json &r) {
    for (const auto &op : r["operations"])
        if (op.contains("workers")) return true;
    return false;
}

// Each operation's spread across the workers: a line from the slowest to
// the fastest worker, a dot per worker, and the aggregate as a bar.
void spread_chart(Page &p, const json &r) {
    const json &ops = r["operations"];
    double lo = INFINITY, hi = 0;
    for (const auto &op : ops)
        for (const char *fig : {"aggregate", "slowest", "fastest"}) {
            double v = worker_figure(op, fig);
            if (std::isfinite(v) && v > 0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    if (!(lo <= hi)) return;
    Chart c;
    c.width = std::max(420, 90 + 52 * static_cast<int>(ops.size()));
    c.height = 300;
    c.bottom = 64;
    c.title = "Workers at force " + std::to_string(r["force"].get<long long>()) +
              ": the aggregate rate, and each worker's own rate";
    c.x.lo = 0;
    c.x.hi = static_cast<double>(ops.size());
    c.y = log_range(lo, hi, 10);
    c.x_label = "operation";
    c.y_label = "rate (ops/s, log scale)";
    c.legend.push_back({"aggregate (all workers' operations over the phase)", "#9ecae1", "", true});
    c.legend.push_back({"one worker's own rate", "#d62728"});
    begin_chart(p, c, "workers");
    std::vector<Tick> xt;
    for (size_t i = 0; i < ops.size(); i++) xt.push_back({i + 0.5, ops[i]["operation"].get<std::string>()});
    draw_axes(p, c, xt, ticks(c.y, 5));
    double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(1, ops.size());
    for (size_t i = 0; i < ops.size(); i++) {
        const json &op = ops[i];
        const std::string name = op["operation"].get<std::string>();
        const double agg = worker_figure(op, "aggregate");
        const double x = c.plot_left() + slot * i + slot * 0.2, w = slot * 0.6, xm = x + w / 2;
        if (std::isfinite(agg) && agg > 0) {
            const double y = c.y.map(agg);
            p.putf(
                "<g data-point=\"aggregate\" data-value=\"%.17g\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                "height=\"%.1f\" fill=\"#9ecae1\"/><title>",
                agg, x, y, w, std::max(0.0, c.plot_bottom() - y));
            p.text(name + ": aggregate " + num(agg) + " ops/s over " +
                   num(op["workers"]["window_seconds"].get<double>()) + " s");
            p.put("</title></g>");
        }
        const double slow = worker_figure(op, "slowest"), fast = worker_figure(op, "fastest");
        if (std::isfinite(slow) && std::isfinite(fast) && slow > 0)
            p.putf("<path class=\"whisker\" d=\"M%.1f %.1fV%.1f\"/>", xm, c.y.map(slow), c.y.map(fast));
        if (status_of(op) != "ok") continue;
        for (const auto &one : op["workers"]["per_worker"]) {
            if (!one.contains("rate")) continue;
            const double v = one["rate"]["value"].get<double>();
            if (!(v > 0) || !std::isfinite(v)) continue;
            p.putf(
                "<circle data-point=\"worker\" data-value=\"%.17g\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\" "
                "fill=\"#d62728\"><title>",
                v, xm, c.y.map(v));
            p.text(name + ": worker " + std::to_string(one["worker"].get<long long>()));
            if (one.contains("host")) p.text(" on " + one["host"].get<std::string>());
            p.text(", " + num(v) + " ops/s, " + std::to_string(one["count"].get<long long>()) + " calls");
            p.put("</title></circle>");
        }
    }
    end_chart(p, c);
}

}  // namespace

void render_metadata(Page &p, const Run &run) {
    auto m = run.doc.find("metadata");
    if (m == run.doc.end() || (*m)["runs"].empty()) return;
    long long file_size = (*m)["file_size_bytes"].get<long long>();
    bool workers = false;
    for (const auto &r : (*m)["runs"]) workers = workers || has_workers(r);
    p.put("<h3>Metadata operations</h3>\n<div class=\"pair\">");
    for (const auto &r : (*m)["runs"])
        if (!r["operations"].empty()) {
            op_chart(p, r, file_size);
            if (has_workers(r)) spread_chart(p, r);
        }
    p.put(
        "</div>\n<table class=\"figures\"><thead><tr><th>force</th><th>operation</th><th>count</th>"
        "<th>total (s)</th><th>average</th><th>best</th><th>worst</th><th>unit</th>");
    if (workers)
        p.put(
            "<th>workers</th><th>aggregate</th><th>sum of workers' rates</th><th>slowest worker</th>"
            "<th>fastest worker</th>");
    p.put("</tr></thead><tbody>");
    for (const auto &r : (*m)["runs"])
        for (const auto &op : r["operations"]) {
            p.putf("<tr><td class=\"num\">%lld</td><th>", r["force"].get<long long>());
            p.text(op["operation"].get<std::string>());
            p.put("</th>");
            if (op.contains("count"))
                p.putf("<td class=\"num\">%lld</td>", op["count"].get<long long>());
            else
                p.put("<td class=\"absent\">-</td>");
            if (op.contains("total_seconds")) {
                p.put("<td class=\"num\">");
                p.text(num(op["total_seconds"].get<double>()));
                p.put("</td>");
            } else {
                p.put("<td class=\"absent\">-</td>");
            }
            for (const char *fig : {"average", "best", "worst"}) figure_cell(p, op, fig);
            p.put("<td>");
            p.text(unit_of(op, "average"));
            p.put("</td>");
            if (workers) {
                if (op.contains("workers"))
                    p.putf("<td class=\"num\">%zu</td>", op["workers"]["per_worker"].size());
                else
                    p.put("<td class=\"absent\">-</td>");
                for (const char *fig : {"aggregate", "sum_of_rates", "slowest", "fastest"}) {
                    if (op.contains("workers") && status_of(op) == "ok")
                        figure_cell(p, json{{"status", "ok"}, {fig, op["workers"].value(fig, json())}}, fig);
                    else
                        absent_cell(p, status_of(op));
                }
            }
            p.put("</tr>");
        }
    p.put("</tbody></table>\n");
}

void render_worker_scaling(Page &p, const std::vector<Run> &runs) {
    // Each run with workers gives a point per operation: the aggregate of
    // its largest force factor.
    struct Point {
        long long workers;
        double rate;
        const Run *run;
        long long force;
    };
    std::map<std::string, std::vector<Point>> by_op;
    std::set<long long> counts;
    double hi = 0;
    for (const Run &run : runs) {
        auto m = run.doc.find("metadata");
        if (m == run.doc.end() || (*m)["runs"].empty()) continue;
        const json &r = (*m)["runs"].back();
        if (!has_workers(r)) continue;
        for (const auto &op : r["operations"]) {
            const double v = worker_figure(op, "aggregate");
            if (!std::isfinite(v)) continue;
            const long long n = static_cast<long long>(op["workers"]["per_worker"].size());
            by_op[op["operation"].get<std::string>()].push_back({n, v, &run, r["force"].get<long long>()});
            counts.insert(n);
            hi = std::max(hi, v);
        }
    }
    if (counts.size() < 2) return;
    Chart c;
    c.title = "kestro: aggregate rate against the number of workers, a line per operation";
    c.x.lo = static_cast<double>(*counts.begin());
    c.x.hi = static_cast<double>(*counts.rbegin());
    c.y = linear_from_zero(0, hi);
    c.x_label = "number of workers";
    c.y_label = "aggregate rate (ops/s)";
    std::vector<std::string> order;
    for (const std::string &name : metadata_op_order)
        if (by_op.count(name)) order.push_back(name);
    for (size_t i = 0; i < order.size(); i++) c.legend.push_back({order[i], series_colour(i), series_dash(i)});
    c.height = std::max(c.height, c.top + 18 * static_cast<int>(c.legend.size()) + 24);
    begin_chart(p, c, "worker-scaling");
    std::vector<Tick> xt;
    for (long long n : counts) xt.push_back({static_cast<double>(n), std::to_string(n)});
    draw_axes(p, c, xt, ticks(c.y));
    for (size_t i = 0; i < order.size(); i++) {
        auto &pts = by_op[order[i]];
        std::stable_sort(pts.begin(), pts.end(), [](const Point &a, const Point &b) { return a.workers < b.workers; });
        std::string path;
        Page marks;
        for (const Point &pt : pts) {
            const double x = c.x.map(static_cast<double>(pt.workers)), y = c.y.map(pt.rate);
            char buf[64];
            snprintf(buf, sizeof buf, "%s%.1f,%.1f", path.empty() ? "" : " ", x, y);
            path += buf;
            marks.putf(
                "<circle data-point=\"scaling\" data-value=\"%.17g\" cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" "
                "fill=\"%s\"><title>",
                pt.rate, x, y, series_colour(i));
            marks.text(order[i] + ", " + std::to_string(pt.workers) + " workers at force " + std::to_string(pt.force) +
                       ": " + num(pt.rate) + " ops/s (" + pt.run->label + ")");
            marks.put("</title></circle>");
        }
        if (pts.size() > 1)
            p.putf("<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                   series_colour(i), dash_attribute(series_dash(i)).c_str(), path.c_str());
        p.put(marks.out);
    }
    end_chart(p, c);
}

}  // namespace report
