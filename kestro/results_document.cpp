// kestro's results files. Everything here runs outside the timed windows:
// the figures are copied once a phase has finished, and the files are
// written when the run ends.

#include "kestro/shape.h"
#include "kestro/results_document.h"

#include "common/atomic_write.h"
#include "common/csv_cells.h"
#include "common/signal_names.h"
#include "common/system_probe.h"
#include "common/utf8_repair.h"
#include "kestro/options.h"

#include "kestro/kestro.h"
#include "kestro/workers.h"
#include "kestro/repetitions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

// The directory the run started in: the results files' names are taken
// from there, though the run itself works in the test directory.
int start_dir_fd = AT_FDCWD;

std::string json_name;
std::string csv_name;
std::vector<std::string> command_line;
std::string started;
std::string last_message;
json lost_workers = json::array();     // kestro-mpi: ranks killed outright
int failed_worker = -1;                // kestro -P: the worker whose failure ended the run
int failed_worker_op = -1;             // and the operation it was in
json worker_failures = json::array();  // every worker or rank known to have failed or been killed

// Settings as the run saw them once the command line was read.
struct run_settings {
    bool known = false;
    int lower = 0;
    int upper = 0;
    int size = 0;
    std::string dir;
    bool verbose = false, excel = false, best = false, worst = false;
};
run_settings settings;

// One pass: its force factor, and each operation's entry once the phase
// that fills it has finished.
struct pass_record {
    int force = 0;
    int repetition = 1;
    bool done[num_ops] = {};
    bool cut[num_ops] = {};  // --time-limit stopped its phase
    stat_entry entry[num_ops] = {};
    kestro_internal::team_figure team[num_ops];
};
std::vector<pass_record> passes;

// Names of the operations in the results files, in the order of stats; the
// table's "delete" column is the unlink call.
const char *const op_keys[num_ops] = {"mkdir", "rmdir", "create", "write", "close",   "stat",
                                      "open",  "read",  "access", "chmod", "readdir", "unlink"};

std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "unknown";
    return buf;
}

json system_json() {
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    long long total = fsbench::meminfo_bytes("MemTotal");
    long long avail = fsbench::meminfo_bytes("MemAvailable");
    if (total < 0) total = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * page;
#ifdef _SC_AVPHYS_PAGES
    if (avail < 0) avail = static_cast<long long>(sysconf(_SC_AVPHYS_PAGES)) * page;
#endif
    json s;
    s["memory_bytes"] = total < 0 ? 0 : total;
    s["available_memory_bytes"] = avail < 0 ? 0 : avail;
    s["page_size"] = page;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus >= 1) s["cpus"] = cpus;
    if (const long usable = fsbench::usable_cpus(); usable > 0) s["usable_cpus"] = usable;
    utsname u;
    if (uname(&u) == 0) s["kernel"] = u.release;
    return s;
}

json test_directory_json(const std::string &dir) {
    json t;
    // The full path, so that runs from different directories compare.
    char *full = realpath(dir.c_str(), nullptr);
    t["path"] = full ? std::string(full) : dir;
    free(full);
    t["filesystem_type"] = fsbench::filesystem_type(dir.c_str());
    struct statvfs vfs;
    long long free_bytes = 0;
    if (statvfs(dir.c_str(), &vfs) == 0)
        free_bytes = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
    t["free_bytes"] = free_bytes;
    return t;
}

json test_directory_doc;

// The three rates of an entry, from the same doubles the table and the
// sections print.
double average_of(const stat_entry &e) { return static_cast<double>(e.count) / e.total_time; }
double best_of(const stat_entry &e) { return 1 / e.best_time; }
double worst_of(const stat_entry &e) { return 1 / e.worst_time; }

// A rate JSON can hold: 1 / 0, from a call the clock saw take no time, is
// left out as a figure that could not be measured.
void put_rate(json &op, const char *key, double v) {
    if (std::isfinite(v)) op[key] = {{"value", v}, {"unit", "ops/s"}};
}

