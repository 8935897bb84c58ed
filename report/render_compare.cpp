// Two or more runs side by side: what was set up differently, and every
// figure of run k with its ratio to run 1.
#include "report/render.h"

#include "common/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace report {

namespace {

// Arrays are flattened by calling itself on their elements, so a command line ["prog", 4, true]
// reads "prog 4 yes". Numbers, null and objects fall through to their JSON text. The space goes in
// only once something has been written, so a leading empty string leaves no gap.
std::string setting_text(const json &v) {
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string s;
        for (const auto &e : v) {
            if (!s.empty()) s += ' ';
            s += setting_text(e);
        }
        return s;
    }
    return v.dump();
}

// One cell for the whole list, with entries parted by "; ". A missing list and an empty one both
// give "-". The lookups are on a const document, so an entry must already hold name, size_bytes
// and fits_in_page_cache; a missing key would not be created here.
std::string files_text(const json &doc) {
    std::string s;
    if (auto f = doc.find("files"); f != doc.end())
        for (const auto &e : *f) {
            if (!s.empty()) s += "; ";
            s += e["name"].get<std::string>();
            s += ' ';
            s += bytes(e["size_bytes"].get<double>());
            if (e["fits_in_page_cache"].get<bool>()) s += " (fits in the page cache)";
        }
    return s.empty() ? "-" : s;
}

// The head row shared by the settings and the figures tables. Columns follow the order of runs,
// and the body rows must put out their cells in that same order, with run 0 as the baseline.
void run_heads(Page &p, const std::vector<Run> &runs, const char *first) {
    p.put("<thead><tr><th>");
    p.put(first);
    p.put("</th>");
    for (size_t k = 0; k < runs.size(); k++) {
        p.put("<th>");
        p.text(runs[k].label);
        if (k == 0) p.put(" (baseline)");
        p.put("</th>");
    }
    p.put("</tr></thead>");
}

// One figure of one run in a comparison row.
// Read once when collected: the baseline meets every other run's cell.
struct Cell {
    // Points into the run's document, so the runs must outlive the Collector. It stays null when
    // the run has no entry for the figure, which is a different case from an entry that was not
    // measured.
    const json *entry = nullptr;
    bool ok = false;  // measured
    double value = 0;
    // Also points into the document, and is set only along with ok; test ok before following it.
    const std::string *unit = nullptr;
    // Every measured value the run holds for the figure: one, or one per
    // repetition of a --repeat run.
    std::vector<double> values;
};

struct Row {
    std::string label;
    // The unit of the first measured cell, in the order the runs are collected; empty while no run
    // has measured the figure.
    std::string unit;
    std::vector<Cell> cells;
    bool in_summary = true;  // a figure the summary reads, not only the table
};

using RowKey = std::tuple<long long, long long, int>;

// The rows sort by the numbers in their key, not by their labels, so a 512 KB file comes before a
// 1024 KB one, which text order would reverse.
struct Group {
    std::string title;
    std::map<RowKey, Row> rows;
};

using GroupKey = std::tuple<int, int, std::string>;

// Lines up the figures of several runs by key, whatever order their documents list them in. A
// group key starts with the kind of result (0 single stream, 1 throughput, 2 metadata), then a
// position within that kind, then the name; the map's order is therefore the order of the tables
// on the page.
class Collector {
  public:
    explicit Collector(size_t runs) : runs_(runs) {}
    std::map<GroupKey, Group> groups;

