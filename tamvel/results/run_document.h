// The results document of a run (--json, --csv): the settings, every figure
// the run measured with its unit and status, and how the run ended. It is
// gathered between the tests and phases, never inside a timed loop, and
// written once when the run ends, whichever way it ends.
//
// The document follows tamvel/results/results.schema.json (version 1).
// Only the light forward declaration of nlohmann::json is included here.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// ---- The run ----
// Right after the long options are taken: notes the start and the command
// line as given, and, when a result file is asked for, registers the
// end-of-process writer (on_exit) in this process only.
void results_start(int argc, char **argv);
// Once the options are checked, before the first test: the machine, the
// test directory and the files under test, and the page-cache warning on
// standard error (unless --quiet-warnings, -I or -+U).
void results_run_starting();

// ---- Single-stream rows (the driver) ----
void results_row_begin(long long file_kb, long long reclen_kb);
// Test n is about to run; its results start at column first_x of the
// current row of the result store.
void results_test_begin(int n, int first_x);
// Test n has returned: its figures are the cells from first_x on.
void results_test_done(int n);
// Test n was left out by -i.
void results_test_left_out(int n);
// The passes each row of a single-stream run makes: its tests that run,
// two for those with a second pass that runs.
int single_stream_passes_in_row();

// ---- Throughput phases (the coordinator) ----
// A run of `streams` streams, each on a file of file_kb in reclen_kb records.
void results_streams_begin(long long streams, long long file_kb, long long reclen_kb);
// A phase begins: its name as the live lines give it, its test name, and
// the printf pattern of its per-stream latency file (nullptr: none).
void results_phase_begin(const char *phase, const char *test, const char *latency_fmt);
// The phase's aggregate lines have been printed; each stream's figures are
// still in its status record.
struct phase_figures {
    double children_see, parent_sees, min_tp, max_tp, avg_tp, min_xfer;
    double max_wall, cpu_sum;
};
void results_phase_done(const phase_figures &f);
// Before results_phase_done, in a phase bounded by --runtime: its timed
// window, from start seconds after the release for length seconds.
void results_phase_window(double start, double length);
// Before results_phase_done: the rate over time of the phase's timed
// window, its intervals' starts and lengths (seconds) and each stream's
// kilobytes in each interval.
void results_phase_intervals(double interval_seconds, const std::vector<double> &starts,
                             const std::vector<double> &lengths, const std::vector<std::vector<long long>> &stream_kb);
// A phase that -+n leaves out, or one -i did not select.
void results_phase_not_measured(const char *phase, const char *test, const char *status);
// The phases a run of streams is to go through, in order, each with what
// is planned for it ("run", "skipped" or "not_run"): a run cut short by an
// interrupt or a failure still lists every phase, those it did not reach
// with the run's status.
void results_phases_planned(const char *const *phases, const char *const *tests, const char *const *plan, int n);

// ---- The end ----
// Finishes the document (status "complete", "interrupted" with the signal's
// name, or "failed" with the exit code) and writes the --json, --csv and
// --xlsx files, each atomically. Returns 0, or -1 after "Error writing
// results file NAME: reason" when one could not be written. Runs once;
// later calls return what the first returned.
int write_result_files(const char *status, int exit_code, int signal_number);
// The end of a run through the abort path (it leaves by _exit, so on_exit
// never sees it): sig is the signal that interrupted the run, 0 when a
// failure ended it with code. Returns the exit status to use.
int results_abort(int code, int sig);
// The document as gathered so far (finished once write_result_files ran).
const nlohmann::json &results_document();
// A repeated run's summary table on standard output, after its last
// repetition.
void results_print_repetitions();

// ---- Pieces, for the tests ----
// Latency summary of the records of a -Q file from byte offset `from` to
// its end: the latency column of every record line, exact nearest-rank
// percentiles and a power-of-two histogram. Null when there is no record.
nlohmann::json latency_from_file(const char *path, long long from);
// The same over values already read (they are sorted in place).
nlohmann::json latency_summary(double *values, long long n);
// The latency of a phase over all its streams' records, not stream by
// stream: begin notes where each stream's -Q file (fmt with its number)
// ends before the phase, end reads what the phase added into p50, p99 and
// p99.9 (false: no record) and keeps the summary for the phase's entry in
// the document (null when there is none).
void phase_latency_begin(const char *fmt, long long streams);
bool phase_latency_end(double &p50, double &p99, double &p99_9);
const nlohmann::json &phase_latency_summary();
// The CSV text of a document.
void csv_of(const nlohmann::json &doc, std::string &out);
