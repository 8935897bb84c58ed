// The results document of a run and its two files, --json and --csv.
#include "tamvel/results/run_document.h"
#include "tamvel/results/repetitions.h"
#include "tamvel/results/run_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/csv_cells.h"
#include "common/atomic_write.h"
#include "common/signal_names.h"
#include "common/system_probe.h"
#include "tamvel/transfer/async_engine.h"
#include "common/utf8_repair.h"

#include "tamvel/cluster_link/cluster_link.h"
#include "tamvel/measure/clocks.h"
#include "tamvel/platform/file_guard.h"
#include "tamvel/results_files/results_files.h"
#include "tamvel/result_store/store.h"
#include "tamvel/results/xlsx_writer.h"
#include "tamvel/ground/hooks.h"
#include "tamvel/ground/config.h"
#include "tamvel/ground/size_lists.h"
#include "tamvel/ground/long_options.h"
#include "tamvel/progress/progress.h"
#include "tamvel/single_stream/single_stream.h"
#include "tamvel/test_data/test_data.h"
#include "tamvel/status_area/status_area.h"

using nlohmann::json;

namespace {

json doc = json::object();
bool wanted = false;      // a result file (--json, --csv, --xlsx) was asked for
pid_t owner = 0;          // the process that writes the files
bool setup_done = false;  // machine, directory and settings gathered
bool run_began = false;   // the options were accepted and the run chosen
bool written = false;
int write_status = 0;
long long planned_file_bytes = 0;  // largest file of the run, as planned
long long planned_files = 1;       // files under test at once

// The single-stream test in progress: its number, first column and the
// start of its passes' records in the latency files.
int cur_test = -1;
int cur_first_x = 0;
struct latency_mark {
    const char *name;
    FILE **file;
    long long from;
};
latency_mark cur_marks[2];
int cur_mark_count = 0;

// The throughput phase in progress.
bool phase_open = false;
std::string cur_phase, cur_phase_test;
struct planned_phase {
    std::string phase, test, plan;
};
std::vector<planned_phase> phase_plan;  // of the current run of streams
const char *cur_latency_fmt = nullptr;
long long stream_from[MAXSTREAMS];

// Mutations of the document are kept whole: while one is under way the
// abort path cannot park this thread and write a half-changed document.
struct hold_park {
    hold_park() { hold_abort_park(); }
    ~hold_park() { release_abort_park(); }
};

// Figure names of the single-stream tests by number. The mixed test (8)
// does nothing in a single stream and stores nothing, so it has none.
const char *const test_names[9][2] = {
    {"write", "rewrite"},   {"read", "reread"},     {"random_read", "random_write"},
    {"backward_read", ""},  {"record_rewrite", ""}, {"stride_read", ""},
    {"fwrite", "frewrite"}, {"fread", "freread"},   {"", ""},
};
// Tests whose second figure is the re-run pass that -+n leaves out.
bool has_retest(int n) { return n == 0 || n == 1 || n == 6 || n == 7; }

const char *count_unit() { return OPS_flag ? "ops" : "KB"; }

json figure(double v, const char *unit) { return json{{"value", v}, {"unit", unit}}; }
json figure(long long v, const char *unit) { return json{{"value", v}, {"unit", unit}}; }

// The times are kept in single precision; their shortest decimal form
// keeps the document from showing digits the figure never had.
double from_float(float f) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, f);
    *r.ptr = '\0';
    return strtod(b, nullptr);
}

json cpu_of(float wall, float cpu) {
    return json{
        {"wall_seconds", from_float(wall)}, {"cpu_seconds", from_float(cpu)}, {"cpu_percent", cpu_util(cpu, wall)}};
}

std::string iso_now() { return fsbench::iso_timestamp(); }

