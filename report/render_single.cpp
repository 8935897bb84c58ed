// Single-stream results: a heat map per test over file size and record
// length, and the rate against the record length, a line per file size.
#include "report/render.h"
#include "report/svg.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>

namespace report {

namespace {

// The pointers in cells own nothing: each leads either into the rows given to make_grid or into
// medians. Those rows must therefore outlive the Grid, and a copied Grid would still point into
// the medians of the one it was copied from. medians is a deque because its push_back leaves
// earlier elements in place, while a growing vector could move them and strand the pointers.
struct Grid {
    std::vector<long long> sizes;    // file sizes in KB, ascending
    std::vector<long long> reclens;  // record lengths in KB, ascending
    // figure per (test, size index, reclen index)
    std::map<std::string, std::map<std::pair<size_t, size_t>, const json *>> cells;
    std::string unit = "KB/s";
    int repetitions = 1;
    std::deque<json> medians;  // over repetitions: the cells' own entries
};

// Works in passes: the sets sort the sizes and record lengths and drop duplicates, then each row
// is placed by its index among them, and in a repeated run the cells are replaced by medians.
// lower_bound lands on an exact match, since each value looked up was put in the set first. File
// sizes 1024, 512, 1024 give sizes {512, 1024}, so a 1024 KB row gets index 1.
Grid make_grid(const json &rows, const json &settings) {
    Grid g;
    std::set<long long> sizes, reclens;
    for (const auto &r : rows) {
        sizes.insert(r["file_kb"].get<long long>());
        reclens.insert(r["reclen_kb"].get<long long>());
    }
    g.sizes.assign(sizes.begin(), sizes.end());
    g.reclens.assign(reclens.begin(), reclens.end());
    // This unit is only a fallback: the first measured rate found below replaces it, and with
    // neither the default in Grid stays.
    if (settings.contains("unit") && settings["unit"].is_string()) g.unit = settings["unit"].get<std::string>();
    bool unit_seen = false;
    for (const auto &r : rows) {
        size_t si = std::lower_bound(g.sizes.begin(), g.sizes.end(), r["file_kb"].get<long long>()) - g.sizes.begin();
        size_t ri =
            std::lower_bound(g.reclens.begin(), g.reclens.end(), r["reclen_kb"].get<long long>()) - g.reclens.begin();
        for (const auto &f : r["tests"]) {
            // In a repeated run the same test and cell come up once per repetition and the last
            // one wins here; the block for repetitions below then overwrites each of these cells.
            g.cells[f["test"].get<std::string>()][{si, ri}] = &f;
            if (!unit_seen && measured(f, "rate")) {
                g.unit = unit_of(f, "rate");
                unit_seen = true;
            }
        }
    }
    // Repeated: each cell is the median of its repetitions' rates (a cell
    // none of them measured keeps the first's status).
    g.repetitions = repetitions_in(rows);
    if (g.repetitions > 1) {
        std::map<std::string, std::map<std::pair<size_t, size_t>, std::vector<const json *>>> all;
        for (const auto &r : rows) {
            size_t si =
                std::lower_bound(g.sizes.begin(), g.sizes.end(), r["file_kb"].get<long long>()) - g.sizes.begin();
            size_t ri = std::lower_bound(g.reclens.begin(), g.reclens.end(), r["reclen_kb"].get<long long>()) -
                        g.reclens.begin();
            for (const auto &f : r["tests"]) all[f["test"].get<std::string>()][{si, ri}].push_back(&f);
        }
        for (auto &[test, by_cell] : all)
            for (auto &[at, entries] : by_cell) {
                // Only measured repetitions enter the median: with 100, a failed one and 300, v
                // holds just 100 and 300.
                std::vector<double> v;
                for (const json *f : entries)
                    if (measured(*f, "rate")) v.push_back(value_of(*f, "rate"));
                if (v.empty()) {
                    g.cells[test][at] = entries.front();
                    continue;
                }
                // The median's entry starts as a copy of the first repetition's, so fields other
                // than the rate's value and the status are that repetition's alone. The status is
                // set to ok because the first repetition may have failed where a later one was
                // measured, and heat_cell writes the status beside the value.
                json m = *entries.front();
                m["rate"]["value"] = median_value(v);
                m["status"] = "ok";
                // The address must come from the deque's element after the push, as m itself is
                // gone at the end of this round.
                g.medians.push_back(m);
                g.cells[test][at] = &g.medians.back();
            }
    }
    return g;
}

// A test is drawn when at least one of its figures was selected.
bool shown(const std::map<std::pair<size_t, size_t>, const json *> &cells) {
    // Any other status is enough, a failure included, so a test that was tried without giving a
    // figure still gets its grey map.
    for (const auto &c : cells)
        if (status_of(*c.second) != "not_run") return true;
    return false;
}

// Hover text for both the heat map's cells and the line chart's points. The rate is written in the
// document's unit, whereas the label in a heat-map cell is scaled by RateUnit and shortened.
void cell_title(Page &p, const std::string &test, long long size, long long reclen, const json &f,
                const std::string &unit) {
    p.put("<title>");
    p.text(test_title(test));
    p.putf(", %lld KB file, %lld KB records: ", size, reclen);
    if (measured(f, "rate")) {
        p.text(num(value_of(f, "rate")));
        p.put(" ");
        p.text(unit);
    } else {
        p.text(status_of(f));
    }
    p.put("</title>");
}

// One heat-map cell; a figure that was not measured is grey with its status.
void heat_cell(Page &p, double x, double y, double w, double h, double lo, double hi, const std::string &test,
               long long size, long long reclen, const json &f, const std::string &unit, const RateUnit &ru) {
    bool ok = measured(f, "rate");
    std::string st = status_of(f);
    p.putf("<g data-point=\"heat\" data-status=\"%s\"", escape(st).c_str());
    // Seventeen significant digits are enough to read back the same double, so the attribute keeps
    // the value that the label rounds.
    if (ok) p.putf(" data-value=\"%.17g\"", value_of(f, "rate"));
    p.put(">");
    // These defaults hold for a figure that was not measured; the block below replaces all three,
    // with heat_colour setting dark to suit the fill it returns.
    std::string fill = "#c8c8c8", label = st;
    bool dark = true;
    if (ok) {
        double v = value_of(f, "rate");
        // Position on a log scale between the test's lowest and highest rate: with lo 100 and hi
        // 10000, a rate of 1000 gives 0.5. When all rates are equal the divisor would be 0, so t
        // is 1.0 instead. If hi is above lo, rate_range has made lo a positive rate, so its
        // logarithm is finite.
        double t = hi > lo && v > 0 ? (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo)) : 1.0;
        fill = heat_colour(t, dark);
        label = short_num(ru.of(v));
    }
    p.putf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s/>", x, y, w, h, fill.c_str(),
           ok ? "" : " class=\"not-measured\"");
    cell_title(p, test, size, reclen, f, unit);
    p.putf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" class=\"cell-text%s\">", x + w / 2, y + h / 2 + 4,
           dark ? "" : " light");
    p.text(ok ? label : (st == "not_run" ? "not run" : st));
    p.put("</text></g>");
}