// How the run ended, and what that means for the operations of the pass
// it was in.
struct ending {
    const char *status = "complete";
    int exit_code = 0;
    int sig = 0;
    int failed_op = -1;
};

const char *op_status(const pass_record &p, int op, bool last, const ending &how) {
    // A pass with X = 0 makes no call at all: its 0 / 0 and 1 / sentinel
    // are not rates.
    if (p.done[op]) return p.entry[op].count > 0 ? "ok" : "not_run";
    if (!last || strcmp(how.status, "complete") == 0) return "not_run";
    if (strcmp(how.status, "interrupted") == 0) return "interrupted";
    return op == how.failed_op ? "failed" : "not_run";
}

json settings_json() {
    json s;
    s["mode"] = "metadata";
    s["unit"] = "ops/s";
    if (settings.known) {
        s["force_lower"] = settings.lower;
        s["force_upper"] = settings.upper;
        s["file_size_bytes"] = settings.size;
        s["verbose"] = settings.verbose;
        s["excel"] = settings.excel;
        s["best_row"] = settings.best;
        s["worst_row"] = settings.worst;
        s["sync_each_file"] = no_sync == 0;
        if (shape.on) {
            json t;
            t["items_per_worker"] = shape.items;
            t["depth"] = shape.depth;
            t["branch"] = shape.branch;
            if (shape.per_dir) t["per_directory"] = shape.per_dir;
            t["leaves_only"] = shape.leaves_only;
            t["entries"] = shape.files_only ? "files" : shape.dirs_only ? "directories" : "files_and_directories";
            s["tree"] = t;
        }
        if (time_limit > 0) s["time_limit_seconds"] = time_limit;
        if (shift_by) s["shift"] = shift_by;
        if (workers) {
            s["workers"] = workers;
            s["workers_kind"] = kestro_internal::worker_kind;
            s["shared_directories"] = shared_dirs != 0;
        }
    }
    return s;
}

// Every figure over the repetitions that reached it.
json repetitions_json() {
    json r;
    r["count"] = repeat_count;
    r["done"] = current_repetition;
    r["interval"] = "order_statistics";
    json figs = json::array();
    for (const kestro_internal::repeated_figure &f : kestro_internal::repeated_figures()) {
        const kestro_internal::spread s = kestro_internal::spread_of(f.values);
        json one;
        one["force"] = f.force;
        one["operation"] = op_keys[f.op];
        one["figure"] = f.figure;
        one["unit"] = "ops/s";
        json values = json::array();
        bool finite = true;
        for (double v : f.values) {
            finite = finite && std::isfinite(v);
            values.push_back(std::isfinite(v) ? json(v) : json());
        }
        one["values"] = values;
        if (finite) {
            one["median"] = s.median;
            one["min"] = s.min;
            one["max"] = s.max;
            one["mean"] = s.mean;
            one["sd"] = s.sd;
            one["ci_low"] = s.ci_low;
            one["ci_high"] = s.ci_high;
            one["ci_coverage"] = s.coverage;
            const double by = kestro_internal::varied_by(f.values);
            if (by >= 0) {
                one["varied"] = by;
                one["stable"] = by <= 0.10;
            }
        }
        figs.push_back(one);
    }
    r["figures"] = figs;
    return r;
}