// The machine, the test directory, the settings and the files, once.
void gather_setup() {
    if (setup_done) return;
    setup_done = true;
    run_setup s = gather_run_setup();
    planned_file_bytes = s.planned_file_bytes;
    planned_files = s.planned_files;
    doc["system"] = std::move(s.system);
    doc["test_directory"] = std::move(s.test_directory);
    doc["settings"] = std::move(s.settings);
    doc["files"] = std::move(s.files);
}

void page_cache_warning() {
    warn_page_cache(doc["system"]["available_memory_bytes"].get<long long>(), planned_file_bytes, planned_files);
}

long long size_of(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The rate over time of the phase under way, until its figures come.
json pending_intervals;
json pending_window;  // the timed window of a phase under --runtime

// A rate over time: the intervals' starts and lengths, the kilobytes of
// each and their rate.
json interval_series(double interval_seconds, const std::vector<double> &starts, const std::vector<double> &lengths,
                     const std::vector<long long> &kb) {
    json rates = json::array();
    for (size_t k = 0; k < kb.size() && k < lengths.size(); k++)
        rates.push_back(static_cast<double>(kb[k]) / lengths[k]);
    return {{"interval_seconds", interval_seconds},
            {"unit", "KB/s"},
            {"start_seconds", starts},
            {"length_seconds", lengths},
            {"kb", kb},
            {"rate", rates}};
}

json &rows() { return doc["single_stream"]["rows"]; }
json &runs() { return doc["throughput"]["runs"]; }

// The figures of single-stream test n, i = 0 or 1, that did not get a
// value: skipped, not run, failed or interrupted.
void unmeasured(json &tests, int n, const char *status) {
    for (int j = 0; j < 2; j++)
        if (test_names[n][j][0]) tests.push_back({{"test", test_names[n][j]}, {"status", status}});
}

// Where the run stopped, for the error's message.
std::string where_stopped() {
    char text[160];
    if (cur_test >= 0 && !rows().empty()) {
        const json &row = rows().back();
        snprintf(text, sizeof text, "in test %d (%s) of file %lld KB, record %lld KB", cur_test,
                 cur_test == 8 ? "mixed" : test_names[cur_test][0], row["file_kb"].get<long long>(),
                 row["reclen_kb"].get<long long>());
        return text;
    }
    if (phase_open) {
        snprintf(text, sizeof text, "in the throughput phase of %s", cur_phase.c_str());
        return text;
    }
    return "";
}

// What was in progress when the run stopped gets the run's status.
// The rest of the row that was cut off: every test of the row without a
// figure yet. The one in progress gets the run's status; those it did not
// reach are "interrupted" by a signal, or "not_run" after a failure; what
// -i or -+n leaves out says so.
void close_row(json &tests, const char *status) {
    const char *later = strcmp(status, "interrupted") == 0 ? "interrupted" : "not_run";
    const int count = tests_in_row();
    for (int n = 0; n < count; n++) {
        for (int j = 0; j < 2; j++) {
            const char *name = test_names[n][j];
            if (!name[0]) continue;
            bool present = false;
            for (const json &t : tests) present = present || t["test"] == name;
            if (present) continue;
            const char *st = n == cur_test ? status : later;
            if (include_tflag && !(include_mask & (1LL << n)))
                st = "not_run";
            else if (j == 1 && noretest && has_retest(n))
                st = "skipped";
            tests.push_back({{"test", name}, {"status", st}});
        }
    }
}

void close_open_work(const char *status) {
    if (doc.contains("single_stream") && !rows().empty()) close_row(rows().back()["tests"], status);
    cur_test = -1;
    if (phase_open && !runs().empty())
        runs().back()["phases"].push_back({{"phase", cur_phase}, {"test", cur_phase_test}, {"status", status}});
    phase_open = false;
    // The phases the run did not reach (only a throughput run has a plan).
    if (!phase_plan.empty() && !runs().empty()) {
        json &phases = runs().back()["phases"];
        for (const planned_phase &pp : phase_plan) {
            bool present = false;
            for (const json &ph : phases) present = present || ph["phase"] == pp.phase;
            if (present) continue;
            phases.push_back({{"phase", pp.phase},
                              {"test", pp.test},
                              {"status", pp.plan != "run"                     ? pp.plan
                                         : strcmp(status, "interrupted") == 0 ? std::string(status)
                                                                              : std::string("not_run")}});
        }
    }
    phase_plan.clear();
}

// The document of "-": the only thing on standard output.
int write_to_standard_output(const std::string &text) {
    const int fd = results_output_fd();
    // A reader that has gone away is an error of this file, not the end of
    // the process.
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old);
    int err = fd < 0 ? EBADF : 0;
    for (size_t done = 0; !err && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            err = n < 0 ? errno : -1;
        else
            done += static_cast<size_t>(n);
    }
    sigaction(SIGPIPE, &old, nullptr);
    if (err == 0) return 0;
    results_file_failed("-", err);
    return -1;
}