    // Titles and labels are built only for a new group or row: a large
    // comparison meets each of them once per run.
    template <class Title, class Label>
    void add(const GroupKey &gk, Title title, const RowKey &rk, Label label, size_t run, const json &entry,
             const char *figure, bool in_summary = true, const json *holder = nullptr) {
        // Indexing the maps makes the group and the row when they are new, so a group has at least
        // one row as soon as it exists; the renderers rely on that when they read the first row.
        Group &g = groups[gk];
        if (g.title.empty()) g.title = title();
        Row &r = g.rows[rk];
        // No cells means the row was just made. It gets one cell for each run at once, so a run
        // without the figure still has a column, with a null entry.
        if (r.cells.empty()) {
            r.label = label();
            r.cells.resize(runs_);
            r.in_summary = in_summary;
        }
        Cell &c = r.cells[run];
        // The figure is the entry's own, or one of a part of it (holder)
        // under the entry's status.
        const json &h = holder ? *holder : entry;
        c.entry = &entry;
        c.ok =
            holder ? status_of(entry) == "ok" && h.contains(figure) && h[figure].is_object() : measured(entry, figure);
        // The value and unit are read only for a measured figure. For any other status the entry
        // alone is kept, and the table takes the reason from it.
        if (c.ok) {
            const json &f = h[figure];
            c.value = f["value"].get<double>();
            c.unit = &f["unit"].get_ref<const std::string &>();
            // Appended rather than set: repetitions of one run reach the same key, and the summary
            // pairs all of these values.
            c.values.push_back(c.value);
            if (r.unit.empty()) r.unit = *c.unit;
        }
    }

  private:
    // The number of cells in a row; the run index given to add must be below it.
    size_t runs_;
};

// A name that is not in order gets the index one past the end, so it sorts after the known ones.
// Several such names share that index and are kept apart by the name in the group key.
int index_in(const std::vector<std::string> &order, const std::string &name) {
    auto it = std::find(order.begin(), order.end(), name);
    return static_cast<int>(it - order.begin());
}

// Feeds the document of run k into column k. Sections are optional, and a document without one
// adds nothing for it. An entry with status not_run is skipped before add, so it makes no row by
// itself; other statuses do reach add and show up as grey cells.
void collect(Collector &c, size_t k, const json &doc) {
    if (auto s = doc.find("single_stream"); s != doc.end())
        for (const auto &r : (*s)["rows"]) {
            // The two sizes make the row key, so runs match on the same file and record size even
            // where their lists of sizes differ.
            long long size = r["file_kb"].get<long long>(), rec = r["reclen_kb"].get<long long>();
            for (const auto &f : r["tests"]) {
                std::string test = f["test"].get<std::string>();
                if (status_of(f) == "not_run") continue;
                c.add(
                    {0, index_in(single_test_order, test), test}, [&] { return "Single stream: " + test_title(test); },
                    {size, rec, 0},
                    [&] { return std::to_string(size) + " KB file, " + std::to_string(rec) + " KB records"; }, k, f,
                    "rate");
            }
        }
    if (auto t = doc.find("throughput"); t != doc.end())
        for (const auto &r : (*t)["runs"]) {
            long long n = r["streams"].get<long long>();
            const json &phases = r["phases"];
            for (size_t at = 0; at < phases.size(); at++) {
                const json &ph = phases[at];
                std::string name = ph["phase"].get<std::string>();
                // A skipped phase still counts in at, so the phases after it keep their place in
                // the run's list.
                if (status_of(ph) == "not_run") continue;
                // In the order the run takes the phases.
                GroupKey gk{1, static_cast<int>(at), name};
                // Captured by the label functions below, which add calls at once if it needs them;
                // they must not be kept beyond this pass of the loop.
                std::string base = std::to_string(n) + (n == 1 ? " stream" : " streams");
                auto title = [&] { return "Throughput: " + name; };
                c.add(
                    gk, title, {n, 0, 0}, [&] { return base + ": children see"; }, k, ph, "children_see");
                // A phase need not have this second figure. The last number of the row key, 0 or
                // 1, puts it right under the children's row for the same number of streams.
                if (ph.contains("parent_sees"))
                    c.add(
                        gk, title, {n, 0, 1}, [&] { return base + ": parent sees"; }, k, ph, "parent_sees");
            }
        }
    if (auto m = doc.find("metadata"); m != doc.end())
        for (const auto &r : (*m)["runs"]) {
            long long force = r["force"].get<long long>();
            for (const auto &op : r["operations"]) {
                std::string name = op["operation"].get<std::string>();
                if (status_of(op) == "not_run") continue;
                GroupKey gk{2, index_in(metadata_op_order, name), name};
                // The summary reads one figure an operation: with workers
                // their aggregate, else the average call; the best and worst
                // single calls stay in the table.
                const bool team = op.contains("workers");
                // The index here is the second number of the row key and sets the order of the
                // rows; the workers' aggregate takes 3 and so comes last for its force value.
                static const char *const figs[] = {"average", "best", "worst"};
                for (int i = 0; i < 3; i++)
                    c.add(
                        gk, [&] { return "Metadata: " + name; }, {force, i, 0},
                        [&] { return "force " + std::to_string(force) + ": " + figs[i]; }, k, op, figs[i],
                        i == 0 && !team);
                // The aggregate sits inside the workers object, so that is passed as the holder,
                // while the status is still read from the operation itself.
                if (team)
                    c.add(
                        gk, [&] { return "Metadata: " + name; }, {force, 3, 0},
                        [&] { return "force " + std::to_string(force) + ": workers' aggregate"; }, k, op, "aggregate",
                        true, &op["workers"]);
            }
        }
}