// lo is the smallest rate above zero, so that it can go through a logarithm, and hi is the largest
// rate: 0, 50 and 200 give 50 and 200. Without a rate above zero lo is still infinite after the
// loop, and the last line brings both to 0.
void rate_range(const std::map<std::pair<size_t, size_t>, const json *> &cells, double &lo, double &hi) {
    lo = INFINITY;
    hi = 0;
    for (const auto &c : cells)
        if (measured(*c.second, "rate")) {
            double v = value_of(*c.second, "rate");
            if (v > 0) lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo <= hi)) lo = hi;
}

void heat_map(Page &p, const Grid &g, const std::string &test,
              const std::map<std::pair<size_t, size_t>, const json *> &cells) {
    double lo, hi;
    rate_range(cells, lo, hi);
    Chart c;
    size_t cols = g.reclens.size(), rows = g.sizes.size();
    // Columns share 480 units but stay between 40 and 56 wide: 10 columns get 48 each, 4 are held
    // to 56 and 20 are held to 40, which makes the chart wider instead.
    double cw = std::clamp(480.0 / cols, 40.0, 56.0), ch = 24;
    // Few rows leave no room for an upright label: it then sits above them.
    bool upright = rows >= 4;
    c.left = upright ? 86 : 64;
    c.top = upright ? 14 : 30;
    c.bottom = 92;
    c.width = std::max(c.left + static_cast<int>(cw * cols) + c.right, 360);
    c.height = c.top + static_cast<int>(ch * rows) + c.bottom;
    // One unit, chosen from the highest rate, serves the cells, the title and the colour key, so
    // their numbers can be compared directly.
    const RateUnit ru = rate_unit(g.unit, hi);
    c.title = test_title(test) + ": rate over file size and record length (" + ru.name + ")";
    if (g.repetitions > 1) c.title += ", the median of " + std::to_string(g.repetitions) + " repetitions";
    begin_chart(p, c, "heat");
    p.put("<g class=\"axes\">");
    for (size_t i = 0; i < cols; i++)
        p.putf("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%lld</text>", c.left + cw * (i + 0.5),
               c.top + ch * rows + 16, g.reclens[i]);
    // Largest file on top, as a surface seen from above.
    for (size_t i = 0; i < rows; i++)
        p.putf("<text class=\"tick\" x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%lld</text>", c.left - 6,
               c.top + ch * (rows - 1 - i) + ch / 2 + 4, g.sizes[i]);
    p.putf("<text class=\"axis-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">record length (KB)</text>",
           c.left + cw * cols / 2, c.top + ch * rows + 34);
    if (upright)
        p.putf(
            "<text class=\"axis-label\" transform=\"translate(16 %.1f) rotate(-90)\" text-anchor=\"middle\">file size (KB)</text>",
            c.top + ch * rows / 2);
    else
        p.put("<text class=\"axis-label\" x=\"4\" y=\"18\">file size (KB)</text>");
    p.put("</g>");
    bool grey = false;
    // at holds the file size's index first and the record length's second. The row is flipped in
    // the same way as the size labels above, and both must change together. A combination without
    // an entry is left blank; grey is for an entry without a measured rate. The 1 taken off width
    // and height leaves a gap between cells.
    for (const auto &[at, f] : cells) {
        heat_cell(p, c.left + cw * at.second, c.top + ch * (rows - 1 - at.first), cw - 1, ch - 1, lo, hi, test,
                  g.sizes[at.first], g.reclens[at.second], *f, g.unit, ru);
        grey = grey || !measured(*f, "rate");
    }
    // Colour key: the lowest and the highest rate of this test.
    double ky = c.top + ch * rows + 46;
    p.put("<g class=\"key\">");
    // Dividing by 9 makes the ten swatches run from exactly 0 to exactly 1, so both end colours
    // appear. They cover x from 70 to 190, between the low figure ending at 64 and the high one
    // starting at 196.
    for (int i = 0; i < 10; i++) {
        bool dark;
        p.putf("<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"10\" fill=\"%s\"/>", 70.0 + 12 * i, ky,
               heat_colour(i / 9.0, dark).c_str());
    }
    p.putf("<text x=\"64\" y=\"%.1f\" text-anchor=\"end\">", ky + 9);
    p.text(lo <= hi && hi > 0 ? short_num(ru.of(lo)) : "-");
    p.putf("</text><text x=\"196\" y=\"%.1f\">", ky + 9);
    p.text(hi > 0 ? short_num(ru.of(hi)) + " " + ru.name + ", log colour scale" : "no figure measured");
    p.put("</text>");
    if (grey)
        p.putf(
            "<rect x=\"70\" y=\"%.1f\" width=\"12\" height=\"10\" fill=\"#c8c8c8\"/><text x=\"88\" y=\"%.1f\">not measured (its status)</text>",
            ky + 14, ky + 23);
    p.put("</g>");
    end_chart(p, c);
}