// Writes text to name through name.tmp in the same directory, then renames
// it over name, so a reader never sees half a file. Only a regular file is
// ever replaced: something else put at the name during the run is refused.
int write_atomically(const char *name, const std::string &text) {
    if (names_standard_output(name)) return write_to_standard_output(text);
    if (refuse_unless_regular(name) != 0) {
        results_file_failed(name, errno);
        return -1;
    }
    // The temporary name is a file this run writes too: what lies there is
    // put to the guarded open, so that a link, a device, a FIFO or a socket
    // is refused (and left alone) as at any results file's name. A regular
    // file left there goes, and the new one is created in its place.
    const std::string tmp = std::string(name) + ".tmp";
    const int there = open_regular_file(tmp.c_str(), O_WRONLY, 0, false);
    if (there >= 0) {
        close(there);
    } else if (errno != ENOENT) {
        results_file_failed(name, errno);
        return -1;
    }
    const int err = fsbench::write_file_atomically(AT_FDCWD, name, text.data(), text.size());
    if (err == 0) return 0;
    results_file_failed(name, err);
    return -1;
}

// What the cluster's link threw away: shown once, whether or not a results
// file is written, since a run whose records were forged is not the run
// measured.
void warn_dropped() {
    static bool said = false;
    if (said || !(distributed && master_tamvel) || getpid() != owner) return;
    said = true;
    if (records_dropped || connections_dropped)
        fprintf(stderr, "tamvel: warning: %lld records and %lld connections without the run's token were dropped\n",
                records_dropped, connections_dropped);
}

void on_process_exit(int status, void *) {
    if (getpid() != owner || client_tamvel) return;
    // -h, -v and the speed check end well before any run: no document.
    if (status == 0 && !run_began) return;
    warn_dropped();
    const int r = write_result_files(status == 0 ? "complete" : "failed", status, 0);
    // A run that ended well but lost its result files says so.
    if (r != 0 && status == 0) _exit(EXIT_RESULTS_FILE);
}

}  // namespace

int single_stream_passes_in_row() {
    int passes = 0;
    for (int n = 0; n < tests_in_row(); n++) {
        if (include_tflag && !(include_mask & (1LL << n))) continue;
        for (int j = 0; j < 2; j++)
            if (test_names[n][j][0] && !(j == 1 && noretest && has_retest(n))) passes++;
    }
    return passes;
}

// ---- The run ----

void results_start(int argc, char **argv) {
    owner = getpid();
    doc = json::object();
    doc["schema"] = "tamvel-results";
    doc["schema_version"] = 1;
    doc["program"] = "tamvel";
    std::string v = version_text;
    v.erase(0, v.find_first_not_of(" \t"));
    doc["version"] = v;
    doc["version_number"] = version_number(v);
    json words = json::array();
    for (int i = 0; i < argc; i++) words.push_back(argv[i]);
    doc["command_line"] = words;
    doc["started"] = iso_now();
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    doc["host"] = host;
    doc["status"] = "complete";
    // A repeated run gathers its document even without a file: the
    // warnings of the figures that varied come from it.
    wanted = json_filename[0] || csv_filename[0] || xlsx_filename[0] || repeat_count > 1;
    if (wanted) on_exit(on_process_exit, nullptr);
}