// A ratio as a cell shows it: two decimals near 1; a ratio far from it
// keeps three digits, so 0.0044 does not read as 0.
std::string ratio_text(double r) {
    // 1.234 gives "1.23" and 123.4 gives "123"; from 1000 up the three digits turn to an exponent,
    // so 1234 gives "1.23e+03".
    char b[32];
    snprintf(b, sizeof b, r >= 0.1 && r < 100 ? "%.2f" : "%.3g", r);
    return b;
}

// Writes exactly one td on each path, which keeps the columns in step with the heads. base is the
// same row's cell of run 0; for that run itself first is set and no ratio is written.
void compare_cell(Page &p, const Cell &base, const Cell &cell, bool first) {
    if (!cell.entry) {
        p.put("<td class=\"absent\">-</td>");
        return;
    }
    if (!cell.ok) {
        absent_cell(p, status_of(*cell.entry));
        return;
    }
    p.put("<td>");
    p.text(num(cell.value));
    if (!first) {
        // Must come before the units are compared: the baseline has no unit to point at unless it
        // was measured.
        if (!base.ok) {
            p.put(" <span class=\"no-ratio\">(no baseline)</span>");
        } else if (*base.unit != *cell.unit) {
            p.put(" <span class=\"no-ratio\">(other unit: ");
            p.text(*cell.unit);
            p.put(")</span>");
        } else if (base.value == 0) {
            p.put(" <span class=\"no-ratio\">(baseline 0)</span>");
        } else {
            // By here both cells are measured, share a unit, and the baseline is not 0, so the
            // division is defined.
            double r = cell.value / base.value;
            char rounded[32];
            // Whether two figures are the same is decided on the rounded text, so the colour
            // agrees with the digits shown: 1.004 prints as 1.00 and is the same, 1.006 prints as
            // 1.01 and is not.
            snprintf(rounded, sizeof rounded, "%.2f", r);
            const std::string shown = ratio_text(r);
            // A ratio of 1.20 is better for a rate (true against false) and worse for a time per
            // operation (true against true); 0.80 is the other way round.
            const char *cls = strcmp(rounded, "1.00") == 0             ? "same"
                              : (r > 1) != lower_is_better(*cell.unit) ? "better"
                                                                       : "worse";
            // The times sign after the ratio.
            p.putf(" <span class=\"ratio %s\" data-ratio=\"%.6g\">%s\xc3\x97</span>", cls, r, shown.c_str());
        }
    }
    p.put("</td>");
}

// ---- The summary: one line per test or phase ----

