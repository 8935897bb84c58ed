// The CSV table of a results document (--csv): one row per figure, with
// the place it was measured (program, mode, sizes, streams, phase), the
// same statuses and values as the document, in RFC 4180 form.
#include "tamvel/results/run_document.h"

#include <string>

#include <nlohmann/json.hpp>

#include "common/csv_cells.h"

using nlohmann::json;

namespace {

using fsbench::csv_cell;

// A null gives an empty cell, so a figure without a value can't be taken for 0. Other values go
// out as JSON text: a string would keep its quotes, so names are read as std::string instead.
std::string num(const json &v) { return v.is_null() ? std::string() : v.dump(); }

// A field left empty becomes an empty cell, so every row has the same number of columns.
struct csv_place {
    std::string program, mode, file_kb, reclen_kb, streams, phase, stream, host;
    std::string repetition;  // --repeat: empty in the summary rows
    std::string start_s;     // the rate over time: the interval's start
};

// Appends one row of sixteen cells: fourteen from the array, then repetition and start_s. The
// order here has to agree with results_csv_header, and the ninth cell is always empty.
void csv_row(std::string &out, const csv_place &p, const std::string &test, const std::string &fig,
             const std::string &status, const std::string &value, const std::string &unit) {
    const std::string cells[] = {p.program, p.mode, p.file_kb, p.reclen_kb, p.streams, p.phase, p.stream,
                                 p.host,    "",     test,      fig,         status,    value,   unit};
    bool first = true;
    for (const std::string &c : cells) {
        if (!first) out += ',';
        first = false;
        csv_cell(out, c);
    }
    out += ',';
    csv_cell(out, p.repetition);
    out += ',';
    csv_cell(out, p.start_s);
    out += "\r\n";
}

// The figures of one object that may carry a rate-like figure, cpu and
// latency: one row each.
void csv_extras(std::string &out, const csv_place &p, const std::string &test, const std::string &status,
                const json &o) {
    // operator[] on a const json must not be given an absent key, hence contains first. Once cpu
    // is there, its three members must be too, though they may be null.
    if (o.contains("cpu")) {
        const json &c = o["cpu"];
        csv_row(out, p, test, "wall_seconds", status, num(c["wall_seconds"]), "s");
        csv_row(out, p, test, "cpu_seconds", status, num(c["cpu_seconds"]), "s");
        csv_row(out, p, test, "cpu_percent", status, num(c["cpu_percent"]), "%");
    }
    if (o.contains("latency")) {
        const json &l = o["latency"];
        csv_row(out, p, test, "latency_count", status, num(l["count"]), "");
        // The key is also the end of the figure's name: p99_9 gives latency_p99_9.
        for (const char *k : {"min", "p50", "p90", "p99", "p99_9", "max"})
            csv_row(out, p, test, std::string("latency_") + k, status, num(l[k]), "us");
    }
}

// Writes a row even when o lacks the figure: the value is then empty and the unit is unit_if_none,
// so a test without a result still shows its status.
void csv_figure(std::string &out, const csv_place &p, const std::string &test, const char *name,
                const std::string &status, const json &o, const char *unit_if_none) {
    if (o.contains(name))
        csv_row(out, p, test, name, status, num(o[name]["value"]), o[name]["unit"].get<std::string>());
    else
        csv_row(out, p, test, name, status, "", unit_if_none);
}

}  // namespace

// The rate over time: a row per interval in all, then, for a phase, one
// per stream.
void csv_intervals(std::string &out, const csv_place &p, const std::string &test, const std::string &status,
                   const json &iv) {
    // A copy, since start_s and stream change below and the caller goes on using its own place.
    csv_place t = p;
    // Stands in for absent streams, so the inner loop runs zero times. It is a named object
    // because the reference below may bind to it.
    const json none = json::array();
    const json &streams = iv.contains("streams") ? iv["streams"] : none;
    // The length of rate sets the count, so start_seconds and each stream's rate must be at least
    // as long. Three intervals of two streams give 3 * (1 + 2) = 9 rows.
    for (size_t k = 0; k < iv["rate"].size(); k++) {
        t.start_s = num(iv["start_seconds"][k]);
        // Otherwise the row for all streams would carry the last stream number of the interval
        // before.
        t.stream.clear();
        csv_row(out, t, test, "interval_rate", status, num(iv["rate"][k]), "KB/s");
        for (size_t i = 0; i < streams.size(); i++) {
            t.stream = std::to_string(i);
            csv_row(out, t, test, "interval_rate", status, num(streams[i]["rate"][k]), "KB/s");
        }
    }
}