// Rate against record length, a line per file size; points that were not
// measured break the line and are listed under the chart.
void lines_chart(Page &p, const Grid &g, const std::string &test,
                 const std::map<std::pair<size_t, size_t>, const json *> &cells) {
    double lo, hi;
    rate_range(cells, lo, hi);
    Chart c;
    c.title = test_title(test) + ": rate against record length, a line per file size";
    if (g.repetitions > 1) c.title += ", the median of " + std::to_string(g.repetitions) + " repetitions";
    // front and back are the smallest and largest record length, as make_grid sorts them.
    // render_single calls this only with at least two lengths, so the range has a width.
    c.x = log_range(static_cast<double>(g.reclens.front()), static_cast<double>(g.reclens.back()), 2);
    const RateUnit ru = rate_unit(g.unit, hi);
    c.y = linear_from_zero(0, ru.of(hi));
    c.x_label = "record length (KB, log 2 scale)";
    c.y_label = "rate (" + ru.name + ")";
    // Holds the indices of the file sizes that have an entry for this test. Colours, dashes and
    // the legend go by the position k in this list, not by the size's index, so a size without
    // entries uses up no colour.
    std::vector<size_t> series;
    for (size_t si = 0; si < g.sizes.size(); si++)
        for (size_t ri = 0; ri < g.reclens.size(); ri++)
            if (cells.count({si, ri})) {
                series.push_back(si);
                break;
            }
    for (size_t k = 0; k < series.size(); k++)
        c.legend.push_back({std::to_string(g.sizes[series[k]]) + " KB file", series_colour(k), series_dash(k)});
    // The legend needs 18 units a line, so many file sizes make the chart taller: 20 of them ask
    // for 384 below the top margin.
    c.height = std::max(c.height, c.top + 18 * static_cast<int>(series.size()) + 24);
    begin_chart(p, c, "lines");
    draw_axes(p, c, ticks(c.x), ticks(c.y));
    std::vector<std::string> missing;
    for (size_t k = 0; k < series.size(); k++) {
        size_t si = series[k];
        const char *colour = series_colour(k);
        const std::string dash = dash_attribute(series_dash(k));
        std::string path;
        std::string points;
        // Points are joined by spaces, so a space in path means at least two of them. A lone point
        // between two gaps gets no line and shows only as its circle.
        auto flush = [&]() {
            if (path.find(' ') != std::string::npos)
                p.putf("<polyline class=\"series\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"%s\"/>",
                       colour, dash.c_str(), path.c_str());
            path.clear();
        };
        for (size_t ri = 0; ri < g.reclens.size(); ri++) {
            auto it = cells.find({si, ri});
            // A combination with no entry at all is passed over without a flush, so the line runs
            // on across it; an entry that was not measured breaks the line.
            if (it == cells.end()) continue;
            const json &f = *it->second;
            if (!measured(f, "rate")) {
                flush();
                if (status_of(f) != "not_run")
                    missing.push_back(std::to_string(g.sizes[si]) + " KB file, " + std::to_string(g.reclens[ri]) +
                                      " KB records (" + status_of(f) + ")");
                continue;
            }
            double x = c.x.map(static_cast<double>(g.reclens[ri])), y = c.y.map(ru.of(value_of(f, "rate")));
            char buf[64];
            snprintf(buf, sizeof buf, "%s%.1f,%.1f", path.empty() ? "" : " ", x, y);
            path += buf;
            // Circles are gathered in a page of their own and written after the lines of their
            // series, because SVG paints later elements on top.
            Page pt;
            pt.putf("<circle data-point=\"line\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\">", x, y, colour);
            cell_title(pt, test, g.sizes[si], g.reclens[ri], f, g.unit);
            pt.put("</circle>");
            points += pt.out;
        }
        flush();
        p.put(points);
    }
    end_chart(p, c);
    missing_note(p, missing);
}

}  // namespace