// Runs of the same settings: the same program and command line but for
// the names of the results files (and the path the program was run by).
std::string settings_key(const json &doc) {
    static const char *const named[] = {"--json", "--csv", "--xlsx", "-b"};
    // The loop below starts at word 1, leaving out the path the program was run by, so the
    // program's own name has to come from here.
    std::string key = doc["program"].get<std::string>();
    const json &words = doc["command_line"];
    for (size_t i = 1; i < words.size(); i++) {
        const std::string w = words[i].get<std::string>();
        bool name = false;
        for (const char *o : named) {
            const size_t n = strlen(o);
            // The option and its value are two words, so both are passed over: "--json a.json -s
            // 4" leaves "-s" and "4". The form with "=" is one word and is matched only for the
            // long options, as n > 2 leaves out "-b".
            if (w == o) {
                i++;  // and the name after it
                name = true;
            } else if (n > 2 && w.size() > n && w.compare(0, n, o) == 0 && w[n] == '=') {
                name = true;
            }
        }
        // The control character parts the words, since a plain space could also occur inside one:
        // the single word "a b" and the two words "a" and "b" must give different keys.
        if (!name) key += '\x1f' + w;
    }
    return key;
}

// The ratio of two groups over the cells of one test.
struct Summary {
    // One figure's own ratio and interval, for the cell's fold-out.
    struct Figure {
        std::string label;
        double ratio = 0;
        bool interval = false;
        double lo = 0, hi = 0;
    };
    std::vector<Figure> figures;
    size_t cells = 0;
    // Sums of logarithms, so that dividing by cells and taking exp gives a geometric mean: ratios
    // 2 and 0.5 sum to 0 and average to 1, where the arithmetic mean would say 1.25.
    double log_sum = 0, lo_log_sum = 0, hi_log_sum = 0;
    // Starting values that the first ratio replaces; 0 will do for the largest because add_cell
    // takes in positive figures only.
    double least = INFINITY, most = 0;
    bool intervals = true;  // every cell had one
    // Needs at least one cell, else it is 0 / 0; summary_cell checks for that first.
    double geomean() const { return std::exp(log_sum / static_cast<double>(cells)); }
    // This and hi() mean something only while intervals is true: a figure without an interval adds
    // to cells but not to these sums.
    double lo() const { return std::exp(lo_log_sum / static_cast<double>(cells)); }
    double hi() const { return std::exp(hi_log_sum / static_cast<double>(cells)); }
};

// Pools the values of all the runs listed, repetitions included, so two runs of three repetitions
// give six values. Cells in another unit are left out, as their ratio would mean nothing.
std::vector<double> values_of(const Row &row, const std::vector<size_t> &runs, const std::string &unit) {
    std::vector<double> v;
    for (size_t k : runs) {
        const Cell &c = row.cells[k];
        if (c.ok && *c.unit == unit) v.insert(v.end(), c.values.begin(), c.values.end());
    }
    return v;
}

// A figure's ratio, group against baseline: the Hodges-Lehmann estimate
// over every pair of their runs, and its interval.
void add_cell(Summary &s, const std::string &label, const std::vector<double> &base, const std::vector<double> &other) {
    // A figure missing on either side is left out of the mean altogether and does not count in
    // cells.
    if (base.empty() || other.empty()) return;
    // Ratios and their logarithms need positive values. Written as a negation so that NaN is
    // turned away too; a single such value on either side drops the whole figure.
    for (double v : base)
        if (!(v > 0)) return;
    for (double v : other)
        if (!(v > 0)) return;
    const fsbench::ratio_shift h = fsbench::hodges_lehmann_ratio(base, other);
    const double r = h.estimate;
    // The bounds are copied even without an interval; the fold-out that prints them is written
    // only when all the figures have one.
    s.figures.push_back({label, r, h.interval, h.low, h.high});
    s.cells++;
    s.log_sum += std::log(r);
    s.least = std::min(s.least, r);
    s.most = std::max(s.most, r);
    // One figure without an interval takes it from the whole summary, because a mean over just
    // some of the bounds would not belong to the same figures as the ratio.
    if (!h.interval) {
        s.intervals = false;
        return;
    }
    s.lo_log_sum += std::log(h.low);
    s.hi_log_sum += std::log(h.high);
}