void csv_of(const json &d, std::string &out) {
    const bool repeated = d.contains("repetitions");
    // Every run the same columns: the tables of many runs append.
    out += fsbench::results_csv_header;
    out += "\r\n";
    csv_place p;
    p.program = d.value("program", "tamvel");
    if (d.contains("settings")) p.mode = d["settings"].value("mode", "");
    if (d.contains("single_stream"))
        for (const json &row : d["single_stream"]["rows"]) {
            p.file_kb = num(row["file_kb"]);
            p.reclen_kb = num(row["reclen_kb"]);
            // Set on every row, either way, so that no number stays from the row before.
            p.repetition = row.contains("repetition") ? num(row["repetition"]) : "";
            for (const json &t : row["tests"]) {
                const std::string test = t["test"], status = t["status"];
                csv_figure(out, p, test, "rate", status, t, d["settings"].value("unit", "KB/s").c_str());
                csv_extras(out, p, test, status, t);
                if (t.contains("interval_rate")) csv_intervals(out, p, test, status, t["interval_rate"]);
            }
        }
    if (d.contains("throughput"))
        for (const json &run : d["throughput"]["runs"]) {
            // p still holds the sizes and repetition of the last single-stream row, so each of
            // these is set again below, to empty where the run has none.
            csv_place q = p;
            q.file_kb = run.contains("file_kb") ? num(run["file_kb"]) : "";
            q.reclen_kb = run.contains("reclen_kb") ? num(run["reclen_kb"]) : "";
            q.streams = num(run["streams"]);
            q.repetition = run.contains("repetition") ? num(run["repetition"]) : "";
            for (const json &ph : run["phases"]) {
                q.phase = ph["phase"];
                // The stream loop below leaves its last stream and host in q, which the next
                // phase's own rows must not show.
                q.stream.clear();
                q.host.clear();
                const std::string test = ph["test"], status = ph["status"];
                // A phase that is not ok gets this one row with an empty value, and none for its
                // streams.
                if (status != "ok") {
                    csv_row(out, q, test, "children_see", status, "", d["settings"].value("unit", ""));
                    continue;
                }
                // Unlike a stream's xfer and rate below, a figure the phase lacks gets no row.
                for (const char *k :
                     {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
                    if (ph.contains(k)) csv_figure(out, q, test, k, status, ph, "");
                csv_extras(out, q, test, status, ph);
                if (ph.contains("interval_rate")) csv_intervals(out, q, test, status, ph["interval_rate"]);
                if (!ph.contains("streams")) continue;
                for (const json &s : ph["streams"]) {
                    q.stream = num(s["stream"]);
                    q.host = s.value("host", "");
                    // Each stream has its own status, which may differ from the phase's.
                    const std::string st = s["status"];
                    csv_figure(out, q, test, "xfer", st, s, "");
                    csv_figure(out, q, test, "rate", st, s, "");
                    csv_extras(out, q, test, st, s);
                }
            }
        }
    // The summary of every figure over the repetitions.
    if (!repeated) return;
    for (const json &f : d["repetitions"]["figures"]) {
        csv_place q = p;
        // p may still hold the repetition of the last single-stream row, while a summary covers
        // them all.
        q.repetition.clear();
        q.file_kb = f.contains("file_kb") ? num(f["file_kb"]) : "";
        q.reclen_kb = f.contains("reclen_kb") ? num(f["reclen_kb"]) : "";
        q.streams = f.contains("streams") ? num(f["streams"]) : "";
        q.phase = f.value("phase", "");
        const std::string test = f.value("test", "");
        const std::string base = f["figure"];
        // Seven rows per figure: rate becomes rate_median, rate_ci_low and so on. A null statistic
        // leaves its value empty.
        for (const char *k : {"median", "ci_low", "ci_high", "min", "max", "mean", "sd"})
            csv_row(out, q, test, base + "_" + k, "ok", num(f[k]), f["unit"]);
    }
}