json document(const ending &how) {
    json d;
    d["schema"] = "tamvel-results";
    d["schema_version"] = 1;
    d["program"] = "kestro";
    const char *v = version;
    while (*v == ' ') v++;
    d["version"] = v;
    {
        // "1.41" of "$Revision: 1.41 $".
        std::string n = v;
        size_t at = n.find("Revision:");
        n = at == std::string::npos ? "" : n.substr(at + 9);
        n.erase(0, n.find_first_not_of(' '));
        n = n.substr(0, n.find_first_of(" $"));
        d["version_number"] = n;
    }
    d["command_line"] = command_line;
    d["started"] = started;
    d["ended"] = fsbench::iso_timestamp();
    d["host"] = host_name();
    d["status"] = how.status;
    if (how.sig) d["signal"] = fsbench::signal_name(how.sig);
    if (!lost_workers.empty()) d["lost_workers"] = lost_workers;
    if (strcmp(how.status, "failed") == 0) {
        json e;
        e["exit_code"] = how.exit_code;
        if (!last_message.empty()) e["message"] = last_message;
        if (failed_worker >= 0) e["worker"] = failed_worker;
        const int op = how.failed_op >= 0 ? how.failed_op : failed_worker_op;
        if (op >= 0 && op < num_ops) e["operation"] = op_keys[op];
        if (!worker_failures.empty()) e["workers"] = worker_failures;
        d["error"] = e;
    }
    d["system"] = system_json();
    d["test_directory"] = test_directory_doc.is_null()
                              ? test_directory_json(settings.dir.empty() ? thedir : settings.dir)
                              : test_directory_doc;
    d["settings"] = settings_json();

    json runs = json::array();
    for (size_t r = 0; r < passes.size(); r++) {
        const pass_record &p = passes[r];
        const long long n = p.force;
        json run;
        if (repeat_count > 1) run["repetition"] = p.repetition;
        run["force"] = p.force;
        run["directories"] = shape.on ? shape.directories() : n + n * n;
        run["files"] = shape.on ? (shape.dirs_only ? 0 : shape.items) : n * n * n;
        if (shape.on) run["directory_entries"] = shape.files_only ? 0 : shape.items;
        json ops = json::array();
        for (int op = 0; op < num_ops; op++) {
            json o;
            o["operation"] = op_keys[op];
            o["status"] = op_status(p, op, r + 1 == passes.size(), how);
            if (p.done[op]) {
                const stat_entry &e = p.entry[op];
                o["count"] = e.count;
                if (time_limit > 0) o["cut"] = p.cut[op];
                o["total_seconds"] = e.total_time;
                if (e.count > 0) {
                    put_rate(o, "average", average_of(e));
                    put_rate(o, "best", best_of(e));
                    put_rate(o, "worst", worst_of(e));
                }
                const kestro_internal::team_figure &t = p.team[op];
                if (t.known) {
                    json w;
                    w["window_seconds"] = t.window;
                    if (e.count > 0) {
                        put_rate(w, "aggregate", t.aggregate);
                        put_rate(w, "sum_of_rates", t.sum);
                        put_rate(w, "slowest", t.slowest);
                        put_rate(w, "fastest", t.fastest);
                    }
                    json each = json::array();
                    for (size_t k = 0; k < t.counts.size(); k++) {
                        json one = {{"worker", k}, {"count", t.counts[k]}};
                        if (k < kestro_internal::worker_hosts.size()) one["host"] = kestro_internal::worker_hosts[k];
                        if (t.counts[k] > 0) put_rate(one, "rate", t.rates[k]);
                        each.push_back(one);
                    }
                    w["per_worker"] = each;
                    o["workers"] = w;
                }
            }
            ops.push_back(o);
        }
        run["operations"] = ops;
        runs.push_back(run);
    }
    // A run stopped while its command line was read has no passes to show.
    if (settings.known) d["metadata"] = {{"file_size_bytes", settings.size}, {"runs", runs}};
    if (repeat_count > 1) d["repetitions"] = repetitions_json();
    return d;
}

std::string number_text(double v) {
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The repetition of the rows being written: empty without --repeat and
// in the summary rows.
std::string csv_repetition;

void csv_row(std::string &out, int force, const char *test, const char *figure, const char *status,
             const std::string &value, const char *unit, const std::string &streams = "",
             const std::string &stream = "") {
    const std::string fields[] = {"kestro", "metadata", "",     "",    streams, "", stream, "", std::to_string(force),
                                  test,     figure,     status, value, unit};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        if (i) out += ',';
        fsbench::csv_cell(out, fields[i]);
    }
    // The repetition, and tamvel's start of an interval, which kestro has not.
    out += "," + csv_repetition + ",";
    // RFC 4180 line ends, as tamvel's table has.
    out += "\r\n";
}