// The ratio as a dot, its interval as a bar and its range as a thin line,
// on a log scale around 1.
void error_bar(Page &p, const Summary &s) {
    // The scale reaches at least from 0.5 to 2, so the mark at 1 is on it and span cannot be 0,
    // even when all ratios are equal. It widens for ratios or bounds beyond that.
    double lo = std::min(0.5, s.least), hi = std::max(2.0, s.most);
    if (s.intervals) {
        lo = std::min(lo, s.lo());
        hi = std::max(hi, s.hi());
    }
    const double w = 140, h = 16, l = std::log(lo), span = std::log(hi) - l;
    // Maps a ratio to pixels with 4 left free at both ends, room for the dot of radius 3.5. On the
    // scale from 0.5 to 2, a ratio of 1 falls at 4 + 132 / 2 = 70, the middle.
    auto x = [&](double v) { return 4 + (w - 8) * (std::log(v) - l) / span; };
    p.putf("<svg class=\"errbar\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" aria-hidden=\"true\">", w, h,
           w, h);
    p.putf("<line x1=\"%.1f\" y1=\"1\" x2=\"%.1f\" y2=\"15\" stroke=\"#999\" stroke-width=\"1\"/>", x(1), x(1));
    p.putf("<line x1=\"%.1f\" y1=\"8\" x2=\"%.1f\" y2=\"8\" stroke=\"#bbb\" stroke-width=\"1\"/>", x(s.least),
           x(s.most));
    if (s.intervals)
        p.putf(
            "<line data-point=\"interval-bar\" x1=\"%.1f\" y1=\"8\" x2=\"%.1f\" y2=\"8\" stroke=\"#333\" "
            "stroke-width=\"4\"/>",
            x(s.lo()), x(s.hi()));
    // Drawn last, since later SVG shapes cover earlier ones and the dot has to stay visible on the
    // bar.
    p.putf("<circle cx=\"%.1f\" cy=\"8\" r=\"3.5\" fill=\"#111\"/></svg>", x(s.geomean()));
}