void results_run_starting() {
    if (client_tamvel) return;
    run_began = true;
    gather_setup();
    page_cache_warning();
}

void results_row_begin(long long file_kb, long long reclen_kb) {
    if (!wanted) return;
    hold_park h;
    json row = {{"file_kb", file_kb}, {"reclen_kb", reclen_kb}, {"tests", json::array()}};
    if (repeat_count > 1) row["repetition"] = current_repetition;
    rows().push_back(std::move(row));
}

void results_test_begin(int n, int first_x) {
    if (!wanted) return;
    hold_park h;
    cur_first_x = first_x;
    cur_mark_count = 0;
    if (Q_flag && (n == 0 || n == 1)) {
        // The passes append to files kept open for the whole run: what is
        // already there (or still buffered) belongs to earlier rows.
        cur_marks[0] = n == 0 ? latency_mark{"wol.dat", &wqfd, 0} : latency_mark{"rol.dat", &rqfd, 0};
        cur_marks[1] = n == 0 ? latency_mark{"rwol.dat", &rwqfd, 0} : latency_mark{"rrol.dat", &rrqfd, 0};
        for (latency_mark &m : cur_marks) {
            if (*m.file) fflush(*m.file);
            m.from = size_of(m.name);
        }
        cur_mark_count = 2;
    }
    cur_test = n;
}

void results_test_done(int n) {
    if (!wanted) return;
    json figures = json::array();
    const int stored = current_x - cur_first_x;
    // The test's ring has closed by now: the most records it held at once.
    const int in_flight = async_take_max_in_flight();
    for (int j = 0; j < 2 && j < stored; j++) {
        if (!test_names[n][j][0]) continue;
        json t = {{"test", test_names[n][j]}};
        if (j == 1 && noretest && has_retest(n)) {
            t["status"] = "skipped";
        } else {
            const int x = cur_first_x + j;
            t["status"] = "ok";
            t["rate"] = figure(report_array[x][current_y], rate_unit());
            if (cpuutilflag) {
                const runtime_cell &c = runtimes[x][current_y];
                t["cpu"] = json{{"wall_seconds", from_float(c.walltime)},
                                {"cpu_seconds", from_float(c.cputime)},
                                {"cpu_percent", from_float(c.cpuutil)}};
            }
            if (async_flag) t["max_in_flight"] = in_flight;
            if (j < cur_mark_count) {
                latency_mark &m = cur_marks[j];
                if (*m.file) fflush(*m.file);
                json l = latency_from_file(m.name, m.from);
                if (!l.is_null()) t["latency"] = l;
            }
        }
        figures.push_back(t);
    }
    // The rate over time of each pass, by its name ("random read" is
    // random_read).
    for (const pass_series &ps : progress_take_series()) {
        std::string name = ps.test;
        for (char &c : name)
            if (c == ' ') c = '_';
        for (json &t : figures)
            if (t["test"] == name && t["status"] == "ok")
                t["interval_rate"] = interval_series(ps.interval_seconds, ps.starts, ps.lengths, ps.kb);
    }
    hold_park h;
    if (!rows().empty())
        for (json &t : figures) rows().back()["tests"].push_back(std::move(t));
    cur_test = -1;
}

void results_test_left_out(int n) {
    if (!wanted) return;
    hold_park h;
    if (!rows().empty()) unmeasured(rows().back()["tests"], n, "not_run");
}

void results_streams_begin(long long streams, long long file_kb, long long reclen_kb) {
    if (!wanted || client_tamvel) return;
    hold_park h;
    json run = {{"streams", streams}, {"file_kb", file_kb}, {"reclen_kb", reclen_kb}, {"phases", json::array()}};
    if (repeat_count > 1) run["repetition"] = current_repetition;
    runs().push_back(std::move(run));
}

