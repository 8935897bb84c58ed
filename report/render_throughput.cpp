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

// Phases that did not run (left out, or skipped by -+n) are in the table,
// not in a chart's legend.
bool ran(const json &phase) {
    // Any other status counts as having run, a failure included, so such a phase keeps its place
    // in the legend.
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

// What one phase did at one stream count in each repetition: the
// repetition and the phase's entry.
using Reps = std::vector<std::pair<int, const json *>>;

// The median over the repetitions of a figure, NaN when none measured it.
double median_of(const Reps &reps, const char *fig) {
    // Callers must test the result with isfinite before placing it, since a NaN would end up as a
    // coordinate in the SVG.
    std::vector<double> v;
    for (const auto &[rep, ph] : reps)
        if (measured(*ph, fig)) v.push_back(value_of(*ph, fig));
    return median_value(v);
}

// One small mark per repetition, over a median's bar or point.
void repetition_marks(Page &p, const Reps &reps, const char *fig, double x, const Chart &c, const RateUnit &ru,
                      const std::string &phase, long long streams) {
    // With a single entry the mark would only repeat the bar or point it sits on. An unmeasured
    // repetition is left out, so there may be fewer marks than repetitions.
    if (reps.size() < 2) return;
    for (const auto &[rep, ph] : reps) {
        if (!measured(*ph, fig)) continue;
        const double v = value_of(*ph, fig);
        p.putf(
            "<circle data-point=\"repetition\" data-figure=\"%s\" data-value=\"%.17g\" cx=\"%.1f\" cy=\"%.1f\" "
            "r=\"2.5\" fill=\"#222222\"><title>",
            fig, v, x, c.y.map(ru.of(v)));
        p.text(phase);
        // The callers pass only children_see or parent_sees, so the first letter is enough to tell
        // them apart. A further figure would need a proper comparison here and in
        // render_throughput.
        p.putf(", %lld streams, %s, repetition %d: ", streams, fig[0] == 'p' ? "parent sees" : "children see", rep);
        p.text(num(v) + " " + unit_of(*ph, fig));
        p.put("</title></circle>");
    }
}

// One stream count: a pair of bars per phase, the children's filled and
// the parent's hollow, rather than a column of dots; over several
// repetitions each bar is their median, with a dot for each.
void bars_chart(Page &p, const std::vector<std::string> &order,
                const std::map<std::string, std::map<long long, Reps>> &by_phase, long long streams, const RateUnit &ru,
                double hi, bool any_parent, int reps) {
    Chart c;
    c.title = "Aggregate rate of each phase with " + std::to_string(streams) + (streams == 1 ? " stream" : " streams");
    if (reps > 1) c.title += ", the median of " + std::to_string(reps) + " repetitions";
    // The x range only spans the number of phases; the bars and their labels are placed by slot
    // below, not through c.x.map.
    c.x.lo = 0;
    c.x.hi = static_cast<double>(order.size());
    c.y = linear_from_zero(0, ru.of(hi));
    c.x_label = "phase";
    c.y_label = "aggregate rate (" + ru.name + ")";
    c.bottom = 64;
    // The key is a neutral grey because each phase has its own colour: here the legend explains
    // filled against hollow, and the phases are named under their bars.
    c.legend.push_back({reps > 1 ? "children see (median)" : "children see", "#444444", "", true});
    if (any_parent) {
        c.legend.push_back({reps > 1 ? "parent sees (median)" : "parent sees", "#444444", "", true});
        c.legend.back().hollow = true;
    }
    if (reps > 1) {
        c.legend.push_back({"one repetition", "#222222"});
        c.legend.back().dot = true;
    }
    begin_chart(p, c, "throughput-bars");
    // Left empty on purpose, so that the axis brings no ticks of its own beside the phase names
    // written in the loop.
    std::vector<Tick> xt;
    draw_axes(p, c, xt, ticks(c.y));
    const double slot = (c.plot_right() - c.plot_left()) / std::max<size_t>(order.size(), 1);
    const int bars = any_parent ? 2 : 1;
    // Bars take at most 70 percent of the slot and are at most 28 wide. With two bars a slot of 60
    // gives 21 each, and a slot of 200 would give 70 and is cut to 28.
    const double bw = std::min(28.0, slot * 0.7 / bars);
    for (size_t i = 0; i < order.size(); i++) {
        // Centres the group in its slot: two bars of 21 in a slot of 60 start 9 in from its left
        // edge.
        const double x0 = c.plot_left() + slot * static_cast<double>(i) + (slot - bw * bars) / 2;
        p.putf("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">",
               c.plot_left() + slot * (static_cast<double>(i) + 0.5), c.plot_bottom() + 18);
        p.text(order[i]);
        p.put("</text>");
        // at cannot fail here: a phase enters order just before its first entry is stored in
        // by_phase, and this chart is drawn only when the runs share one stream count.
        const Reps &all = by_phase.at(order[i]).at(streams);
        for (int b = 0; b < bars; b++) {
            const char *fig = b == 0 ? "children_see" : "parent_sees";
            const double v = median_of(all, fig);
            // An unmeasured figure leaves its place empty, and the other bar of the pair does not
            // move over.
            if (!std::isfinite(v)) continue;
            const double y = c.y.map(ru.of(v));
            p.putf(
                "<rect data-point=\"aggregate\" data-figure=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
                "height=\"%.1f\" fill=\"%s\"",
                fig, x0 + bw * b, y, bw - 2, std::max(c.plot_bottom() - y, 0.0), b == 0 ? series_colour(i) : "#ffffff");
            if (b == 1) p.putf(" stroke=\"%s\" stroke-width=\"2\"", series_colour(i));
            p.put("><title>");
            p.text(order[i]);
            p.putf(", %lld streams, %s%s: ", streams, b == 1 ? "parent sees" : "children see",
                   all.size() > 1 ? " (median)" : "");
            p.text(num(v) + " " + unit_of(*all.front().second, fig));
            p.put("</title></rect>");
            // The drawn bar is bw - 2 wide, so half of that puts the dots on its middle, not on
            // the middle of its share of the slot.
            repetition_marks(p, all, fig, x0 + bw * b + (bw - 2) / 2, c, ru, order[i], streams);
        }
    }
    end_chart(p, c);
}

}  // namespace