// The CSV is the document's figures, one row each: the same operations,
// statuses and values.
std::string csv_text(const json &doc) {
    // tamvel's columns, so that the tables of both programs append.
    std::string out = fsbench::results_csv_header;
    out += "\r\n";
    for (const json &run : doc["metadata"]["runs"]) {
        int force = run["force"].get<int>();
        csv_repetition = run.contains("repetition") ? std::to_string(run["repetition"].get<int>()) : "";
        for (const json &o : run["operations"]) {
            const std::string test = o["operation"].get<std::string>();
            const std::string status = o["status"].get<std::string>();
            for (const char *fig : {"average", "best", "worst"}) {
                std::string value;
                if (o.contains(fig)) value = number_text(o[fig]["value"].get<double>());
                csv_row(out, force, test.c_str(), fig, status.c_str(), value, "ops/s");
            }
            csv_row(out, force, test.c_str(), "count", status.c_str(),
                    o.contains("count") ? std::to_string(o["count"].get<long long>()) : "", "");
            csv_row(out, force, test.c_str(), "total_seconds", status.c_str(),
                    o.contains("total_seconds") ? number_text(o["total_seconds"].get<double>()) : "", "s");
            if (!o.contains("workers")) continue;
            // The workers' figures: the stream column holds the worker.
            const json &w = o["workers"];
            const std::string all = std::to_string(w["per_worker"].size());
            for (const char *fig : {"aggregate", "sum_of_rates", "slowest", "fastest"}) {
                std::string value;
                if (w.contains(fig)) value = number_text(w[fig]["value"].get<double>());
                csv_row(out, force, test.c_str(), fig, status.c_str(), value, "ops/s", all);
            }
            csv_row(out, force, test.c_str(), "window_seconds", status.c_str(),
                    number_text(w["window_seconds"].get<double>()), "s", all);
            for (const json &one : w["per_worker"]) {
                const std::string k = std::to_string(one["worker"].get<int>());
                csv_row(out, force, test.c_str(), "count", status.c_str(),
                        std::to_string(one["count"].get<long long>()), "", all, k);
                csv_row(out, force, test.c_str(), "rate", status.c_str(),
                        one.contains("rate") ? number_text(one["rate"]["value"].get<double>()) : "", "ops/s", all, k);
            }
        }
    }
    // The summary of every figure over the repetitions.
    csv_repetition.clear();
    if (doc.contains("repetitions"))
        for (const json &f : doc["repetitions"]["figures"]) {
            const std::string base = f["figure"].get<std::string>();
            for (const char *stat : {"median", "ci_low", "ci_high", "min", "max", "mean", "sd"}) {
                const std::string name = base + "_" + stat;
                csv_row(out, f["force"].get<int>(), f["operation"].get<std::string>().c_str(), name.c_str(),
                        f.contains(stat) ? "ok" : "not_run", f.contains(stat) ? number_text(f[stat].get<double>()) : "",
                        "ops/s");
            }
        }
    return out;
}

// The document of "-" goes to the standard output kept at the start.
int saved_stdout = -1;