// The class is picked in order: no interval, then an interval that holds 1, then the direction.
// For a rate, 0.97 to 1.04 is noise and 1.05 to 1.20 is better; for a time per operation the
// latter is worse.
void summary_cell(Page &p, const Summary &s, bool lower_better) {
    // No figure could be compared, so there is no mean to show; this has to come before geomean().
    if (s.cells == 0) {
        p.put("<td class=\"absent\">-</td>");
        return;
    }
    const double g = s.geomean();
    // Better or worse only where the interval leaves 1; without repeated
    // runs there is no interval, and no colour.
    const char *cls = !s.intervals                   ? "single"
                      : s.lo() <= 1 && s.hi() >= 1   ? "noise"
                      : (s.lo() > 1) != lower_better ? "better"
                                                     : "worse";
    p.putf("<td class=\"summary %s\" data-geomean=\"%.6g\" data-cells=\"%zu\"", cls, g, s.cells);
    if (s.intervals) p.putf(" data-ci-low=\"%.6g\" data-ci-high=\"%.6g\"", s.lo(), s.hi());
    p.putf("><span class=\"ratio %s\">%s\xc3\x97</span>", strcmp(cls, "single") == 0 ? "plain" : cls,
           ratio_text(g).c_str());
    if (strcmp(cls, "noise") == 0) p.put(" <span class=\"noise\">within noise</span>");
    p.put("<br>");
    error_bar(p, s);
    p.put("<br><span class=\"no-ratio\">");
    if (s.intervals)
        p.text("95 % interval " + ratio_text(s.lo()) + " to " + ratio_text(s.hi()) + "; ");
    else
        p.put("one run: no interval; ");
    p.text("range " + ratio_text(s.least) + " to " + ratio_text(s.most) + " over " + std::to_string(s.cells) +
           (s.cells == 1 ? " figure" : " figures"));
    p.put("</span>");
    // The verdicts below rest on the figures' own bounds, so the cell ends here when any figure
    // lacks them.
    if (!s.intervals) {
        p.put("</td>");
        return;
    }
    // Each figure's own verdict, counted, and listed in the fold-out.
    auto verdict = [&](const Summary::Figure &f) {
        // The same rule as for the whole cell, where an interval that just touches 1 is still
        // noise. The counts can disagree with the cell's verdict: a mean may leave 1 while some of
        // its figures do not.
        return f.lo <= 1 && f.hi >= 1 ? "noise" : (f.lo > 1) != lower_better ? "better" : "worse";
    };
    size_t better = 0, worse = 0, noise = 0;
    for (const Summary::Figure &f : s.figures) {
        // A std::string, so that the comparisons below are of the text and not of pointers; each
        // adds 0 or 1 to its count.
        const std::string v = verdict(f);
        better += v == "better";
        worse += v == "worse";
        noise += v == "noise";
    }
    p.putf(
        "<br><span class=\"verdicts\" data-better=\"%zu\" data-worse=\"%zu\" data-noise=\"%zu\">%zu better, %zu "
        "worse, %zu within noise</span>",
        better, worse, noise, better, worse, noise);
    p.put("<details class=\"verdicts\"><summary>each figure</summary><ul>");
    for (const Summary::Figure &f : s.figures) {
        const char *v = verdict(f);
        p.putf("<li data-verdict=\"%s\">", v);
        p.text(f.label + ": " + ratio_text(f.ratio) + "\xc3\x97, interval " + ratio_text(f.lo) + " to " +
               ratio_text(f.hi) + ", " + (strcmp(v, "noise") == 0 ? "within noise" : v));
        p.put("</li>");
    }
    p.put("</ul></details></td>");
}

}  // namespace

// Compares groups of runs, not single runs. Runs are grouped by settings_key, their figures
// collected by run index, and for each test a Summary is built per group against group 1.
void render_summary_table(Page &p, const std::vector<Run> &runs) {
    // Groups of runs of the same settings, in the order they first come.
    std::vector<std::string> keys;
    // Indices into runs, side by side with keys. The first group holds run 0, which makes it the
    // baseline; the same indices pick the cells of a row, so runs must be collected under them
    // too.
    std::vector<std::vector<size_t>> groups;
    for (size_t k = 0; k < runs.size(); k++) {
        const std::string key = settings_key(runs[k].doc);
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            groups.push_back({k});
        } else {
            groups[static_cast<size_t>(it - keys.begin())].push_back(k);
        }
    }
    Collector c(runs.size());
    for (size_t k = 0; k < runs.size(); k++) collect(c, k, runs[k].doc);
    p.put(
        "<h3>Summary</h3>\n<p class=\"note\">For each test or phase, the geometric mean over its figures of "
        "each group's ratio to the first group, with the range of those ratios. A figure's ratio is the "
        "Hodges-Lehmann estimate: the median, over every pair of a run of the group and a run of the first, of "
        "their figures' ratio; its 95 % interval is the distribution-free one that goes with it (from the "
        "Mann-Whitney distribution, over the same pairs), or every pair's range where the runs are too few for "
        "95 % (3 against 3). Runs of the same settings (the same command line but for the names of the results files) form a group, and "
        "their repetitions count as runs. A ratio is <span class=\"ratio better\">better</span> or "
        "<span class=\"ratio worse\">worse</span> only when its interval leaves 1; inside it, it is "
        "<span class=\"ratio noise\">within noise</span>; single runs have no interval and no colour. A kestro "
        "operation's figure is its workers' aggregate rate (all their operations over the phase) in runs with "
        "workers, else its average rate; its best and worst calls are in the table of figures only.</p>\n"
        "<ul class=\"groups\">");
    for (size_t g = 0; g < groups.size(); g++) {
        p.putf("<li>group %zu%s: ", g + 1, g == 0 ? " (baseline)" : "");
        for (size_t i = 0; i < groups[g].size(); i++) {
            if (i) p.put(", ");
            p.text(runs[groups[g][i]].label);
        }
        p.put("</li>");
    }
    p.put("</ul>\n");
    // The list of groups is already closed here, so returning leaves whole markup behind.
    if (groups.size() < 2) {
        p.put("<p class=\"note\">Every run has the same settings: one group, nothing to set against it.</p>\n");
        return;
    }
    p.put("<div class=\"scroll\"><table class=\"summary\"><thead><tr><th>test or phase</th>");
    for (size_t g = 1; g < groups.size(); g++) p.putf("<th>group %zu / group 1</th>", g + 1);
    p.put("</tr></thead><tbody>");
    for (const auto &[key, grp] : c.groups) {
        const std::string &unit = grp.rows.begin()->second.unit;
        p.put("<tr><th>");
        p.text(grp.title);
        p.put("</th>");
        for (size_t g = 1; g < groups.size(); g++) {
            // A fresh one for each cell of the table, as add_cell only ever adds to it.
            Summary s;
            for (const auto &[rk, row] : grp.rows)
                if (row.unit == unit && row.in_summary)
                    add_cell(s, row.label, values_of(row, groups[0], unit), values_of(row, groups[g], unit));
            // One direction serves the whole cell because only rows in this unit were added.
            summary_cell(p, s, lower_is_better(unit));
        }
        p.put("</tr>");
    }
    p.put("</tbody></table></div>\n");
}