// A first pass over the runs sorts the entries by phase and stream count and finds the unit and
// the highest rate; the chart is drawn from that, and the tables then go through the runs again.
// by_phase keeps pointers into run.doc, so the document must not change in between.
void render_throughput(Page &p, const Run &run) {
    auto t = run.doc.find("throughput");
    if (t == run.doc.end() || (*t)["runs"].empty()) return;
    const int reps = repetitions_in((*t)["runs"]);
    // order holds the phases that ran, by first appearance, and fixes their colours. never first
    // takes in each phase name met and loses those that ran only after the loop, since a later run
    // may still have run a phase that an earlier one left out.
    std::vector<std::string> order, never;
    std::map<std::string, std::map<long long, Reps>> by_phase;
    std::set<std::string> seen;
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
            if (!seen.count(name)) {
                seen.insert(name);
                never.push_back(name);
            }
            if (!ran(ph)) continue;
            // This test has to come before the next line, whose operator[] creates the phase's
            // entry; the other way round order would stay empty.
            if (!by_phase.count(name)) order.push_back(name);
            by_phase[name][n].push_back({repetition_of(r), &ph});
            // Only the children's figure decides whether a phase is listed as missing; an absent
            // parent figure just leaves its mark out.
            if (!measured(ph, "children_see"))
                missing.push_back(name + " with " + std::to_string(n) + " streams" +
                                  (reps > 1 ? ", repetition " + std::to_string(repetition_of(r)) : "") + " (" +
                                  status_of(ph) + ")");
            // The maximum covers both figures and each single repetition, not only the medians, so
            // the repetition dots fit under the top of the y axis. The unit is that of the first
            // figure measured.
            for (const char *fig : {"children_see", "parent_sees"})
                if (measured(ph, fig)) {
                    hi = std::max(hi, value_of(ph, fig));
                    if (unit.empty()) unit = unit_of(ph, fig);
                    if (fig[0] == 'p') any_parent = true;
                }
        }
    }
    // The phases no run of it ran: named once, not drawn or listed.
    never.erase(std::remove_if(never.begin(), never.end(), [&](const std::string &n) { return by_phase.count(n) > 0; }),
                never.end());
    if (unit.empty()) unit = "KB/s";
    const RateUnit ru = rate_unit(unit, hi);
    p.put("<h3>Throughput</h3>\n");
    // One stream count has a layout of its own because the line chart's x range would start and
    // end at the same number.
    if (order.empty()) {
        p.put("<p class=\"note\">No phase ran.</p>\n");
    } else if (counts.size() == 1) {
        bars_chart(p, order, by_phase, *counts.begin(), ru, hi, any_parent, reps);
        missing_note(p, missing);
    } else {
        Chart c;
        c.title = "Aggregate rate against the number of streams, a line per phase";
        if (reps > 1) c.title += ": the median of " + std::to_string(reps) + " repetitions, a dot for each";
        // counts is an ordered set, so its first and last elements are the smallest and largest
        // stream counts.
        c.x.lo = static_cast<double>(*counts.begin());
        c.x.hi = static_cast<double>(*counts.rbegin());
        c.y = linear_from_zero(0, ru.of(hi));
        c.x_label = "number of streams";
        c.y_label = "aggregate rate (" + ru.name + ")";
        for (size_t i = 0; i < order.size(); i++) {
            c.legend.push_back({order[i] + ": children see", series_colour(i), series_dash(i)});
            // Once any phase has a parent figure, each phase gets a parent entry in the legend,
            // even one whose own parent figure was not measured.
            if (any_parent) c.legend.push_back({order[i] + ": parent sees", series_colour(i), "5 3"});
        }
        begin_chart(p, c, "throughput");
        std::vector<Tick> xt;
        // Up to 16 stream counts are labelled with the very numbers that were run, such as 1, 2, 4
        // and 8; beyond that the labels would crowd and ordinary axis ticks take over.
        if (counts.size() <= 16)
            for (long long n : counts) xt.push_back({static_cast<double>(n), std::to_string(n)});
        else
            xt = ticks(c.x);
        draw_axes(p, c, xt, ticks(c.y));
        for (size_t i = 0; i < order.size(); i++) {
            const auto &pts = by_phase[order[i]];
            for (const char *fig : {"children_see", "parent_sees"}) {
                bool parent = fig[0] == 'p';
                // The line is written first and the collected marks after it, so the hollow
                // circles cover the line that passes behind them.
                std::string path, marks;
                auto flush = [&]() {
                    if (path.find(' ') != std::string::npos)
                        p.putf(
                            "<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                            series_colour(i), dash_attribute(parent ? "5 3" : series_dash(i)).c_str(), path.c_str());
                    path.clear();
                };
                // The map is ordered by stream count, so the points come from left to right. A
                // count for which the phase has no entry does not break the line; one where no
                // repetition measured the figure does.
                for (const auto &[streams, all] : pts) {
                    const double v = median_of(all, fig);
                    if (!std::isfinite(v)) {
                        flush();
                        continue;
                    }
                    double x = c.x.map(static_cast<double>(streams)), y = c.y.map(ru.of(v));
                    char buf[64];
                    snprintf(buf, sizeof buf, "%s%.1f,%.1f", path.empty() ? "" : " ", x, y);
                    path += buf;
                    Page m;
                    // The parent's marks are hollow, ringed in the phase's colour.
                    m.putf("<circle data-point=\"aggregate\" data-figure=\"%s\" cx=\"%.1f\" cy=\"%.1f\"", fig, x, y);
                    if (parent) m.putf(" stroke=\"%s\" stroke-width=\"2\"", series_colour(i));
                    m.putf(" r=\"3.5\" fill=\"%s\">", parent ? "#ffffff" : series_colour(i));
                    // A single entry shows its own figure; with several the title says that the
                    // number is a median, and repetition_marks adds the individual values.
                    if (all.size() == 1) {
                        aggregate_mark_title(m, order[i], streams, parent, *all.front().second, fig);
                    } else {
                        m.put("<title>");
                        m.text(order[i]);
                        m.putf(", %lld streams, %s (median of %zu): ", streams, parent ? "parent sees" : "children see",
                               all.size());
                        m.text(num(v) + " " + unit_of(*all.front().second, fig));
                        m.put("</title>");
                    }
                    m.put("</circle>");
                    repetition_marks(m, all, fig, x, c, ru, order[i], streams);
                    marks += m.out;
                }
                flush();
                p.put(marks);
            }
        }
        end_chart(p, c);
        missing_note(p, missing);
    }

    // One table per repetition, each between a begin and an end call that must stay paired. The
    // tables show the figures as recorded, not the medians.
    for (int rep = 1; rep <= reps; rep++) {
        begin_repetition_fold(p, rep, reps);
        p.put(
            "<div class=\"scroll\"><table class=\"figures\"><thead><tr><th>phase</th><th>streams</th><th>children see</th>"
            "<th>parent sees</th><th>min per stream</th><th>max per stream</th><th>avg per stream</th>"
            "<th>min transfer</th></tr></thead><tbody>");
        for (const auto &r : (*t)["runs"]) {
            if (repetition_of(r) != rep) continue;
            for (const auto &ph : r["phases"]) {
                // A phase that ran in at least one run keeps its row in the runs where it did not;
                // one that never ran has no row and is named in the note at the end.
                if (!by_phase.count(ph["phase"].get<std::string>())) continue;
                p.put("<tr><th>");
                p.text(ph["phase"].get<std::string>());
                p.putf("</th><td class=\"num\">%lld</td>", r["streams"].get<long long>());
                // These names must stay in the order of the column headings above, as nothing else
                // ties a cell to its heading.
                for (const char *fig :
                     {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
                    figure_cell(p, ph, fig);
                p.put("</tr>");
            }
        }
        p.put("</tbody></table></div>\n");
        end_repetition_fold(p, reps);
    }
    p.putf("<p class=\"note\">Rates in ");
    p.text(unit);
    p.put("; the minimum transfer in KB.</p>\n");
    not_run_note(p, never);
}

}  // namespace report