bool write_standard_output(const std::string &text) {
    int err = saved_stdout < 0 ? EBADF : 0;
    for (size_t done = 0; !err && done < text.size();) {
        ssize_t n = write(saved_stdout, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (err) fprintf(stderr, "kestro: cannot write results file -: %s\n", strerror(err));
    return !err;
}

bool csv_append = false;  // --csv-append
// The table at the name has another header: the name, its header, ours.
#define KESTRO_CSV_APPEND_TEXT \
    "kestro: --csv-append %s: its header is not this version's; nothing is added\n\tits header:  %s\n\tthis one's:  %s\n"

bool write_one(const std::string &name, const std::string &text) {
    if (name == "-") return write_standard_output(text);
    return write_results_file(name.c_str(), text.data(), text.size());
}

bool write_all(const ending &how) {
    bool ok = true;
    // Nothing the JSON library throws may end the run: it is this file's
    // failure, said as any other.
    const std::string *current = &json_name;
    try {
        json doc = document(how);
        json raw = json::object();
        fsbench::make_utf8(doc, "", raw);
        if (!raw.empty()) doc["raw_bytes"] = raw;
        if (!json_name.empty()) ok = write_one(json_name, doc.dump(2) + "\n") && ok;
        current = &csv_name;
        if (!csv_name.empty() && csv_append) {
            // The rows go after the table's own; the whole goes in at once.
            std::string all, theirs;
            const int err = fsbench::csv_appended(start_dir_fd, csv_name.c_str(), csv_text(doc), all, theirs);
            if (err == EILSEQ) {
                fprintf(stderr, KESTRO_CSV_APPEND_TEXT, csv_name.c_str(), theirs.c_str(), fsbench::results_csv_header);
                ok = false;
            } else if (err) {
                fprintf(stderr, "kestro: cannot write results file %s: %s\n", csv_name.c_str(), strerror(err));
                ok = false;
            } else {
                ok = write_one(csv_name, all) && ok;
            }
        } else if (!csv_name.empty()) {
            ok = write_one(csv_name, csv_text(doc)) && ok;
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "kestro: cannot write results file %s: %s\n",
                current->empty() ? json_name.c_str() : current->c_str(), e.what());
        ok = false;
    }
    return ok;
}

// Where name lies once its directory is resolved, and its device and inode
// when it exists.
std::string place_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    char *full = realpath(dir.c_str(), nullptr);
    if (!full) return name;
    std::string p = full;
    free(full);
    return p + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
}

}  // namespace

void results_note_command_line(int argc, char **argv) {
    command_line.assign(argv, argv + argc);
    started = fsbench::iso_timestamp();
}

void results_take_files(const std::string &json_file, const std::string &csv_file) {
#if defined(O_PATH)
    constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    json_name = json_file;
    csv_name = csv_file;
    // With a document on standard output, the text of the run goes to
    // standard error, so that the document is all a pipe receives.
    if (json_name == "-" || csv_name == "-") {
        saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_stdout < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            fprintf(stderr, "kestro: standard output cannot be kept for the results document\n");
            exit(kestro_option_exit);
        }
    }
    if (results_wanted()) {
        int fd = open(".", dir_flags);
        if (fd >= 0) start_dir_fd = fd;
    }
}

bool results_wanted() { return !json_name.empty() || !csv_name.empty(); }

void results_forget() {
    json_name.clear();
    csv_name.clear();
}

void results_csv_append() { csv_append = true; }