// All values are turned to text first, then shown twice: the rows that differ, and the full list
// in a fold. There must be at least one run, as the first one's text is what the others are held
// against.
void render_settings(Page &p, const std::vector<Run> &runs) {
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    // Applies get to each run's document, giving one text per column. The order of these calls is
    // the order of the rows in both tables.
    auto row = [&](const std::string &name, auto get) {
        std::vector<std::string> v;
        for (const auto &r : runs) v.push_back(get(r.doc));
        rows.emplace_back(name, std::move(v));
    };
    row("program", [](const json &d) { return d["program"].get<std::string>(); });
    row("version", [](const json &d) { return d["version"].get<std::string>(); });
    row("command line", [](const json &d) { return setting_text(d["command_line"]); });
    row("host", [](const json &d) { return d["host"].get<std::string>(); });
    row("started", [](const json &d) { return d["started"].get<std::string>(); });
    row("status", [](const json &d) { return d["status"].get<std::string>(); });
    // The settings named by any of the runs, in the order they are first met. A run that lacks one
    // shows "-", which marks the row as differing.
    std::vector<std::string> keys;
    for (const auto &r : runs)
        for (const auto &[k, v] : r.doc["settings"].items())
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    for (const auto &k : keys)
        row("setting: " + k, [&](const json &d) {
            auto it = d["settings"].find(k);
            return it == d["settings"].end() ? std::string("-") : setting_text(*it);
        });
    row("memory", [](const json &d) { return bytes(d["system"]["memory_bytes"].get<double>()); });
    row("available memory", [](const json &d) { return bytes(d["system"]["available_memory_bytes"].get<double>()); });
    row("cpus", [](const json &d) { return d["system"].contains("cpus") ? d["system"]["cpus"].dump() : "-"; });
    row("kernel",
        [](const json &d) { return d["system"].contains("kernel") ? d["system"]["kernel"].get<std::string>() : "-"; });
    row("test directory", [](const json &d) { return d["test_directory"]["path"].get<std::string>(); });
    row("file system", [](const json &d) { return d["test_directory"]["filesystem_type"].get<std::string>(); });
    row("free space", [](const json &d) { return bytes(d["test_directory"]["free_bytes"].get<double>()); });
    row("files", files_text);

    // The date and time always differ; marking them would hide what matters.
    std::vector<bool> differs;
    // Fills differs in step with rows, so one index serves both. The shown texts are compared, so
    // two sizes that read the same count as equal.
    for (const auto &row : rows) {
        const std::string &first = row.second[0];
        differs.push_back(row.first != "started" && std::any_of(row.second.begin(), row.second.end(),
                                                                [&](const std::string &s) { return s != first; }));
    }
    auto table = [&](bool changed_only) {
        p.put("<div class=\"scroll\"><table class=\"settings\">");
        run_heads(p, runs, "setting");
        p.put("<tbody>");
        for (size_t i = 0; i < rows.size(); i++) {
            const auto &[name, v] = rows[i];
            // What the machine had free is a reading, not a choice: it is in
            // the full table only.
            if (changed_only && (!differs[i] || name == "available memory" || name == "free space")) continue;
            p.put(differs[i] ? "<tr class=\"differs\"><th>" : "<tr><th>");
            p.text(name);
            p.put("</th>");
            for (const auto &s : v) {
                p.put("<td>");
                p.text(s);
                p.put("</td>");
            }
            p.put("</tr>");
        }
        p.put("</tbody></table></div>\n");
    };
    p.put("<h3>What differs between the runs</h3>\n");
    table(true);
    p.put("<details><summary>All settings side by side (rows that differ are marked)</summary>\n");
    table(false);
    p.put("</details>\n");
}

