// The --xlsx workbook, built from the results document after the run: no
// part of it is written while anything is timed.
#include "tamvel/results/xlsx_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <xlsxwriter.h>

#include "common/order_statistics.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/test_data/test_data.h"

using nlohmann::json;

namespace {

// The report tables of a single-stream run, in the order and with the
// titles of the -R output.
struct report_table {
    const char *test;       // the test's name in the results document
    const char *title;      // the -R table's title, also the sheet's name
    const char *cpu_title;  // the -R CPU table's title
};

const report_table single_tables[] = {
    {"write", "Writer report", "Writer CPU utilization report (Zero values should be ignored)"},
    {"rewrite", "Re-writer report", "Re-writer CPU utilization report (Zero values should be ignored)"},
    {"read", "Reader report", "Reader CPU utilization report (Zero values should be ignored)"},
    {"reread", "Re-Reader report", "Re-Reader CPU utilization report (Zero values should be ignored)"},
    {"random_read", "Random read report", "Random read CPU utilization report (Zero values should be ignored)"},
    {"random_write", "Random write report", "Random write CPU utilization report (Zero values should be ignored)"},
    {"backward_read", "Backward read report", "Backward read CPU utilization report (Zero values should be ignored)"},
    {"record_rewrite", "Record rewrite report",
     "Record rewrite CPU utilization report (Zero values should be ignored)"},
    {"stride_read", "Stride read report", "Stride read CPU utilization report (Zero values should be ignored)"},
    {"fwrite", "Fwrite report", "Fwrite CPU utilization report (Zero values should be ignored)"},
    {"frewrite", "Re-Fwrite report", "Re-Fwrite CPU utilization report (Zero values should be ignored)"},
    {"fread", "Fread report", "Fread CPU utilization report (Zero values should be ignored)"},
    {"freread", "Re-Fread report", "Re-Fread CPU utilization report (Zero values should be ignored)"},
};

// The throughput report's row titles by phase.
const std::pair<const char *, const char *> phase_titles[] = {
    {"write", "Initial write"},
    {"rewrite", "Rewrite"},
    {"read", "Read"},
    {"reread", "Re-read"},
    {"reverse_read", "Reverse Read"},
    {"stride_read", "Stride read"},
    {"random_read", "Random read"},
    {"mixed", "Mixed workload"},
    {"random_write", "Random write"},
    {"pwrite", "Pwrite"},
    {"pread", "Pread"},
};

constexpr size_t SHEET_NAME_MAX = 31;  // what spreadsheet programs accept

std::string text(const json &j, const char *key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// The value of a figure (rate, children_see, ...) of a measured cell, or
// nullptr when the cell was not measured.
const json *measured(const json &cell, const char *figure) {
    if (text(cell, "status") != "ok") return nullptr;
    auto it = cell.find(figure);
    if (it == cell.end() || !it->is_object()) return nullptr;
    auto v = it->find("value");
    return v != it->end() && v->is_number() ? &*v : nullptr;
}

const json *cpu_percent(const json &cell) {
    if (text(cell, "status") != "ok") return nullptr;
    auto it = cell.find("cpu");
    if (it == cell.end() || !it->is_object()) return nullptr;
    auto v = it->find("cpu_percent");
    return v != it->end() && v->is_number() ? &*v : nullptr;
}

// The workbook and its formats while it is built.
struct book {
    lxw_workbook *wb = nullptr;
    lxw_format *bold = nullptr;
    lxw_format *number = nullptr;   // rates as the tables print them, whole
    lxw_format *decimal = nullptr;  // two places, as the throughput and CPU tables
    lxw_format *percent = nullptr;  // spreads and coverages
};

// A sheet prints as one landscape page: its table with the chart below.
lxw_worksheet *add_sheet(book &b, const std::string &title) {
    lxw_worksheet *ws = workbook_add_worksheet(b.wb, title.substr(0, SHEET_NAME_MAX).c_str());
    worksheet_set_landscape(ws);
    worksheet_fit_to_pages(ws, 1, 1);
    return ws;
}

// One cell of a table: the number when it was measured; otherwise empty
// (a chart leaves a gap there, where text or 0 would draw a false point),
// with the status as the cell's comment unless the test was simply not run.
void put_cell(lxw_worksheet *ws, lxw_row_t row, lxw_col_t col, const json &cell, const json *value,
              lxw_format *format) {
    if (value) {
        worksheet_write_number(ws, row, col, value->get<double>(), format);
        return;
    }
    const std::string status = text(cell, "status");
    if (!status.empty() && status != "ok" && status != "not_run") worksheet_write_comment(ws, row, col, status.c_str());
}

// A text of the run's settings, or fallback when it has none.
std::string setting(const json &doc, const char *key, const char *fallback) {
    auto s = doc.find("settings");
    const std::string v = s != doc.end() && s->is_object() ? text(*s, key) : "";
    return v.empty() ? fallback : v;
}

std::string unit_of(const json &doc) { return setting(doc, "unit", "KB/s"); }

std::string rate_axis(const std::string &unit) {
    return (unit == "us/op" ? "Time per operation (" : "Rate (") + unit + ")";
}

lxw_chart *line_chart(book &b, const std::string &title, const std::string &x_name, const std::string &y_name) {
    lxw_chart *chart = workbook_add_chart(b.wb, LXW_CHART_LINE);
    chart_title_set_name(chart, title.c_str());
    chart_axis_set_name(chart->x_axis, x_name.c_str());
    chart_axis_set_name(chart->y_axis, y_name.c_str());
    // Rates run to millions of KB/s: grouped, as the cells are.
    chart_axis_set_num_format(chart->y_axis, "#,##0");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
    chart_show_blanks_as(chart, LXW_CHART_BLANKS_AS_GAP);
    return chart;
}

// A line of a table's chart: the values of row against the header line,
// from column B to last.
void add_line(lxw_chart *chart, const std::string &sheet, lxw_row_t header, lxw_row_t row, lxw_col_t last,
              const std::string &name) {
    lxw_chart_series *s = chart_add_series(chart, nullptr, nullptr);
    chart_series_set_categories(s, sheet.c_str(), header, 1, header, last);
    chart_series_set_values(s, sheet.c_str(), row, 1, row, last);
    chart_series_set_name(s, name.c_str());
    chart_series_set_marker_type(s, LXW_CHART_MARKER_AUTOMATIC);
}

void place_chart(lxw_worksheet *ws, lxw_row_t row, lxw_col_t col, lxw_chart *chart) {
    lxw_chart_options where = {};
    where.x_scale = 1.6;
    where.y_scale = 1.4;
    worksheet_insert_chart_opt(ws, row, col, chart, &where);
}

// ---- The Run sheet ----

void run_row(lxw_worksheet *ws, lxw_row_t &row, const char *label, const std::string &value, lxw_format *bold) {
    if (value.empty()) return;
    worksheet_write_string(ws, row, 0, label, bold);
    worksheet_write_string(ws, row, 1, value.c_str(), nullptr);
    row++;
}

void run_number(lxw_worksheet *ws, lxw_row_t &row, const char *label, const json &obj, const char *key, book &b) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return;
    worksheet_write_string(ws, row, 0, label, b.bold);
    worksheet_write_number(ws, row, 1, it->get<double>(), b.number);
    row++;
}

void write_run_sheet(book &b, const json &doc) {
    lxw_worksheet *ws = add_sheet(b, "Run");
    worksheet_set_column(ws, 0, 0, 30, nullptr);
    worksheet_set_column(ws, 1, 1, 60, nullptr);
    worksheet_set_column(ws, 2, 2, 24, nullptr);
    lxw_row_t row = 0;
    std::string command;
    if (auto c = doc.find("command_line"); c != doc.end() && c->is_array())
        for (const json &a : *c)
            if (a.is_string()) command += (command.empty() ? "" : " ") + a.get<std::string>();
    run_row(ws, row, "Program", text(doc, "program"), b.bold);
    run_row(ws, row, "Version", text(doc, "version"), b.bold);
    run_row(ws, row, "Command line", command, b.bold);
    run_row(ws, row, "Started", text(doc, "started"), b.bold);
    run_row(ws, row, "Ended", text(doc, "ended"), b.bold);
    run_row(ws, row, "Host", text(doc, "host"), b.bold);
    run_row(ws, row, "Status", text(doc, "status"), b.bold);
    run_row(ws, row, "Signal", text(doc, "signal"), b.bold);
    if (auto e = doc.find("error"); e != doc.end() && e->is_object()) {
        run_number(ws, row, "Exit code", *e, "exit_code", b);
        run_row(ws, row, "Error", text(*e, "message"), b.bold);
    }
    const json none = json::object();
    run_row(ws, row, "Mode", setting(doc, "mode", ""), b.bold);
    run_row(ws, row, "Unit", unit_of(doc), b.bold);
    const json &dir = doc.contains("test_directory") ? doc["test_directory"] : none;
    run_row(ws, row, "Test directory", text(dir, "path"), b.bold);
    run_row(ws, row, "File system", text(dir, "filesystem_type"), b.bold);
    run_number(ws, row, "Free space (bytes)", dir, "free_bytes", b);
    const json &sys = doc.contains("system") ? doc["system"] : none;
    run_number(ws, row, "Memory (bytes)", sys, "memory_bytes", b);
    run_number(ws, row, "Available memory (bytes)", sys, "available_memory_bytes", b);
    run_number(ws, row, "Page size (bytes)", sys, "page_size", b);
    run_number(ws, row, "CPUs", sys, "cpus", b);
    run_row(ws, row, "Kernel", text(sys, "kernel"), b.bold);
    auto files = doc.find("files");
    if (files == doc.end() || !files->is_array() || files->empty()) return;
    row++;
    worksheet_write_string(ws, row, 0, "File", b.bold);
    worksheet_write_string(ws, row, 1, "Size (bytes)", b.bold);
    worksheet_write_string(ws, row, 2, "Fits in the page cache", b.bold);
    row++;
    for (const json &f : *files) {
        worksheet_write_string(ws, row, 0, text(f, "name").c_str(), nullptr);
        if (auto s = f.find("size_bytes"); s != f.end() && s->is_number())
            worksheet_write_number(ws, row, 1, s->get<double>(), b.number);
        if (auto fits = f.find("fits_in_page_cache"); fits != f.end() && fits->is_boolean())
            worksheet_write_string(ws, row, 2, fits->get<bool>() ? "yes" : "no", nullptr);
        row++;
    }
}

// ---- Single-stream runs ----

// The grid of a single-stream run: file sizes down in the order the run
// took them, record lengths across in ascending order, and the test cells
// of each pair.
struct grid {
    std::vector<long long> files;
    std::vector<long long> reclens;
    std::map<std::pair<long long, long long>, const json *> tests;  // the row's tests array
    long long last_repetition = 0;  // --repeat: the repetition the cells are of (the last), else 0
};

// A title that says which repetition its table holds.
std::string of_repetition(const std::string &title, long long rep) {
    return rep > 0 ? title + " (repetition " + std::to_string(rep) + " of " + std::to_string(rep) + ")" : title;
}

grid single_grid(const json &rows) {
    grid g;
    for (const json &r : rows) {
        if (!r.is_object() || !r.contains("file_kb") || !r.contains("reclen_kb")) continue;
        if (auto rep = r.find("repetition"); rep != r.end() && rep->is_number_integer())
            g.last_repetition = std::max(g.last_repetition, rep->get<long long>());
        const long long f = r["file_kb"].get<long long>();
        const long long l = r["reclen_kb"].get<long long>();
        if (std::find(g.files.begin(), g.files.end(), f) == g.files.end()) g.files.push_back(f);
        if (std::find(g.reclens.begin(), g.reclens.end(), l) == g.reclens.end()) g.reclens.push_back(l);
        auto t = r.find("tests");
        if (t != r.end() && t->is_array()) g.tests[{f, l}] = &*t;
    }
    std::sort(g.reclens.begin(), g.reclens.end());
    return g;
}

const json *test_cell(const grid &g, long long f, long long l, const char *test) {
    auto it = g.tests.find({f, l});
    if (it == g.tests.end()) return nullptr;
    for (const json &c : *it->second)
        if (c.is_object() && text(c, "test") == test) return &c;
    return nullptr;
}

// True when some cell of the test was selected: the -R output prints a table
// for every selected test, and so the workbook has a sheet for it.
bool test_selected(const grid &g, const char *test) {
    for (long long f : g.files)
        for (long long l : g.reclens)
            if (const json *c = test_cell(g, f, l, test); c && text(*c, "status") != "not_run") return true;
    return false;
}

// The header line of a table at row: the corner label and the record
// lengths across.
void reclen_header(book &b, lxw_worksheet *ws, lxw_row_t row, const grid &g, const char *corner) {
    worksheet_write_string(ws, row, 0, corner, b.bold);
    for (size_t i = 0; i < g.reclens.size(); i++)
        worksheet_write_number(ws, row, static_cast<lxw_col_t>(i + 1), static_cast<double>(g.reclens[i]), b.bold);
}

// The cells of one test from row on, a line per file size. Returns whether
// any cell held a number.
bool single_body(book &b, lxw_worksheet *ws, lxw_row_t row, const grid &g, const char *test, bool cpu) {
    bool any = false;
    for (size_t y = 0; y < g.files.size(); y++) {
        const lxw_row_t r = row + static_cast<lxw_row_t>(y);
        worksheet_write_number(ws, r, 0, static_cast<double>(g.files[y]), b.bold);
        for (size_t x = 0; x < g.reclens.size(); x++) {
            const json *c = test_cell(g, g.files[y], g.reclens[x], test);
            if (!c) continue;
            const json *v = cpu ? cpu_percent(*c) : measured(*c, "rate");
            any = any || v;
            put_cell(ws, r, static_cast<lxw_col_t>(x + 1), *c, v, cpu ? b.decimal : b.number);
        }
    }
    return any;
}

constexpr lxw_row_t TABLE_TOP = 2;  // the header line of a report sheet

void write_single_sheets(book &b, const json &doc, const grid &g) {
    const std::string unit = unit_of(doc);
    for (const report_table &t : single_tables) {
        if (!test_selected(g, t.test)) continue;
        lxw_worksheet *ws = add_sheet(b, t.title);
        worksheet_set_column(ws, 0, 0, 30, nullptr);
        worksheet_write_string(ws, 0, 0, of_repetition(t.title, g.last_repetition).c_str(), b.bold);
        worksheet_write_string(ws, 1, 0, ("Output is in " + unit).c_str(), nullptr);
        reclen_header(b, ws, TABLE_TOP, g, "File size (KB) \\ record length (KB)");
        if (!single_body(b, ws, TABLE_TOP + 1, g, t.test, false)) continue;
        lxw_chart *chart =
            line_chart(b, of_repetition(t.title, g.last_repetition), "Record length (KB)", rate_axis(unit));
        const std::string sheet = std::string(t.title).substr(0, SHEET_NAME_MAX);
        const lxw_col_t last = static_cast<lxw_col_t>(g.reclens.size());
        for (size_t y = 0; y < g.files.size(); y++) {
            const lxw_row_t r = TABLE_TOP + 1 + static_cast<lxw_row_t>(y);
            add_line(chart, sheet, TABLE_TOP, r, last, std::to_string(g.files[y]) + " KB file");
        }
        place_chart(ws, TABLE_TOP + static_cast<lxw_row_t>(g.files.size()) + 2, 0, chart);
    }
}

bool single_has_cpu(const grid &g) {
    for (const auto &[pair, tests] : g.tests)
        for (const json &c : *tests)
            if (c.is_object() && cpu_percent(c)) return true;
    return false;
}

void write_single_cpu(book &b, const grid &g) {
    lxw_worksheet *ws = add_sheet(b, "CPU utilization");
    worksheet_set_column(ws, 0, 0, 30, nullptr);
    worksheet_write_string(ws, 0, 0, "Output is in CPU%", nullptr);
    lxw_row_t row = 2;
    for (const report_table &t : single_tables) {
        if (!test_selected(g, t.test)) continue;
        worksheet_write_string(ws, row, 0, t.cpu_title, b.bold);
        reclen_header(b, ws, row + 1, g, "File size (KB) \\ record length (KB)");
        single_body(b, ws, row + 2, g, t.test, true);
        row += 2 + static_cast<lxw_row_t>(g.files.size()) + 1;
    }
}

// ---- Throughput runs ----

struct phase_grid {
    std::vector<long long> streams;      // a column per run
    std::vector<long long> repetitions;  // each column's repetition (--repeat), else 0
    bool repeated = false;               // some column is a repetition's
    std::vector<std::string> tests;      // a row per phase, in run order
    std::map<std::pair<std::string, size_t>, const json *> phases;
};

phase_grid throughput_grid(const json &runs) {
    phase_grid g;
    for (const json &run : runs) {
        if (!run.is_object() || !run.contains("streams")) continue;
        const size_t column = g.streams.size();
        g.streams.push_back(run["streams"].get<long long>());
        auto rep = run.find("repetition");
        g.repetitions.push_back(rep != run.end() && rep->is_number_integer() ? rep->get<long long>() : 0);
        g.repeated = g.repeated || g.repetitions.back() > 0;
        auto ph = run.find("phases");
        if (ph == run.end() || !ph->is_array()) continue;
        for (const json &p : *ph) {
            const std::string test = text(p, "test");
            if (test.empty()) continue;
            g.phases[{test, column}] = &p;
            // A phase -i did not select has no row in the report.
            if (text(p, "status") == "not_run") continue;
            if (std::find(g.tests.begin(), g.tests.end(), test) == g.tests.end()) g.tests.push_back(test);
        }
    }
    return g;
}

std::string phase_title(const std::string &test) {
    for (const auto &[name, title] : phase_titles)
        if (test == name) return title;
    return test;
}

std::string streams_word(const json &doc) { return setting(doc, "streams_kind", "processes"); }

// The record length of a throughput run where the document gives it: with
// the first stream count, or in the settings.
long long record_kb(const json &doc) {
    if (auto t = doc.find("throughput"); t != doc.end() && t->is_object())
        if (auto runs = t->find("runs"); runs != t->end() && runs->is_array() && !runs->empty())
            if (auto v = (*runs)[0].find("reclen_kb"); v != (*runs)[0].end() && v->is_number_integer())
                return v->get<long long>();
    auto s = doc.find("settings");
    if (s == doc.end() || !s->is_object()) return -1;
    if (auto v = s->find("reclen_kb"); v != s->end() && v->is_number_integer()) return v->get<long long>();
    return -1;
}

// A table of a row per phase and a column per stream count, its heading
// lines from row on. Returns the row of its header line.
// figure: the phase figure in the cells; none, the CPU utilization.
lxw_row_t phase_table(book &b, lxw_worksheet *ws, lxw_row_t row, const json &doc, const phase_grid &g,
                      const std::string &title, const std::string &unit, const char *figure) {
    worksheet_write_string(ws, row++, 0, title.c_str(), b.bold);
    if (const long long kb = record_kb(doc); kb >= 0)
        worksheet_write_string(ws, row++, 0, ("Record size = " + std::to_string(kb) + " Kbytes").c_str(), nullptr);
    worksheet_write_string(ws, row++, 0, ("Output is in " + unit).c_str(), nullptr);
    row++;
    const lxw_row_t header = row;
    // A repeated run's columns are its repetitions: headed as such, with
    // the stream count where the run has several.
    const bool repeated = g.repeated;
    const bool counts = std::any_of(g.streams.begin(), g.streams.end(), [&](long long n) { return n != g.streams[0]; });
    const std::string word = streams_word(doc);
    const std::string across = !repeated ? "number of " + word
                               : counts  ? "number of " + word + ", repetition"
                                         : "repetition";
    worksheet_write_string(ws, header, 0, ("Test \\ " + across).c_str(), b.bold);
    for (size_t c = 0; c < g.streams.size(); c++) {
        const lxw_col_t col = static_cast<lxw_col_t>(c + 1);
        if (!repeated) {
            worksheet_write_number(ws, header, col, static_cast<double>(g.streams[c]), b.bold);
            continue;
        }
        const std::string rep = "repetition " + std::to_string(g.repetitions[c]);
        const std::string one = word == "threads" ? "thread" : "process";
        const std::string head =
            counts ? std::to_string(g.streams[c]) + " " + (g.streams[c] == 1 ? one : word) + ", " + rep : rep;
        worksheet_write_string(ws, header, col, head.c_str(), b.bold);
    }
    for (size_t r = 0; r < g.tests.size(); r++) {
        const lxw_row_t at = header + 1 + static_cast<lxw_row_t>(r);
        worksheet_write_string(ws, at, 0, phase_title(g.tests[r]).c_str(), b.bold);
        for (size_t c = 0; c < g.streams.size(); c++) {
            auto it = g.phases.find({g.tests[r], c});
            if (it == g.phases.end()) continue;
            const json &p = *it->second;
            put_cell(ws, at, static_cast<lxw_col_t>(c + 1), p, figure ? measured(p, figure) : cpu_percent(p),
                     b.decimal);
        }
    }
    return header;
}

// A repeated run: three tables of a column per stream count, each phase's
// median, least and most children-see rate over its repetitions, and a
// chart of the medians with the least and the most as marks of the same
// colour. Returns the row below the chart.
lxw_row_t median_tables(book &b, lxw_worksheet *ws, lxw_row_t row, const phase_grid &g, const std::string &sheet,
                        const std::string &word, const std::string &unit) {
    std::vector<long long> counts;
    for (long long n : g.streams)
        if (std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    const char *const titles[3] = {"Median over the repetitions", "Least over the repetitions",
                                   "Most over the repetitions"};
    lxw_row_t headers[3];
    for (int t = 0; t < 3; t++) {
        worksheet_write_string(ws, row++, 0, (std::string(titles[t]) + ", children see (" + unit + ")").c_str(),
                               b.bold);
        headers[t] = row;
        worksheet_write_string(ws, row, 0, ("Test \\ number of " + word).c_str(), b.bold);
        for (size_t c = 0; c < counts.size(); c++)
            worksheet_write_number(ws, row, static_cast<lxw_col_t>(c + 1), static_cast<double>(counts[c]), b.bold);
        for (size_t r = 0; r < g.tests.size(); r++) {
            const lxw_row_t at = row + 1 + static_cast<lxw_row_t>(r);
            worksheet_write_string(ws, at, 0, phase_title(g.tests[r]).c_str(), b.bold);
            for (size_t c = 0; c < counts.size(); c++) {
                std::vector<double> v;
                for (size_t col = 0; col < g.streams.size(); col++) {
                    if (g.streams[col] != counts[c]) continue;
                    auto it = g.phases.find({g.tests[r], col});
                    if (it == g.phases.end()) continue;
                    if (const json *x = measured(*it->second, "children_see")) v.push_back(x->get<double>());
                }
                if (v.empty()) continue;
                const fsbench::value_spread sp = fsbench::spread_of_values(std::move(v));
                const double value = t == 0 ? sp.median : t == 1 ? sp.min : sp.max;
                worksheet_write_number(ws, at, static_cast<lxw_col_t>(c + 1), value, b.decimal);
            }
        }
        row += static_cast<lxw_row_t>(g.tests.size()) + 2;
    }
    lxw_chart *chart = line_chart(b, sheet + ": the median of the repetitions, with the least and the most",
                                  "Number of " + word, "Children see throughput (" + unit + ")");
    static const lxw_color_t colours[] = {0x1F77B4, 0xD62728, 0x2CA02C, 0x9467BD, 0xFF7F0E, 0x8C564B,
                                          0xE377C2, 0x17BECF, 0x7F7F7F, 0xBCBD22, 0x0B3D6B, 0xA6761D};
    const lxw_col_t last = static_cast<lxw_col_t>(counts.size());
    std::vector<int16_t> marks_only;
    int16_t index = 0;
    for (size_t r = 0; r < g.tests.size(); r++) {
        const lxw_color_t colour = colours[r % (sizeof colours / sizeof colours[0])];
        for (int t = 0; t < 3; t++) {
            lxw_chart_series *s = chart_add_series(chart, nullptr, nullptr);
            const lxw_row_t at = headers[t] + 1 + static_cast<lxw_row_t>(r);
            chart_series_set_categories(s, sheet.c_str(), headers[t], 1, headers[t], last);
            chart_series_set_values(s, sheet.c_str(), at, 1, at, last);
            const std::string name = phase_title(g.tests[r]) + (t == 0 ? "" : t == 1 ? " (least)" : " (most)");
            chart_series_set_name(s, name.c_str());
            lxw_chart_line line = {};
            line.color = colour;
            if (t > 0) line.none = LXW_TRUE;
            chart_series_set_line(s, &line);
            chart_series_set_marker_type(s, t == 0 ? LXW_CHART_MARKER_CIRCLE : LXW_CHART_MARKER_X);
            lxw_chart_fill fill = {};
            fill.color = colour;
            chart_series_set_marker_fill(s, &fill);
            lxw_chart_line edge = {};
            edge.color = colour;
            chart_series_set_marker_line(s, &edge);
            if (t > 0) marks_only.push_back(index);
            index++;
        }
    }
    // The legend names the phases; the least and most marks follow their colour.
    marks_only.push_back(-1);
    chart_legend_delete_series(chart, marks_only.data());
    place_chart(ws, row, 0, chart);
    return row;
}

void write_throughput_sheets(book &b, const json &doc, const phase_grid &g) {
    const std::string unit = unit_of(doc);
    const std::string word = streams_word(doc);
    const std::string sheet = "Throughput report";
    lxw_worksheet *ws = add_sheet(b, sheet);
    worksheet_set_column(ws, 0, 0, 26, nullptr);
    worksheet_set_column(ws, 1, static_cast<lxw_col_t>(g.streams.size()), 12, nullptr);
    const lxw_row_t header = phase_table(
        b, ws, 0, doc, g, "Throughput report Y-axis is type of test X-axis is number of " + word, unit, "children_see");
    lxw_row_t below = header + static_cast<lxw_row_t>(g.tests.size()) + 2;
    if (g.repeated) {
        below = median_tables(b, ws, below, g, sheet, word, unit);
    } else {
        lxw_chart *chart = line_chart(b, sheet, "Number of " + word, "Children see throughput (" + unit + ")");
        const lxw_col_t last = static_cast<lxw_col_t>(g.streams.size());
        for (size_t r = 0; r < g.tests.size(); r++) {
            const lxw_row_t at = header + 1 + static_cast<lxw_row_t>(r);
            add_line(chart, sheet, header, at, last, phase_title(g.tests[r]));
        }
        place_chart(ws, below, 0, chart);
    }

    // The phases' other figures, a table each, below the chart (which takes
    // about 21 rows).
    const std::string one = word == "threads" ? "thread" : "process";
    const std::pair<const char *, std::string> others[] = {
        {"parent_sees", "Parent sees throughput"},
        {"min_per_stream", "Min throughput per " + one},
        {"max_per_stream", "Max throughput per " + one},
        {"avg_per_stream", "Avg throughput per " + one},
        {"min_xfer", "Min xfer"},
    };
    lxw_row_t row = below + 23;
    for (const auto &[figure, title] : others) {
        std::string fig_unit;
        for (const auto &[key, p] : g.phases)
            if (const json *v = measured(*p, figure); v && fig_unit.empty()) fig_unit = text((*p)[figure], "unit");
        if (fig_unit.empty()) continue;  // a cluster run has no parent's figure
        phase_table(b, ws, row, doc, g, title, fig_unit, figure);
        row += static_cast<lxw_row_t>(g.tests.size()) + 7;
    }

    bool any_cpu = false;
    for (const auto &[key, p] : g.phases) any_cpu = any_cpu || cpu_percent(*p);
    if (!any_cpu) return;
    lxw_worksheet *cpu = add_sheet(b, "CPU utilization");
    worksheet_set_column(cpu, 0, 0, 26, nullptr);
    phase_table(b, cpu, 0, doc, g, "CPU utilization report Y-axis is type of test X-axis is number of " + word, "CPU%",
                nullptr);
}

// --repeat: every figure's median with its spread beside it, one row each.
void write_repetitions_sheet(book &b, const json &rep) {
    lxw_worksheet *ws = add_sheet(b, "Repetitions");
    const char *const heads[] = {"Figure",
                                 "Unit",
                                 "Median",
                                 "Minimum",
                                 "Maximum",
                                 "95% interval low",
                                 "95% interval high",
                                 "Interval coverage",
                                 "Spread (max - min) / median"};
    for (lxw_col_t c = 0; c < 9; c++) worksheet_write_string(ws, 0, c, heads[c], b.bold);
    worksheet_set_column(ws, 0, 0, 48, nullptr);
    worksheet_set_column(ws, 1, 8, 14, nullptr);
    lxw_row_t row = 1;
    for (const json &f : rep["figures"]) {
        worksheet_write_string(ws, row, 0, text(f, "label").c_str(), nullptr);
        worksheet_write_string(ws, row, 1, text(f, "unit").c_str(), nullptr);
        lxw_col_t c = 2;
        for (const char *k : {"median", "min", "max", "ci_low", "ci_high"})
            worksheet_write_number(ws, row, c++, f[k].get<double>(), b.number);
        worksheet_write_number(ws, row, c++, f["ci_coverage"].get<double>(), b.percent);
        const double med = f["median"].get<double>();
        if (med > 0)
            worksheet_write_number(ws, row, c, (f["max"].get<double>() - f["min"].get<double>()) / med, b.percent);
        row++;
    }
}

// Writes the whole workbook to name; returns the library's verdict.
lxw_error build(const json &doc, const char *name) {
    book b;
    b.wb = workbook_new(name);
    if (!b.wb) return LXW_ERROR_MEMORY_MALLOC_FAILED;
    b.bold = workbook_add_format(b.wb);
    format_set_bold(b.bold);
    b.number = workbook_add_format(b.wb);
    // Thousands separators: a rate of 13877794 KB/s reads at a glance.
    format_set_num_format(b.number, "#,##0");
    b.decimal = workbook_add_format(b.wb);
    format_set_num_format(b.decimal, "#,##0.00");
    b.percent = workbook_add_format(b.wb);
    format_set_num_format(b.percent, "0.0%");

    write_run_sheet(b, doc);
    if (auto s = doc.find("single_stream"); s != doc.end() && s->is_object() && s->contains("rows")) {
        const grid g = single_grid((*s)["rows"]);
        write_single_sheets(b, doc, g);
        if (single_has_cpu(g)) write_single_cpu(b, g);
    }
    if (auto t = doc.find("throughput"); t != doc.end() && t->is_object() && t->contains("runs")) {
        const phase_grid g = throughput_grid((*t)["runs"]);
        if (!g.streams.empty()) write_throughput_sheets(b, doc, g);
    }
    if (auto r = doc.find("repetitions"); r != doc.end() && r->is_object() && r->contains("figures"))
        write_repetitions_sheet(b, *r);
    return workbook_close(b.wb);
}

}  // namespace

bool write_xlsx_file(const nlohmann::json &doc, const char *path) {
    if (refuse_unless_regular(path) != 0) {
        results_file_failed(path, errno);
        return false;
    }
    const std::string tmp = std::string(path) + ".tmp";
    // The library opens the file by name: a link or FIFO planted at the
    // temporary name is refused here first, as every results file is.
    FILE *claim = open_results_file(tmp.c_str(), "w");
    if (!claim) {
        results_file_failed(path, errno);
        return false;
    }
    fclose(claim);
    errno = 0;
    const lxw_error e = build(doc, tmp.c_str());
    int err = errno;
    if (e == LXW_NO_ERROR && rename(tmp.c_str(), path) == 0) return true;
    if (e == LXW_NO_ERROR) err = errno;
    unlink(tmp.c_str());
    results_file_failed(path, err > 0 ? err : -1);
    return false;
}
