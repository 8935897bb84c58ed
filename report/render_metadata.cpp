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

// The repetitions of one force factor: its passes, the first's order of
// operations for all.
using Passes = std::vector<const json *>;

// Operation i's figure in every pass that measured it.
std::vector<std::pair<int, double>> per_pass(const Passes &passes, size_t i, const char *fig) {
    // Operations are matched by their place in the list and not by name, so the passes must share
    // one order. A pass with a shorter list, or without this figure at place i, adds no entry, and
    // the result can be shorter than passes.
    std::vector<std::pair<int, double>> v;
    for (const json *r : passes) {
        const json &ops = (*r)["operations"];
        if (i < ops.size() && measured(ops[i], fig)) v.push_back({repetition_of(*r), value_of(ops[i], fig)});
    }
    return v;
}

// Drops the repetition numbers and takes the median of the values alone. An empty list gives NaN,
// which spread_chart relies on to leave out a bar.
double median_pass(const std::vector<std::pair<int, double>> &v) {
    std::vector<double> x;
    for (const auto &e : v) x.push_back(e.second);
    return median_value(x);
}

// One dot per repetition over a median's bar.
void repetition_dots(Page &p, const std::vector<std::pair<int, double>> &v, double xm, const Chart &c,
                     const std::string &what) {
    // A single value is its own median, so its dot would only mark the top of the bar.
    if (v.size() < 2) return;
    for (const auto &[rep, value] : v) {
        // The y axis is logarithmic, so zero or less has no position on it.
        if (!(value > 0)) continue;
        // Seventeen significant digits let a reader of data-value get back exactly the same
        // double, while the coordinates need only a tenth of a pixel.
        p.putf(
            "<circle data-point=\"repetition\" data-value=\"%.17g\" cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" "
            "fill=\"#222222\"><title>",
            value, xm, c.y.map(value));
        p.text(what + ", repetition " + std::to_string(rep) + ": " + num(value) + " ops/s");
        p.put("</title></circle>");
    }
}