void render_comparison(Page &p, const std::vector<Run> &runs) {
    Collector c(runs.size());
    for (size_t k = 0; k < runs.size(); k++) collect(c, k, runs[k].doc);
    p.put("<details class=\"cells\"><summary>Figures side by side, cell by cell</summary>\n");
    p.put(
        "<h3>Figures side by side</h3>\n<p class=\"note\">Each figure of run k with its ratio to run 1 "
        "(run k / run 1): <span class=\"ratio better\">better</span>, <span class=\"ratio worse\">worse</span>, "
        "<span class=\"ratio same\">the same</span> to two decimals. Rates are better higher, times per operation "
        "lower. A grey cell was not measured and says why.</p>\n");
    if (c.groups.empty()) p.put("<p class=\"note\">The runs hold no figures.</p>\n");
    p.put("<div class=\"pair\">");
    for (const auto &[key, g] : c.groups) {
        // One unit for the whole table goes in its heading.
        const std::string &unit = g.rows.begin()->second.unit;
        // A row that no run measured has an empty unit, so beside measured rows it makes this
        // false; the units then go on the row labels instead of the heading.
        bool one_unit = std::all_of(g.rows.begin(), g.rows.end(), [&](const auto &r) { return r.second.unit == unit; });
        p.put("<div class=\"group\"><h4>");
        p.text(g.title);
        if (one_unit && !g.rows.begin()->second.unit.empty()) p.text(" (" + g.rows.begin()->second.unit + ")");
        p.put("</h4>\n<div class=\"scroll\"><table class=\"compare\" data-group=\"");
        p.text(g.title);
        p.put("\">");
        run_heads(p, runs, "figure");
        p.put("<tbody>");
        for (const auto &[rk, row] : g.rows) {
            p.put("<tr><th>");
            p.text(row.label);
            if (!one_unit && !row.unit.empty()) p.text(" (" + row.unit + ")");
            p.put("</th>");
            // Cell 0 is handed over as its own baseline, but first keeps a ratio from being
            // written for it.
            for (size_t k = 0; k < row.cells.size(); k++) compare_cell(p, row.cells[0], row.cells[k], k == 0);
            p.put("</tr>");
        }
        p.put("</tbody></table></div></div>\n");
    }
    p.put("</div>\n</details>\n");
}

}  // namespace report