// The grid is built once for all tests and points into run.doc, which stays in place for the whole
// call. single_test_order decides the order of the charts; a test it names that has no entries is
// skipped silently, while one whose entries are all not_run is named in the closing note.
void render_single(Page &p, const Run &run) {
    auto s = run.doc.find("single_stream");
    if (s == run.doc.end() || (*s)["rows"].empty()) return;
    Grid g = make_grid((*s)["rows"], run.doc["settings"]);
    // One flowing row of charts: small maps of a single size pair sit side
    // by side, large ones wrap.
    p.put("<h3>Single stream</h3>\n<div class=\"pair\">");
    std::vector<std::string> not_run;
    for (const auto &test : single_test_order) {
        auto it = g.cells.find(test);
        if (it == g.cells.end()) continue;
        if (!shown(it->second)) {
            not_run.push_back(test_title(test));
            continue;
        }
        heat_map(p, g, test, it->second);
        // Lines need two record lengths and something measured to draw.
        bool any = std::any_of(it->second.begin(), it->second.end(),
                               [](const auto &c) { return measured(*c.second, "rate"); });
        // The count of record lengths is that of the whole grid, not of this test. Without a
        // measured rate the y axis would have no height to scale to, so such a test keeps only its
        // heat map.
        if (g.reclens.size() > 1 && any) {
            // The chart and its note of what was not drawn stay together.
            p.put("<div class=\"with-note\">");
            lines_chart(p, g, test, it->second);
            p.put("</div>");
        }
    }
    p.put("</div>\n");
    if (!not_run.empty()) {
        p.put("<p class=\"note\">Not run: ");
        for (size_t i = 0; i < not_run.size(); i++) {
            if (i) p.put(", ");
            p.text(not_run[i]);
        }
        p.put(".</p>\n");
    }
}

}  // namespace report
