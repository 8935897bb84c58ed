// kestro's results: per force factor the operations as bars of their
// average rate, with a whisker from the worst to the best.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

void op_chart(Page &p, const json &r, long long file_size)
{
    const json &ops = r["operations"];
    double lo = INFINITY, hi = 0;
    std::string unit;
    for (const auto &op : ops)
        for (const char *fig : {"average", "best", "worst"})
            if (measured(op, fig)) {
                double v = value_of(op, fig);
                if (v > 0)
                    lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (unit.empty())
                    unit = unit_of(op, fig);
            }
    if (unit.empty())
        unit = "ops/s";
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
    c.legend.push_back({"average", "#4c78a8", false, true});
    c.legend.push_back({"worst to best", "#222222"});
    begin_chart(p, c, "metadata");
    std::vector<Tick> xt;
    for (size_t i = 0; i < ops.size(); i++)
        xt.push_back({i + 0.5, ops[i]["operation"].get<std::string>()});
    draw_axes(p, c, xt, ticks(c.y, 5));
    double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(1, ops.size());
    for (size_t i = 0; i < ops.size(); i++) {
        const json &op = ops[i];
        std::string name = op["operation"].get<std::string>();
        double x = c.plot_left() + slot * i + slot * 0.2, w = slot * 0.6;
        std::string st = status_of(op);
        if (!measured(op, "average")) {
            p.putf("<g data-point=\"op\" data-status=\"%s\"><rect class=\"not-measured\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#e0e0e0\"/><title>",
                   escape(st).c_str(), x, c.plot_top(), w, c.plot_bottom() - c.plot_top());
            p.text(name + ": " + st);
            p.putf("</title><text class=\"cell-text\" transform=\"translate(%.1f %.1f) rotate(-90)\" text-anchor=\"middle\">",
                   x + w / 2 + 4, (c.plot_top() + c.plot_bottom()) / 2);
            p.text(st);
            p.put("</text></g>");
            continue;
        }
        double v = value_of(op, "average");
        double y = c.y.map(v);
        p.putf("<g data-point=\"op\" data-status=\"ok\" data-value=\"%.17g\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4c78a8\"/>",
               v, x, y, w, std::max(0.0, c.plot_bottom() - y));
        bool whisker = measured(op, "best") && measured(op, "worst");
        if (whisker) {
            double yb = c.y.map(value_of(op, "best")), yw = c.y.map(value_of(op, "worst"));
            double xm = x + w / 2;
            p.putf("<path class=\"whisker\" d=\"M%.1f %.1fV%.1fM%.1f %.1fH%.1fM%.1f %.1fH%.1f\"/>", xm, yb, yw,
                   xm - 6, yb, xm + 6, xm - 6, yw, xm + 6);
        }
        p.put("<title>");
        p.text(name + ": average " + num(v) + " " + unit);
        if (whisker)
            p.text(", best " + num(value_of(op, "best")) + ", worst " + num(value_of(op, "worst")));
        p.put("</title></g>");
    }
    end_chart(p, c);
}

}  // namespace

void render_metadata(Page &p, const Run &run)
{
    auto m = run.doc.find("metadata");
    if (m == run.doc.end() || (*m)["runs"].empty())
        return;
    long long file_size = (*m)["file_size_bytes"].get<long long>();
    p.put("<h3>Metadata operations</h3>\n<div class=\"pair\">");
    for (const auto &r : (*m)["runs"])
        if (!r["operations"].empty())
            op_chart(p, r, file_size);
    p.put("</div>\n<table class=\"figures\"><thead><tr><th>force</th><th>operation</th><th>count</th>"
          "<th>total (s)</th><th>average</th><th>best</th><th>worst</th><th>unit</th></tr></thead><tbody>");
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
            for (const char *fig : {"average", "best", "worst"})
                figure_cell(p, op, fig);
            p.put("<td>");
            p.text(unit_of(op, "average"));
            p.put("</td></tr>");
        }
    p.put("</tbody></table>\n");
}

}  // namespace report
