// The page around the sections: style, title, a summary of each run, and
// the comparison when there is more than one run.
#include "report/render.h"

#include "common/order_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace report {

namespace {

// Only system fonts and inline styles: the page fetches nothing.
const char *const style = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:1.6em;margin:0 0 4px}h2{margin-top:32px;border-bottom:2px solid #ddd;padding-bottom:4px}
h3{margin:22px 0 8px}h4{margin:16px 0 6px}
.pair{display:flex;flex-wrap:wrap;gap:12px 24px;align-items:flex-start}
figure.chart{margin:0 0 8px}figcaption{font-weight:600;font-size:.92em;margin-bottom:4px}
svg text{font-size:11px;fill:#222}svg .axis-label{font-size:12px}svg .cell-text{font-size:10px}
svg .cell-text.light{fill:#fff}.grid{stroke:#e6e6e6}.axis,.tickmark{stroke:#444}
.whisker{stroke:#222;stroke-width:1.5;fill:none}
table{border-collapse:collapse;font-size:.88em;margin:4px 0 8px}
th,td{border:1px solid #d4d4d4;padding:3px 7px;text-align:left;vertical-align:top}
thead th{background:#f2f2f2}td.num{text-align:right;white-space:nowrap}
td.status,.not-run{background:#cfcfcf;color:#333;font-style:italic;text-align:center}
td.absent{color:#999;text-align:center}table.compare td{text-align:right;white-space:nowrap}
.ratio{border-radius:3px;padding:0 3px;font-weight:600}
.ratio.better{background:#c9ecd2;color:#14532d}.ratio.worse{background:#f6cdd1;color:#7f1d1d}
.ratio.same{background:#ececec;color:#444}.ratio.noise{background:#e4e4e4;color:#555}.ratio.plain{color:#222}
.noise{color:#666;font-size:.9em}td.summary{min-width:170px}ul.groups{margin:4px 0 10px;padding-left:20px;font-size:.95em}.no-ratio{color:#777;font-size:.9em}
tr.differs th,tr.differs td{background:#fff4c2}
.scroll{overflow-x:auto;max-width:100%}
svg{max-width:100%;height:auto}figure.chart{max-width:100%}.pair>*{min-width:0;max-width:100%}
h1,h2,h3,dd,p,li{overflow-wrap:anywhere}.group{max-width:100%}.with-note{max-width:840px}details{margin:6px 0 10px}summary{cursor:pointer;color:#333}
.note{color:#555;font-size:.88em;margin:2px 0 10px}
.run-status{display:inline-block;padding:2px 8px;border-radius:3px;font-weight:600}
.run-status.complete{background:#c9ecd2}.run-status.interrupted,.run-status.failed{background:#f6cdd1}
dl.summary{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:2px 14px;font-size:.9em;margin:6px 0}
dl.summary dt{font-weight:600}dl.summary dd{margin:0;font-family:ui-monospace,"DejaVu Sans Mono",monospace}
)";

// The name is written as markup and must be a literal from the code; the value may come from the
// document and goes through text.
void summary_line(Page &p, const char *name, const std::string &value) {
    p.put("<dt>");
    p.put(name);
    p.put("</dt><dd>");
    p.text(value);
    p.put("</dd>");
}

// k counts from zero, while the heading's id counts from one, so the first run is run-1.
void render_summary(Page &p, const Run &run, size_t k) {
    const json &d = run.doc;
    p.putf("<h2 id=\"run-%zu\">", k + 1);
    p.text(run.label);
    p.put("</h2>\n");
    std::string status = d["status"].get<std::string>();
    // The reader has limited status to complete, interrupted or failed.
    p.putf("<p><span class=\"run-status %s\">", status.c_str());
    p.text(status);
    if (d.contains("signal")) p.text(" by " + d["signal"].get<std::string>());
    if (d.contains("error")) {
        // dump writes the exit code in its JSON form, whatever type the value has.
        p.text(": exit code " + d["error"]["exit_code"].dump());
        if (d["error"].contains("message")) p.text(", " + d["error"]["message"].get<std::string>());
    }
    p.put("</span></p>\n<dl class=\"summary\">");
    // The words are joined by single spaces without quotes, so an argument that itself holds a
    // space cannot be told from two.
    std::string cl;
    for (const auto &w : d["command_line"]) {
        if (!cl.empty()) cl += ' ';
        cl += w.get<std::string>();
    }
    summary_line(p, "command line", cl);
    summary_line(p, "program", d["program"].get<std::string>() + " " + d["version"].get<std::string>());
    summary_line(p, "host", d["host"].get<std::string>());
    std::string when = d["started"].get<std::string>();
    // A run without an end time shows its start alone.
    if (d.contains("ended")) when += " to " + d["ended"].get<std::string>();
    summary_line(p, "run", when);
    summary_line(p, "mode", d["settings"]["mode"].get<std::string>());
    const json &td = d["test_directory"];
    summary_line(p, "test directory",
                 td["path"].get<std::string>() + " (" + td["filesystem_type"].get<std::string>() + ", " +
                     bytes(td["free_bytes"].get<double>()) + " free)");
    const json &sys = d["system"];
    summary_line(p, "memory",
                 bytes(sys["memory_bytes"].get<double>()) + " (" + bytes(sys["available_memory_bytes"].get<double>()) +
                     " available)");
    if (d.contains("files")) {
        // One file that fits in memory is enough for the warning, as its reads alone can make the
        // figures misleading.
        bool cached = false;
        for (const auto &f : d["files"]) cached = cached || f["fits_in_page_cache"].get<bool>();
        if (cached)
            summary_line(p, "page cache",
                         "a file under test fits in memory: read rates may measure the page cache, not the device");
    }
    p.put("</dl>\n");
}

}  // namespace

// An entry without a status, or with one that is not a string, counts as ok. Callers therefore
// check for the figure itself as well before they show it.
std::string status_of(const json &entry) {
    auto st = entry.find("status");
    return st != entry.end() && st->is_string() ? st->get<std::string>() : "ok";
}

// The attribute keeps the status as the document spells it, while the cell shows not_run as two
// words.
void status_cell(Page &p, const std::string &status) {
    p.put("<td class=\"status\" data-status=\"");
    p.text(status);
    p.put("\">");
    p.text(status == "not_run" ? "not run" : status);
    p.put("</td>");
}

// Tells two kinds of gap apart: a dash means the operation went well but has no such figure, while
// any other status is itself the reason and is shown.
void absent_cell(Page &p, const std::string &status) {
    if (status == "ok")
        p.put("<td class=\"absent\">-</td>");
    else
        status_cell(p, status);
}

void figure_cell(Page &p, const json &entry, const char *fig) {
    if (!measured(entry, fig)) {
        absent_cell(p, status_of(entry));
        return;
    }
    p.put("<td class=\"num\">");
    p.text(num(value_of(entry, fig)));
    p.put("</td>");
}

std::string test_title(const std::string &name) {
    std::string s = name;
    for (char &c : s)
        if (c == '_') c = ' ';
    return s;
}

// The units are compared as exact strings, and any other unit counts as a rate, where higher is
// better.
bool lower_is_better(const std::string &unit) { return unit == "us/op" || unit == "s"; }

// An entry without a whole number here is repetition 1, so documents without repetitions need no
// special case.
int repetition_of(const json &entry) {
    auto r = entry.find("repetition");
    return r != entry.end() && r->is_number_integer() ? r->get<int>() : 1;
}

// Gives the highest repetition number and not a count of entries: 1, 1 and 3 give 3. An empty list
// gives 1, so a loop from 1 to the result runs at least once.
int repetitions_in(const json &entries) {
    int n = 1;
    for (const auto &e : entries) n = std::max(n, repetition_of(e));
    return n;
}

// The vector is taken by value so that it can be moved on without touching the caller's. The empty
// case is answered here with NaN, before anything is computed.
double median_value(std::vector<double> v) { return v.empty() ? NAN : fsbench::spread_of_values(std::move(v)).median; }

// Must be paired with end_repetition_fold with the same n, as both write nothing for n of 1 or
// less. The first repetition starts open and the later ones closed.
void begin_repetition_fold(Page &p, int r, int n) {
    if (n <= 1) return;
    p.putf("<details class=\"repetition\" data-repetition=\"%d\"%s><summary>Repetition %d of %d</summary>\n", r,
           r == 1 ? " open" : "", r, n);
}

void end_repetition_fold(Page &p, int n) {
    if (n > 1) p.put("</details>\n");
}

// An empty list writes nothing, so callers need not test for it.
void not_run_note(Page &p, const std::vector<std::string> &names) {
    if (names.empty()) return;
    p.put("<p class=\"note not-run-note\">Not run: ");
    for (size_t i = 0; i < names.size(); i++) {
        if (i) p.put(", ");
        p.text(names[i]);
    }
    p.put(".</p>\n");
}

void render_page(Page &p, const std::vector<Run> &runs, const std::string &title, bool all_charts) {
    // Setting aside a mebibyte at the start spares the string many rounds of growing and copying
    // while the page is built up.
    p.out.reserve(1 << 20);
    p.put(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>");
    p.text(title);
    p.put("</title><style>");
    p.put(style);
    p.put("</style></head><body>\n<h1>");
    p.text(title);
    p.putf("</h1>\n<p class=\"note\">%zu %s, made by tamvel-report from results documents.</p>\n", runs.size(),
           runs.size() == 1 ? "run" : "runs");
    // These sections set runs against each other and have nothing to show for a single one.
    if (runs.size() > 1) {
        p.put("<h2 id=\"comparison\">Comparison</h2>\n");
        render_summary_table(p, runs);
        render_settings(p, runs);
        render_comparison(p, runs);
        render_worker_scaling(p, runs);
    }
    // The limit itself still counts as few enough, and all_charts overrides it for any number of
    // runs.
    bool charts = all_charts || runs.size() <= chart_run_limit;
    if (!charts)
        p.putf(
            "<p class=\"note\">With more than %zu runs the page leaves out each run's charts and "
            "tables; the comparison above holds every figure (tamvel-report --all-charts draws them).</p>\n",
            chart_run_limit);
    for (size_t k = 0; k < runs.size(); k++) {
        // The summary comes before the test on charts, so each run keeps its heading and status
        // even where its charts and tables are left out.
        render_summary(p, runs[k], k);
        if (!charts) continue;
        render_single(p, runs[k]);
        render_throughput(p, runs[k]);
        render_rate_over_time(p, runs[k]);
        render_latency(p, runs[k]);
        render_metadata(p, runs[k]);
    }
    p.put("</body></html>\n");
}

}  // namespace report