void results_phase_begin(const char *phase, const char *test, const char *latency_fmt) {
    if (!wanted || client_tamvel) return;
    hold_park h;
    cur_phase = phase;
    cur_phase_test = test;
    // A cluster's streams write their latency files on their own hosts.
    cur_latency_fmt = (Q_flag && !distributed) ? latency_fmt : nullptr;
    if (cur_latency_fmt) {
        char name[64];
        for (long long i = 0; i < num_child && i < MAXSTREAMS; i++) {
            snprintf(name, sizeof name, cur_latency_fmt, static_cast<int>(i));
            stream_from[i] = size_of(name);
        }
    }
    phase_open = true;
}

void results_phase_window(double start, double length) {
    if (!wanted || client_tamvel) return;
    hold_park h;
    pending_window = json{{"start_seconds", start}, {"length_seconds", length}};
}

void results_phase_done(const phase_figures &f) {
    if (!wanted || client_tamvel) return;
    const char *rate = OPS_flag ? "ops/s" : "KB/s";
    json ph = {{"phase", cur_phase}, {"test", cur_phase_test}, {"status", "ok"}};
    ph["children_see"] = figure(f.children_see, rate);
    if (!distributed) ph["parent_sees"] = figure(f.parent_sees, rate);
    ph["min_per_stream"] = figure(f.min_tp, rate);
    ph["max_per_stream"] = figure(f.max_tp, rate);
    ph["avg_per_stream"] = figure(f.avg_tp, rate);
    ph["min_xfer"] = figure(f.min_xfer, count_unit());
    if (cpuutilflag)
        ph["cpu"] = json{
            {"wall_seconds", f.max_wall}, {"cpu_seconds", f.cpu_sum}, {"cpu_percent", cpu_util(f.cpu_sum, f.max_wall)}};
    json streams = json::array();
    int most_in_flight = 0;
    for (long long i = 0; i < num_child && i < MAXSTREAMS; i++) {
        const child_status *s = slot(i);
        json st = {{"stream", i}};
        if (distributed) st["host"] = child_idents[i].client_host;
        st["status"] = "ok";
        st["xfer"] = figure(static_cast<double>(s->actual), count_unit());
        st["rate"] = figure(static_cast<double>(s->throughput), rate);
        if (cpuutilflag) st["cpu"] = cpu_of(s->walltime, s->cputime);
        if (async_flag && !distributed) {
            st["max_in_flight"] = s->max_in_flight;
            most_in_flight = std::max(most_in_flight, s->max_in_flight);
        }
        if (cur_latency_fmt) {
            char name[64];
            snprintf(name, sizeof name, cur_latency_fmt, static_cast<int>(i));
            json l = latency_from_file(name, stream_from[i]);
            if (!l.is_null()) st["latency"] = l;
        }
        streams.push_back(std::move(st));
    }
    ph["streams"] = std::move(streams);
    if (async_flag) ph["max_in_flight"] = most_in_flight;
    if (!phase_latency_summary().is_null()) ph["latency"] = phase_latency_summary();
    hold_park h;
    if (!pending_window.is_null()) {
        ph["window"] = std::move(pending_window);
        pending_window = json();
    }
    if (!pending_intervals.is_null()) {
        ph["interval_rate"] = std::move(pending_intervals);
        pending_intervals = json();
    }
    if (!runs().empty()) runs().back()["phases"].push_back(std::move(ph));
    phase_open = false;
}

void results_phase_intervals(double interval_seconds, const std::vector<double> &starts,
                             const std::vector<double> &lengths, const std::vector<std::vector<long long>> &stream_kb) {
    if (!wanted || client_tamvel) return;
    std::vector<long long> total(starts.size(), 0);
    json streams = json::array();
    for (const std::vector<long long> &one : stream_kb) {
        for (size_t k = 0; k < one.size() && k < total.size(); k++) total[k] += one[k];
        json each = interval_series(interval_seconds, starts, lengths, one);
        streams.push_back({{"kb", each["kb"]}, {"rate", each["rate"]}});
    }
    json series = interval_series(interval_seconds, starts, lengths, total);
    series["streams"] = std::move(streams);
    hold_park h;
    pending_intervals = std::move(series);
}

