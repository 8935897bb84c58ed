// The sections of the page, one renderer per kind of result.
#pragma once

#include "report/document.h"
#include "report/html.h"

#include <string>
#include <vector>

namespace report {

// Past this many runs each run's own charts are left out unless asked for:
// the comparison holds every figure, and a page of thousands of charts is
// too large for a browser to open.
constexpr size_t chart_run_limit = 20;

// The whole page for the runs, in the order given.
void render_page(Page &p, const std::vector<Run> &runs, const std::string &title, bool all_charts = false);

// Sections of one run; each writes nothing when the run has no such results.
void render_single(Page &p, const Run &run);
void render_throughput(Page &p, const Run &run);
void render_latency(Page &p, const Run &run);
void render_rate_over_time(Page &p, const Run &run);
void render_metadata(Page &p, const Run &run);

// Two or more runs: the settings and every figure side by side.
void render_settings(Page &p, const std::vector<Run> &runs);
// The page's answer first: for each test or phase, each group of runs of
// the same settings against the first, with its interval and range.
void render_summary_table(Page &p, const std::vector<Run> &runs);
void render_comparison(Page &p, const std::vector<Run> &runs);
// kestro runs with different numbers of workers: the aggregate rate
// against the number of workers (nothing with fewer than two such counts).
void render_worker_scaling(Page &p, const std::vector<Run> &runs);

// A table cell for a figure that was not measured: grey, with its status.
void status_cell(Page &p, const std::string &status);
// The cell of a figure without a value: "-" when its entry was measured
// (the figure does not apply), else the entry's status.
void absent_cell(Page &p, const std::string &status);
// The cell of figure fig of entry: its value, or as absent_cell.
void figure_cell(Page &p, const json &entry, const char *fig);
std::string status_of(const json &entry);

// "write", "random_read" -> "write", "random read" for headings.
std::string test_title(const std::string &name);

// --repeat: the repetition an entry (a row, a run, a pass) belongs to, 1
// when it has none; the number of repetitions of a list of them.
int repetition_of(const json &entry);
int repetitions_in(const json &entries);
// The median of values (NaN for none).
double median_value(std::vector<double> values);
// A repeated run's tables: one fold per repetition, labelled, the first
// open. Nothing for a run without repetitions.
void begin_repetition_fold(Page &p, int r, int n);
void end_repetition_fold(Page &p, int n);
// "Not run: a, b." under a section, for what was never selected.
void not_run_note(Page &p, const std::vector<std::string> &names);

// Higher is better for rates; lower for times per operation.
bool lower_is_better(const std::string &unit);

}  // namespace report