// The first pass supplies the title, the names and the number of slots, so passes must not be
// empty. One pass shows the average with a whisker from worst to best; several show the median of
// the averages with a dot for each, and no whisker.
void op_chart(Page &p, const Passes &passes, long long file_size) {
    const json &r = *passes.front();
    const json &ops = r["operations"];
    const bool repeated = passes.size() > 1;
    double lo = INFINITY, hi = 0;
    std::string unit;
    // The test on the first letter picks out "average". With repetitions the best and worst
    // figures are not drawn, so they must not stretch the axis either.
    for (const json *pass : passes)
        for (const auto &op : (*pass)["operations"])
            for (const char *fig : {"average", "best", "worst"})
                if (measured(op, fig) && (!repeated || fig[0] == 'a')) {
                    double v = value_of(op, fig);
                    // Zero is kept out of lo because a logarithmic axis cannot start there.
                    if (v > 0) lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    // The first measured figure found sets the unit for the whole axis.
                    if (unit.empty()) unit = unit_of(op, fig);
                }
    if (unit.empty()) unit = "ops/s";
    Chart c;
    // Each operation gets 52 pixels on top of 90 for the rest: seven operations make 454, while
    // six would make 402 and are raised to the minimum of 420.
    c.width = std::max(420, 90 + 52 * static_cast<int>(ops.size()));
    c.height = 300;
    c.bottom = 64;
    c.title = "Operations at force " + std::to_string(r["force"].get<long long>()) + " (" +
              std::to_string(r["directories"].get<long long>()) + " directories, " +
              std::to_string(r["files"].get<long long>()) + " files of " + std::to_string(file_size) + " bytes)";
    if (repeated) c.title += ": the median of " + std::to_string(passes.size()) + " repetitions, a dot for each";
    c.x.lo = 0;
    c.x.hi = static_cast<double>(ops.size());
    // If no figure was positive, lo is still infinite and hi is 0, and the axis falls back to the
    // range from 1 to 10 so that the chart can still show each operation's status.
    c.y = log_range(lo <= hi ? lo : 1, hi > 0 ? hi : 10, 10);
    c.x_label = "operation";
    c.y_label = (lower_is_better(unit) ? "time per operation (" : "rate (") + unit + ", log scale)";
    if (repeated) {
        c.legend.push_back({"average (median)", "#4c78a8", "", true});
        c.legend.push_back({"one repetition's average", "#222222"});
        c.legend.back().dot = true;
    } else {
        c.legend.push_back({"average", "#4c78a8", "", true});
        c.legend.push_back({"worst to best", "#222222"});
    }
    begin_chart(p, c, "metadata");
    std::vector<Tick> xt;
    // Operation i owns the stretch from i to i + 1 on the x axis, so its label belongs at the
    // middle, i + 0.5.
    for (size_t i = 0; i < ops.size(); i++) xt.push_back({i + 0.5, ops[i]["operation"].get<std::string>()});
    draw_axes(p, c, xt, ticks(c.y, 5));
    // The lower limit of 1 avoids a division by zero when there are no operations.
    double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(1, ops.size());
    for (size_t i = 0; i < ops.size(); i++) {
        const json &op = ops[i];
        std::string name = op["operation"].get<std::string>();
        // The bar takes the middle 60 percent of its slot: with a slot of 50 pixels it starts 10
        // in, is 30 wide and has its centre at 25, under the label's tick.
        double x = c.plot_left() + slot * i + slot * 0.2, w = slot * 0.6;
        std::string st = status_of(op);
        // An operation without an average keeps its slot as a grey column of full height with the
        // status written up it, so that a gap is not mistaken for a rate near zero.
        if (!measured(op, "average")) {
            // The status comes from the document and goes into an attribute through a format, so
            // it is passed through escape first.
            p.putf(
                "<g data-point=\"op\" data-status=\"%s\"><rect class=\"not-measured\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#e0e0e0\"/><title>",
                escape(st).c_str(), x, c.plot_top(), w, c.plot_bottom() - c.plot_top());
            p.text(name + ": " + st);
            // The text is turned to read upwards, so its baseline is a vertical line with the
            // letters to the left of it. The extra 4 pixels bring the letters back to about the
            // middle of the column.
            p.putf(
                "</title><text class=\"cell-text\" transform=\"translate(%.1f %.1f) rotate(-90)\" text-anchor=\"middle\">",
                x + w / 2 + 4, (c.plot_top() + c.plot_bottom()) / 2);
            p.text(st);
            p.put("</text></g>");
            continue;
        }
        const auto each = per_pass(passes, i, "average");
        // The first pass has this figure, as tested above, so each holds at least one value and
        // the median is not NaN.
        double v = repeated ? median_pass(each) : value_of(op, "average");
        double y = c.y.map(v);
        // The group is left open here, as the dots or the whisker and the title go inside it; both
        // branches below must close it. The height is held at 0 or more because SVG does not allow
        // a negative one.
        p.putf(
            "<g data-point=\"op\" data-status=\"ok\" data-value=\"%.17g\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4c78a8\"/>",
            v, x, y, w, std::max(0.0, c.plot_bottom() - y));
        if (repeated) {
            repetition_dots(p, each, x + w / 2, c, name + ": average");
            p.put("<title>");
            p.text(name + ": average " + num(v) + " " + unit + " (the median of " + std::to_string(each.size()) +
                   " repetitions)");
            p.put("</title></g>");
            continue;
        }
        // The whisker needs both ends; with one of them missing, the bar stands alone and the
        // title leaves out both figures.
        bool whisker = measured(op, "best") && measured(op, "worst");
        if (whisker) {
            // The path is one upright from best to worst and then a cap of 12 pixels across each
            // end.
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
    // NaN covers an operation without workers, one whose status is not ok, and a figure that is
    // missing or is not an object, such as null. Callers can then sort out all these cases with
    // isfinite.
    if (w == op.end() || status_of(op) != "ok" || !w->contains(fig) || !(*w)[fig].is_object()) return NAN;
    return (*w)[fig]["value"].get<double>();
}

bool has_workers(const json &r) {
    // One operation with workers is enough, so callers must still expect others in the same pass
    // that have none.
    for (const auto &op : r["operations"])
        if (op.contains("workers")) return true;
    return false;
}

// Each operation's spread across the workers: a line from the slowest to
// the fastest worker, a dot per worker, and the aggregate as a bar.
// Over repetitions: the median aggregate as the bar and each repetition's
// aggregate as a dot.
void spread_chart(Page &p, const Passes &passes) {
    const json &r = *passes.front();
    const json &ops = r["operations"];
    const bool repeated = passes.size() > 1;
    double lo = INFINITY, hi = 0;
    for (const json *pass : passes)
        for (const auto &op : (*pass)["operations"])
            for (const char *fig : {"aggregate", "slowest", "fastest"}) {
                // As in op_chart, the first letter tells the figures apart: over repetitions only
                // the aggregate is drawn, so only it may set the axis.
                if (repeated && fig[0] != 'a') continue;
                double v = worker_figure(op, fig);
                if (std::isfinite(v) && v > 0) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
    // Without any positive rate lo stays infinite and hi 0, and the function leaves before
    // begin_chart has written anything. A single rate makes the two equal and is still drawn.
    if (!(lo <= hi)) return;
    Chart c;
    c.width = std::max(420, 90 + 52 * static_cast<int>(ops.size()));
    c.height = 300;
    c.bottom = 64;
    c.title = "Workers at force " + std::to_string(r["force"].get<long long>()) +
              (repeated ? ": the aggregate rate, the median of " + std::to_string(passes.size()) +
                              " repetitions and a dot for each"
                        : ": the aggregate rate, and each worker's own rate");
    c.x.lo = 0;
    c.x.hi = static_cast<double>(ops.size());
    c.y = log_range(lo, hi, 10);
    c.x_label = "operation";
    c.y_label = "rate (ops/s, log scale)";
    c.legend.push_back({repeated ? "aggregate (all workers' operations over the phase), the median"
                                 : "aggregate (all workers' operations over the phase)",
                        "#9ecae1", "", true});
    c.legend.push_back(
        {repeated ? "one repetition's aggregate" : "one worker's own rate", repeated ? "#222222" : "#d62728"});
    // This changes the legend entry just added: a dot is asked for only when the entry stands for
    // repetitions.
    c.legend.back().dot = repeated;
    begin_chart(p, c, "workers");
    std::vector<Tick> xt;
    for (size_t i = 0; i < ops.size(); i++) xt.push_back({i + 0.5, ops[i]["operation"].get<std::string>()});
    draw_axes(p, c, xt, ticks(c.y, 5));
    double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(1, ops.size());
    for (size_t i = 0; i < ops.size(); i++) {
        const json &op = ops[i];
        const std::string name = op["operation"].get<std::string>();
        // per_pass reads figures at the top level of an operation, while these lie under its
        // workers, so the list is built here through worker_figure.
        std::vector<std::pair<int, double>> each;
        for (const json *pass : passes) {
            const json &o = (*pass)["operations"];
            if (i < o.size()) {
                const double v = worker_figure(o[i], "aggregate");
                if (std::isfinite(v)) each.push_back({repetition_of(*pass), v});
            }
        }
        // If no pass has an aggregate, either side gives NaN, and the test below leaves out the
        // bar.
        const double agg = repeated ? median_pass(each) : worker_figure(op, "aggregate");
        const double x = c.plot_left() + slot * i + slot * 0.2, w = slot * 0.6, xm = x + w / 2;
        if (std::isfinite(agg) && agg > 0) {
            const double y = c.y.map(agg);
            p.putf(
                "<g data-point=\"aggregate\" data-value=\"%.17g\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                "height=\"%.1f\" fill=\"#9ecae1\"/><title>",
                agg, x, y, w, std::max(0.0, c.plot_bottom() - y));
            if (repeated)
                p.text(name + ": aggregate " + num(agg) + " ops/s, the median of " + std::to_string(each.size()) +
                       " repetitions");
            else
                p.text(name + ": aggregate " + num(agg) + " ops/s over " +
                       num(op["workers"]["window_seconds"].get<double>()) + " s");
            p.put("</title></g>");
        }
        if (repeated) {
            // The rates of single workers belong to one pass, so with repetitions the slot ends
            // here with a dot for each pass.
            repetition_dots(p, each, xm, c, name + ": aggregate");
            continue;
        }
        // The line is drawn before the circles so that the workers' dots lie on top of it.
        const double slow = worker_figure(op, "slowest"), fast = worker_figure(op, "fastest");
        if (std::isfinite(slow) && std::isfinite(fast) && slow > 0)
            p.putf("<path class=\"whisker\" d=\"M%.1f %.1fV%.1f\"/>", xm, c.y.map(slow), c.y.map(fast));
        if (status_of(op) != "ok") continue;
        for (const auto &one : op["workers"]["per_worker"]) {
            // A worker without a rate gets no dot, and the others are still shown.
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
    // A single pass with workers switches on the extra columns for the tables of all repetitions,
    // so that they have the same layout.
    for (const auto &r : (*m)["runs"]) workers = workers || has_workers(r);
    const int reps = repetitions_in((*m)["runs"]);
    p.put("<h3>Metadata operations</h3>\n<div class=\"pair\">");
    // One pair of charts per force factor, over every repetition of it.
    std::vector<long long> forces;
    // The map gathers the passes, while forces keeps the order in which the factors first appear,
    // which the map's sorting would lose. The passes are pointers into run.doc.
    std::map<long long, Passes> by_force;
    for (const auto &r : (*m)["runs"]) {
        // Leaving out passes without operations means the front of each group has at least one,
        // which the charts take their slots from.
        if (r["operations"].empty()) continue;
        const long long f = r["force"].get<long long>();
        // The test must come before the next line, because indexing the map creates the entry and
        // the factor would then never be listed.
        if (!by_force.count(f)) forces.push_back(f);
        by_force[f].push_back(&r);
    }
    for (long long f : forces) {
        op_chart(p, by_force[f], file_size);
        if (has_workers(*by_force[f].front())) spread_chart(p, by_force[f]);
    }
    p.put("</div>\n");
    // The charts combine the repetitions, but the tables keep them apart, one for each. With a
    // single repetition the fold functions write nothing and the table stands open.
    for (int rep = 1; rep <= reps; rep++) {
        begin_repetition_fold(p, rep, reps);
        p.put(
            "<div class=\"scroll\"><table class=\"figures\"><thead><tr><th>force</th><th>operation</th><th>count</th>"
            "<th>total (s)</th><th>average</th><th>best</th><th>worst</th><th>unit</th>");
        if (workers)
            p.put(
                "<th>workers</th><th>aggregate</th><th>sum of workers' rates</th><th>slowest worker</th>"
                "<th>fastest worker</th>");
        p.put("</tr></thead><tbody>");
        for (const auto &r : (*m)["runs"]) {
            // A pass without a repetition number counts as repetition 1 and so lands in the first
            // table.
            if (repetition_of(r) != rep) continue;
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
                // This asks about the whole document and not about this operation, since a row
                // must have as many cells as the heading even if its operation has no workers.
                if (workers) {
                    if (op.contains("workers"))
                        p.putf("<td class=\"num\">%zu</td>", op["workers"]["per_worker"].size());
                    else
                        p.put("<td class=\"absent\">-</td>");
                    for (const char *fig : {"aggregate", "sum_of_rates", "slowest", "fastest"}) {
                        // figure_cell looks for the status and the figure side by side at the top
                        // of an entry, so a small entry of that shape is made from the nested
                        // figure. A figure that is missing is handed over as null.
                        if (op.contains("workers") && status_of(op) == "ok")
                            figure_cell(p, json{{"status", "ok"}, {fig, op["workers"].value(fig, json())}}, fig);
                        else
                            absent_cell(p, status_of(op));
                    }
                }
                p.put("</tr>");
            }
        }
        p.put("</tbody></table></div>\n");
        end_repetition_fold(p, reps);
    }
}

void render_worker_scaling(Page &p, const std::vector<Run> &runs) {
    // Each run with workers gives a point per operation: the aggregate of
    // its largest force factor.
    struct Point {
        // The length of the per_worker list, used as the position on the x axis.
        long long workers;
        double rate;
        // Points into the caller's vector, which outlives this function, and is read for the run's
        // label in the titles.
        const Run *run;
        long long force;
    };
    std::map<std::string, std::vector<Point>> by_op;
    // A set drops repeated counts and keeps the rest in rising order, so its two ends give the
    // range of the x axis and its members the ticks.
    std::set<long long> counts;
    double hi = 0;
    for (const Run &run : runs) {
        auto m = run.doc.find("metadata");
        if (m == run.doc.end() || (*m)["runs"].empty()) continue;
        // The last entry stands for the whole run, so this relies on the document listing its
        // largest force factor last.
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
    // A line needs two different numbers of workers: three runs with 4 workers each leave one
    // count in the set, and no chart is drawn.
    if (counts.size() < 2) return;
    Chart c;
    c.title = "kestro: aggregate rate against the number of workers, a line per operation";
    c.x.lo = static_cast<double>(*counts.begin());
    c.x.hi = static_cast<double>(*counts.rbegin());
    c.y = linear_from_zero(0, hi);
    c.x_label = "number of workers";
    c.y_label = "aggregate rate (ops/s)";
    std::vector<std::string> order;
    // Operations are drawn in the order of metadata_op_order, and a name not in that list gets no
    // line. The index in order then picks the same colour and dash for the legend and the line.
    for (const std::string &name : metadata_op_order)
        if (by_op.count(name)) order.push_back(name);
    for (size_t i = 0; i < order.size(); i++) c.legend.push_back({order[i], series_colour(i), series_dash(i)});
    // The legend takes 18 pixels a line, so 20 operations need 360 and the chart grows if its
    // usual height is too small.
    c.height = std::max(c.height, c.top + 18 * static_cast<int>(c.legend.size()) + 24);
    begin_chart(p, c, "worker-scaling");
    std::vector<Tick> xt;
    for (long long n : counts) xt.push_back({static_cast<double>(n), std::to_string(n)});
    draw_axes(p, c, xt, ticks(c.y));
    for (size_t i = 0; i < order.size(); i++) {
        auto &pts = by_op[order[i]];
        // Runs with the same number of workers keep the order in which they were given, as the
        // sort is stable.
        std::stable_sort(pts.begin(), pts.end(), [](const Point &a, const Point &b) { return a.workers < b.workers; });
        std::string path;
        // The circles are collected on a page of their own while the path is built, so that they
        // can be written after the line and lie on top of it.
        Page marks;
        for (const Point &pt : pts) {
            const double x = c.x.map(static_cast<double>(pt.workers)), y = c.y.map(pt.rate);
            char buf[64];
            // A space goes before each point but the first, giving a list such as 10.0,20.0
            // 30.0,40.0.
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
        // A single point makes no line, and its circle alone shows it.
        if (pts.size() > 1)
            p.putf("<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                   series_colour(i), dash_attribute(series_dash(i)).c_str(), path.c_str());
        // The collected circles are finished markup, so they go in through put and not through
        // text.
        p.put(marks.out);
    }
    end_chart(p, c);
}

}  // namespace report