void results_check_names() {
    if (csv_append && !csv_name.empty()) {
        std::string theirs;
        if (fsbench::csv_header_of(start_dir_fd, csv_name.c_str(), theirs) == 0 && !theirs.empty() &&
            theirs != fsbench::results_csv_header) {
            fprintf(stderr, KESTRO_CSV_APPEND_TEXT, csv_name.c_str(), theirs.c_str(), fsbench::results_csv_header);
            csv_name.clear();
            exit(kestro_fail_exit);
        }
    }
    for (std::string *name : {&json_name, &csv_name}) {
        if (name->empty() || *name == "-") continue;
        struct stat st;
        if (fstatat(start_dir_fd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) continue;
        // The rename at the end would put the document in the place of a
        // device, a FIFO, a socket or a link: refused, and never written.
        fprintf(stderr, "Refusing %s: it is %s.\n", name->c_str(), fsbench::kind_of_file(st.st_mode));
        json_name.clear();
        csv_name.clear();
        exit(kestro_fail_exit);
    }
    if (!json_name.empty() && !csv_name.empty() && json_name != "-" && csv_name != "-") {
        struct stat a, b;
        const bool same_inode = stat(json_name.c_str(), &a) == 0 && stat(csv_name.c_str(), &b) == 0 &&
                                a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        if (same_inode || place_of(json_name) == place_of(csv_name) ||
            place_of(json_name + ".tmp") == place_of(csv_name) || place_of(csv_name + ".tmp") == place_of(json_name)) {
            fprintf(stderr, "kestro: --json %s and --csv %s name the same file\n", json_name.c_str(), csv_name.c_str());
            json_name.clear();
            csv_name.clear();
            exit(kestro_option_exit);
        }
    }
}

void results_note_settings() {
    if (!results_wanted()) return;
    settings.known = true;
    settings.lower = lower;
    settings.upper = upper;
    settings.size = sz;
    settings.dir = thedir;
    settings.verbose = verbose;
    settings.excel = excel;
    settings.best = best;
    settings.worst = worst;
    test_directory_doc = test_directory_json(settings.dir);
}

void results_pass_start(int n) {
    if (!results_wanted()) return;
    passes.emplace_back();
    passes.back().force = n;
    passes.back().repetition = current_repetition;
}

void results_phase_done(const int *ops, int count) {
    if (!results_wanted() || passes.empty()) return;
    pass_record &p = passes.back();
    for (int k = 0; k < count; k++) {
        const int op = ops[k];
        p.done[op] = true;
        p.cut[op] = kestro_internal::phase_cut;
        p.entry[op] = stats[op];
        p.team[op] = kestro_internal::team_figures[op];
    }
}

void results_note_message(const char *msg) {
    if (results_wanted()) last_message = msg;
}

void results_note_lost_worker(int worker, const std::string &host, const std::string &marker) {
    json w = {{"worker", worker}, {"marker", marker}, {"tree_may_remain", true}};
    if (!host.empty()) w["host"] = host;
    lost_workers.push_back(w);
}

void results_note_worker_failure(int worker, const std::string &message, int op, int sig, const std::string &host) {
    json w = {{"worker", worker}};
    if (!host.empty()) w["host"] = host;
    if (!message.empty()) w["message"] = message;
    if (op >= 0 && op < num_ops) w["operation"] = op_keys[op];
    if (sig > 0) w["signal"] = fsbench::signal_name(sig);
    if (sig < 0) w["killed"] = true;
    worker_failures.push_back(w);
}

void results_note_failed_worker(int worker, int op) {
    failed_worker = worker;
    failed_worker_op = op;
}

bool results_finish_complete() {
    if (!results_wanted()) return true;
    return write_all(ending{});
}

void results_finish_failed(int code, int op) {
    if (!results_wanted()) return;
    ending how;
    how.status = "failed";
    how.exit_code = code;
    // The operation that failed, or else the first the pass had not
    // finished: that is the one in progress.
    if (!passes.empty()) {
        const pass_record &p = passes.back();
        if (op < 0 || op >= num_ops || p.done[op]) {
            op = -1;
            for (int k = 0; k < num_ops && op < 0; k++)
                if (!p.done[k]) op = k;
        }
        how.failed_op = op;
    }
    write_all(how);
}

void results_finish_interrupted(int sig) {
    if (!results_wanted()) return;
    ending how;
    how.status = "interrupted";
    how.sig = sig;
    write_all(how);
}

bool write_results_file(const char *name, const char *text, unsigned long len) {
    // Only a regular file is ever replaced, whatever was put at the name
    // during the run.
    struct stat st;
    if (fstatat(start_dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "Refusing %s: it is %s.\n", name, fsbench::kind_of_file(st.st_mode));
        return false;
    }
    const int err = fsbench::write_file_atomically(start_dir_fd, name, text, len);
    if (err) {
        fprintf(stderr, "kestro: cannot write results file %s: %s\n", name, strerror(err));
        return false;
    }
    return true;
}