void results_phases_planned(const char *const *phases, const char *const *tests, const char *const *plan, int n) {
    if (!wanted || client_tamvel) return;
    hold_park h;
    phase_plan.clear();
    for (int i = 0; i < n; i++) phase_plan.push_back({phases[i], tests[i], plan[i]});
}

void results_phase_not_measured(const char *phase, const char *test, const char *status) {
    if (!wanted || client_tamvel) return;
    hold_park h;
    if (!runs().empty()) runs().back()["phases"].push_back({{"phase", phase}, {"test", test}, {"status", status}});
}

int write_result_files(const char *status, int exit_code, int signal_number) {
    warn_dropped();
    if (!wanted || getpid() != owner || client_tamvel) return 0;
    if (written) return write_status;
    written = true;
    gather_setup();
    const std::string stopped = where_stopped();
    close_open_work(strcmp(status, "complete") == 0 ? "failed" : status);
    doc["ended"] = iso_now();
    doc["status"] = status;
    if (distributed && master_tamvel)
        doc["cluster_link"] = {{"records_dropped", records_dropped}, {"connections_dropped", connections_dropped}};
    if (repeat_count > 1) {
        doc["repetitions"] = repetitions_summary(doc, repeat_count, current_repetition);
    }
    if (strcmp(status, "interrupted") == 0) doc["signal"] = fsbench::signal_name(signal_number);
    if (strcmp(status, "failed") == 0) {
        json e = {{"exit_code", exit_code}};
        if (!stopped.empty()) e["message"] = stopped;
        doc["error"] = e;
    }
    int r = 0;
    // Nothing the JSON library throws may end the run: it is this file's
    // failure, said as any other.
    const char *current = json_filename;
    try {
        json raw = json::object();
        fsbench::make_utf8(doc, "", raw);
        if (!raw.empty()) doc["raw_bytes"] = raw;
        if (json_filename[0] && write_atomically(json_filename, doc.dump(2) + "\n") != 0) r = -1;
        current = csv_filename;
        if (csv_filename[0]) {
            std::string text;
            csv_of(doc, text);
            if (csv_append) {
                // The rows go after the table's own; the whole goes in at
                // once, as any results file does.
                std::string all, theirs;
                const int err = fsbench::csv_appended(AT_FDCWD, csv_filename, text, all, theirs);
                if (err == EILSEQ) {
                    printf(CSV_APPEND_HEADER_TEXT, csv_filename, theirs.c_str(), fsbench::results_csv_header);
                    r = -1;
                } else if (err) {
                    results_file_failed(csv_filename, err);
                    r = -1;
                } else if (write_atomically(csv_filename, all) != 0) {
                    r = -1;
                }
            } else if (write_atomically(csv_filename, text) != 0) {
                r = -1;
            }
        }
        current = xlsx_filename;
        if (xlsx_filename[0] && !write_xlsx_file(doc, xlsx_filename)) r = -1;
    } catch (const std::exception &e) {
        results_file_failed_because(current[0] ? current : json_filename, e.what());
        r = -1;
    }
    write_status = r;
    return r;
}

int results_abort(int code, int sig) {
    const int r = sig ? write_result_files("interrupted", 0, sig) : write_result_files("failed", code, 0);
    // Only a run that would have ended well is turned into a failed one.
    return (r != 0 && sig) ? EXIT_RESULTS_FILE : code;
}

const json &results_document() { return doc; }

void results_print_repetitions() {
    if (!wanted || client_tamvel) return;
    print_repetitions_table(repetitions_summary(doc, repeat_count, current_repetition));
}
