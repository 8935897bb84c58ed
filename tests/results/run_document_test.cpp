// The results document and its CSV, through the built program: each run's
// document is valid against the schema, every figure is the one the text
// printed, the statuses say what was not measured, and the files are left
// whole however the run ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tamvel/results/run_document.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Directory of this source file, cut from the path the compiler was given. The checker script and
// the schema are found relative to it; if that path is relative, it resolves against the directory
// the test is started in.
std::string here() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}
std::string schema_path() { return here() + "/../../tamvel/results/results.schema.json"; }

// The checker's verdict: empty when the document is valid.
std::string schema_errors(const std::string &doc_path) {
    // The checker's error output is merged into its standard output, so a Python traceback or a
    // schema message ends up in the returned text and the failing EXPECT_EQ prints it.
    const std::string cmd = "python3 " + here() + "/check_document.py " + schema_path() + " " + doc_path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    // When popen fails there is nothing to close, and -1 stands in for the exit status so that the
    // next step reports a failure.
    const int st = p ? pclose(p) : -1;
    // A checker that fails without a word would otherwise return an empty string, which callers
    // read as a valid document.
    if (st != 0 && out.empty()) out = "checker failed to run";
    return st == 0 ? "" : out;
}

// json::parse throws on malformed text, so a half-written document fails the test here, before any
// field is compared.
json load(const std::string &path) { return json::parse(testsupport::read_file(path)); }

// What one run left behind. When run.json was not written, doc stays null and csv stays empty, and
// only r can be relied on.
struct DocRun {
    RunResult r;
    json doc;
    std::vector<std::vector<std::string>> csv;
};

// Splits CSV text into rows of cells one character at a time, with one flag for being inside
// quotes. A cell is stored only at a comma or a CRLF, so the text has to end in CRLF for its last
// cell to be kept. Example: the text "a""b",c followed by CRLF gives one row with the cells a"b
// and c.
std::vector<std::vector<std::string>> parse_csv(const std::string &text) {
    // Starts with one empty row so that rows.back() is valid from the first character on.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character. This has to be tested
            // before the single quote below, which would otherwise end the quoted part at the
            // first of the two.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(cell);
            cell.clear();
            // The row after a CRLF is opened at once, even when no text follows.
            rows.emplace_back();
            i++;
        } else {
            // A lone carriage return or line feed outside quotes is no row end and stays in the
            // cell as text.
            cell += c;
        }
    }
    // Drops the empty row that the final CRLF opened; without this the file would seem to have one
    // row too many. Empty text gives no rows at all.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// Runs tamvel with both result files and checks the document against the
// schema.
DocRun run_with_files(std::vector<std::string> args, const ScratchDir &dir, RunResult r = {}) {
    // A status of -1 in r means no run has been made yet: the two result options are appended to
    // args and the program is started in dir. With any other status, r belongs to a run the caller
    // already made in dir with the names run.json and run.csv, and args is not used.
    DocRun run;
    if (r.status == -1) {
        args.insert(args.end(), {"--json", "run.json", "--csv", "run.csv"});
        run.r = testsupport::run_tamvel(args, dir.path(), 120);
    } else {
        run.r = r;
    }
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so the missing file is recorded here and the next line leaves early, with doc still null.
    EXPECT_TRUE(testsupport::file_exists(dir.file("run.json"))) << run.r.out;
    if (!testsupport::file_exists(dir.file("run.json"))) return run;
    EXPECT_EQ(schema_errors(dir.file("run.json")), "");
    run.doc = load(dir.file("run.json"));
    run.csv = parse_csv(testsupport::read_file(dir.file("run.csv")));
    // The result files are first written under names ending in .tmp and then renamed, so such a
    // name left over means an unfinished rename. The default test file tamvel.tmp matches as well,
    // which makes this a check that the run removed it too.
    const auto names = dir.entries();
    for (const std::string &n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n << " left behind";
    return run;
}

// The live table's rows, spaces taken out: a figure wider than its column
// runs into its neighbour, the digits in order do not change. Rows are the
// lines of figures only; advice and other lines between them are passed.
std::vector<std::string> table_rows(const std::string &out) {
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        // Figures count only after the column heading, so lines of digits printed earlier cannot
        // be taken for rows.
        if (line.find("KB  reclen") != std::string::npos) {
            in_table = true;
            continue;
        }
        // A blank line gets past this test, as it holds no other character; the check for two
        // sizes below drops it.
        if (!in_table || line.find_first_not_of(" 0123456789") != std::string::npos) continue;
        std::istringstream f(line);
        std::string a, b;
        if (!(f >> a >> b)) continue;  // a row has its sizes at least
        // Example: the printed row "64  4  1002  1003" becomes "64410021003", the form row_digits
        // builds from the document.
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        rows.push_back(line);
    }
    return rows;
}

// The same digits from the document: a figure -+n skipped prints as 0, one
// left out by -i as blanks.
std::string row_digits(const json &row) {
    // File size, record length and then the figures in the order of the row's tests, which has to
    // be the order of the table's columns. Example: 256 KB, 16 KB, a write of 900 and a skipped
    // rewrite give "256169000". A test with another status, such as not_run or interrupted, adds
    // nothing.
    std::string s = std::to_string(row["file_kb"].get<long long>()) + std::to_string(row["reclen_kb"].get<long long>());
    for (const json &t : row["tests"]) {
        if (t["status"] == "ok") s += std::to_string(t["rate"]["value"].get<long long>());
        if (t["status"] == "skipped") s += "0";
    }
    return s;
}

// Every figure of the document is a row of the CSV with the same value.
void expect_csv_holds(const DocRun &run) {
    // An ASSERT in here ends only this helper; the calling test goes on with its next statement.
    ASSERT_FALSE(run.csv.empty());
    // The same sixteen columns whatever the run holds.
    const std::vector<std::string> header = {"program", "mode", "file_kb",    "reclen_kb", "streams", "phase",
                                             "stream",  "host", "force",      "test",      "figure",  "status",
                                             "value",   "unit", "repetition", "start_s"};
    EXPECT_EQ(run.csv[0], header);
    // Maps file size, record length, streams, phase, stream, test and figure to status=value.
    // Cells that do not apply are empty but keep their slash: the write rate of a single-stream
    // row of 256 and 16 KB has the key "256/16////write/rate". Host and repetition are not part of
    // the key, so a later row with the same seven cells replaces an earlier one.
    std::map<std::string, std::string> by_key;
    for (size_t i = 1; i < run.csv.size(); i++) {
        const auto &c = run.csv[i];
        ASSERT_EQ(c.size(), header.size()) << i;
        if (c[10] == "interval_rate") continue;  // the series: checked by its own test
        EXPECT_EQ(c[0], "tamvel");
        EXPECT_EQ(c[8], "");  // force: kestro's only
        by_key[c[2] + "/" + c[3] + "/" + c[4] + "/" + c[5] + "/" + c[6] + "/" + c[9] + "/" + c[10]] =
            c[11] + "=" + c[12];
    }
    size_t seen = 0;
    // Looks up one figure of the document. The value is compared as text, in the form dump() gives
    // the JSON number, so the CSV must write numbers with the same digits. A test without a rate
    // must still have its row, with its status and an empty value. The check goes from document to
    // CSV only: additional CSV rows are not noticed.
    auto want = [&](const std::string &key, const json &fig, const std::string &status) {
        seen++;
        auto it = by_key.find(key);
        ASSERT_NE(it, by_key.end()) << key;
        const std::string value = fig.is_null() ? "" : fig["value"].dump();
        EXPECT_EQ(it->second, status + "=" + value) << key;
    };
    if (run.doc.contains("single_stream"))
        for (const json &row : run.doc["single_stream"]["rows"])
            for (const json &t : row["tests"])
                want(row["file_kb"].dump() + "/" + row["reclen_kb"].dump() + "////" + t["test"].get<std::string>() +
                         "/rate",
                     t.contains("rate") ? t["rate"] : json(), t["status"]);
    if (run.doc.contains("throughput"))
        for (const json &tr : run.doc["throughput"]["runs"])
            for (const json &ph : tr["phases"]) {
                // The base ends in a slash, ready for the stream number. The aggregate figure adds
                // a second slash for its empty stream cell, as in "64/4/2/initial
                // writers//write/children_see", while stream 0 gives "64/4/2/initial
                // writers/0/write/rate".
                const std::string base = tr["file_kb"].dump() + "/" + tr["reclen_kb"].dump() + "/" +
                                         tr["streams"].dump() + "/" + ph["phase"].get<std::string>() + "/";
                // Only measured phases are looked up; the rest carry no figures to compare.
                if (ph["status"] != "ok") continue;
                want(base + "/" + ph["test"].get<std::string>() + "/children_see", ph["children_see"], "ok");
                for (const json &s : ph["streams"])
                    want(base + s["stream"].dump() + "/" + ph["test"].get<std::string>() + "/rate", s["rate"], "ok");
            }
    // Without this, a document with no rows and no measured phases would pass with nothing
    // compared.
    EXPECT_GT(seen, 0u);
}

// The second column of a latency file. Only lines that hold three numbers and nothing after them
// count, so headings and blank lines are passed over.
std::vector<double> latency_column(const std::string &path) {
    std::vector<double> v;
    std::istringstream in(testsupport::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double a, b, c;
        std::string rest;
        if ((f >> a >> b >> c) && !(f >> rest)) v.push_back(b);
    }
    return v;
}

// Percentiles of a -Q file computed here, by sorting and ranking.
void expect_latency_of(const json &lat, const std::string &path, const std::string &what) {
    std::vector<double> v = latency_column(path);
    // A stream the stonewall stopped before its first record has none.
    if (v.empty()) {
        EXPECT_TRUE(lat.is_null()) << what << ": " << lat;
        return;
    }
    std::sort(v.begin(), v.end());
    const double n = static_cast<double>(v.size());
    // Nearest rank: the smallest sample with at least p percent of all samples at or below it.
    // With 16 samples, p50 is rank 8 (index 7) and p90 is 14.4, rounded up to rank 15 (index 14).
    // Subtracting 1e-9 keeps floating-point noise just above a whole rank from moving the result
    // one sample up, and the lower limit of 1 keeps the index from going below zero.
    auto pct = [&](double p) { return v[static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * n - 1e-9))) - 1]; };
    ASSERT_TRUE(lat.is_object()) << what;
    EXPECT_EQ(lat["count"].get<long long>(), static_cast<long long>(v.size())) << what;
    // These comparisons are exact, so the document has to hold the very values that reading the
    // file back gives, without rounding.
    EXPECT_EQ(lat["min"].get<double>(), v.front()) << what;
    EXPECT_EQ(lat["max"].get<double>(), v.back()) << what;
    EXPECT_EQ(lat["p50"].get<double>(), pct(50)) << what;
    EXPECT_EQ(lat["p90"].get<double>(), pct(90)) << what;
    EXPECT_EQ(lat["p99"].get<double>(), pct(99)) << what;
    EXPECT_EQ(lat["p99_9"].get<double>(), pct(99.9)) << what;
    long long in_buckets = 0;
    for (const json &b : lat["histogram"]) {
        const double lo = b[0], hi = b[1];
        // Buckets include their lower bound and exclude their upper one, so a sample on a boundary
        // belongs to the higher bucket. The bucket that starts at 0 takes everything below its
        // upper bound.
        const long long count =
            std::count_if(v.begin(), v.end(), [&](double x) { return (lo == 0 ? true : x >= lo) && x < hi; });
        EXPECT_EQ(b[2].get<long long>(), count) << what << " bucket " << lo;
        in_buckets += count;
    }
    // A sample above the last bucket is in none of the counts compared so far and shows up only as
    // a shortfall in this sum.
    EXPECT_EQ(in_buckets, static_cast<long long>(v.size())) << what;
}

// Returns a reference into row, so the document must outlive the result. For a test that is not
// there, a failure is recorded and a static null value is returned, since a reference needs
// something to refer to.
const json &figure_of(const json &row, const std::string &test) {
    for (const json &t : row["tests"])
        if (t["test"] == test) return t;
    static const json none;
    ADD_FAILURE() << "no figure " << test;
    return none;
}

// Selects tests 0, 1 and 6 and turns the repeat passes off with -+n, so one row shows three
// statuses side by side: ok, skipped for the repeats of selected tests, and not_run for what -i
// left out.
TEST(RunDocument, SingleStreamRowMatchesTheTableWithStatusesAndLatencies) {
    ScratchDir dir;
    DocRun run = run_with_files({"-s", "256", "-r", "16", "-i", "0", "-i", "1", "-i", "6", "-+n", "-Q"}, dir);
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const json &d = run.doc;
    EXPECT_EQ(d["status"], "complete");
    EXPECT_EQ(d["settings"]["mode"], "single");
    EXPECT_EQ(d["settings"]["tests"], json({0, 1, 6}));
    // run_with_files appends its options after the test's own, which makes the CSV name the last
    // word of the command line.
    EXPECT_EQ(d["command_line"].back(), "run.csv");
    ASSERT_EQ(d["files"].size(), 1u);
    EXPECT_EQ(d["files"][0]["size_bytes"], 256 * 1024);
    ASSERT_EQ(d["single_stream"]["rows"].size(), 1u);
    const json &row = d["single_stream"]["rows"][0];
    const std::map<std::string, std::string> want = {{"write", "ok"},
                                                     {"rewrite", "skipped"},
                                                     {"read", "ok"},
                                                     {"reread", "skipped"},
                                                     {"random_read", "not_run"},
                                                     {"random_write", "not_run"},
                                                     {"backward_read", "not_run"},
                                                     {"record_rewrite", "not_run"},
                                                     {"stride_read", "not_run"},
                                                     {"fwrite", "ok"},
                                                     {"frewrite", "skipped"},
                                                     {"fread", "not_run"},
                                                     {"freread", "not_run"}};
    EXPECT_EQ(row["tests"].size(), want.size());
    for (const auto &[test, status] : want) {
        const json &t = figure_of(row, test);
        EXPECT_EQ(t["status"], status) << test;
        // The rate must be absent, not zero, when a test was not measured; otherwise a reader
        // could take the zero for a result.
        EXPECT_EQ(t.contains("rate"), status == "ok") << test;
    }
    EXPECT_EQ(table_rows(run.r.out), std::vector<std::string>{row_digits(row)}) << run.r.out;
    expect_latency_of(figure_of(row, "write")["latency"], dir.file("wol.dat"), "write");
    expect_latency_of(figure_of(row, "read")["latency"], dir.file("rol.dat"), "read");
    // 256 KB written in 16 KB records makes 16 operations, hence 16 samples.
    EXPECT_EQ(figure_of(row, "write")["latency"]["count"], 16);
    expect_csv_holds(run);
}

// Walks three file sizes with five record lengths each. Both lists of digits are built in order,
// so the comparison catches a missing, extra or misplaced row as well as a wrong figure.
TEST(RunDocument, AutomaticRunHasEveryRowOfTheTableWithCpu) {
    ScratchDir dir;
    DocRun run = run_with_files({"-a", "-n", "64", "-g", "256", "-y", "4", "-q", "64", "-+u", "-O"}, dir);
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_EQ(run.doc["settings"]["mode"], "auto");
    EXPECT_EQ(run.doc["settings"]["unit"], "ops/s");
    EXPECT_EQ(run.doc["files"][0]["size_bytes"], 256 * 1024);  // the largest file
    const json &rows = run.doc["single_stream"]["rows"];
    std::vector<std::string> digits;
    for (const json &row : rows) {
        digits.push_back(row_digits(row));
        EXPECT_EQ(row["tests"].size(), 13u);
        for (const json &t : row["tests"]) {
            EXPECT_EQ(t["status"], "ok");
            EXPECT_EQ(t["rate"]["unit"], "ops/s");
            EXPECT_TRUE(t.contains("cpu")) << t;
        }
    }
    EXPECT_EQ(rows.size(), 5u + 5u + 5u);  // 4 to 64 KB records on 64, 128 and 256 KB
    EXPECT_EQ(table_rows(run.r.out), digits) << run.r.out;
    expect_csv_holds(run);
}

// The aggregate and per-stream lines of the text, in order.
struct PhaseText {
    std::map<std::string, std::string> lines;                  // label -> figure as printed
    std::vector<std::pair<std::string, std::string>> streams;  // xfer, rate
};
// Cuts the printed text into phases. A "Children see" line opens a new one, and the lines that
// follow belong to it until the next such line; anything before the first is ignored.
std::vector<PhaseText> phase_texts(const std::string &out) {
    std::vector<PhaseText> phases;
    std::istringstream in(out);
    std::string line;
    // The first word after the mark, which leaves out a unit printed behind a space. The mark must
    // occur in the line, because a failed find is not checked.
    auto value_after = [](const std::string &l, const std::string &mark) {
        std::istringstream f(l.substr(l.find(mark) + mark.size()));
        std::string v;
        f >> v;
        return v;
    };
    while (std::getline(in, line)) {
        if (line.find("Children see throughput for") != std::string::npos) {
            phases.emplace_back();
            phases.back().lines["children_see"] = value_after(line, "= ");
            // Keeps the whole line so that a test can look for the phase name in it.
            phases.back().lines["phase"] = line;
        }
        if (phases.empty()) continue;
        PhaseText &p = phases.back();
        if (line.find("Parent sees throughput") != std::string::npos) p.lines["parent_sees"] = value_after(line, "= ");
        if (line.find("Min throughput per") != std::string::npos) p.lines["min_per_stream"] = value_after(line, "= ");
        if (line.find("Max throughput per") != std::string::npos) p.lines["max_per_stream"] = value_after(line, "= ");
        if (line.find("Avg throughput per") != std::string::npos) p.lines["avg_per_stream"] = value_after(line, "= ");
        if (line.find("Min xfer") != std::string::npos) p.lines["min_xfer"] = value_after(line, "= ");
        if (line.find("xfer count =") != std::string::npos)
            p.streams.push_back({value_after(line, "xfer count = "), value_after(line, "Throughput = ")});
    }
    return phases;
}

// Rounds a figure of the document the way the text prints it; compared unrounded, the two would
// differ beyond the second decimal.
std::string two_places(const json &fig) {
    char b[64];
    snprintf(b, sizeof b, "%.2f", fig["value"].get<double>());
    return b;
}

// Runs two streams through the write test and sets each measured phase of the document against the
// block of text in the same position. The document must list all nine phases, yet only the two of
// test 0 may have been measured.
TEST(RunDocument, ThroughputPhasesMatchTheLinesAndStreamLatencies) {
    ScratchDir dir;
    DocRun run = run_with_files({"-t", "2", "-s", "64", "-r", "4", "-i", "0", "-Q", "-C", "-+u"}, dir);
    ASSERT_EQ(run.r.status, 0) << run.r.out;
    const json &d = run.doc;
    EXPECT_EQ(d["settings"]["mode"], "throughput");
    EXPECT_EQ(d["settings"]["streams_kind"], "processes");
    EXPECT_EQ(d["files"].size(), 2u);
    ASSERT_EQ(d["throughput"]["runs"].size(), 1u);
    const json &tr = d["throughput"]["runs"][0];
    EXPECT_EQ(tr["streams"], 2);
    std::vector<json> measured;
    for (const json &ph : tr["phases"]) {
        if (ph["status"] == "ok")
            measured.push_back(ph);
        else
            EXPECT_EQ(ph["status"], "not_run") << ph;
    }
    EXPECT_EQ(tr["phases"].size(), 9u);
    const std::vector<PhaseText> texts = phase_texts(run.r.out);
    ASSERT_EQ(measured.size(), 2u);
    ASSERT_EQ(texts.size(), 2u) << run.r.out;
    // The middle part of each stream's latency file name, in phase order: stream 1 of the
    // rewriters has its samples in Child_1_rwol.dat.
    const char *files[] = {"wol", "rwol"};
    for (size_t i = 0; i < 2; i++) {
        const json &ph = measured[i];
        const PhaseText &t = texts[i];
        // The spaces around the name force a whole-word match: " readers " is not found inside
        // "re-readers".
        EXPECT_NE(t.lines.at("phase").find(" " + ph["phase"].get<std::string>() + " "), std::string::npos);
        for (const char *k :
             {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
            EXPECT_EQ(two_places(ph[k]), t.lines.at(k)) << k;
        EXPECT_EQ(ph["min_xfer"]["unit"], "KB");
        EXPECT_TRUE(ph.contains("cpu"));
        ASSERT_EQ(ph["streams"].size(), 2u);
        ASSERT_EQ(t.streams.size(), 2u);
        for (size_t s = 0; s < 2; s++) {
            const json &st = ph["streams"][s];
            EXPECT_EQ(two_places(st["xfer"]), t.streams[s].first);
            EXPECT_EQ(two_places(st["rate"]), t.streams[s].second);
            // A stream without a latency entry is passed on as null, which expect_latency_of
            // accepts only when the stream's file holds no samples.
            expect_latency_of(st.contains("latency") ? st["latency"] : json(),
                              dir.file("Child_" + std::to_string(s) + "_" + files[i] + ".dat"),
                              ph["phase"].get<std::string>());
        }
    }
    expect_csv_holds(run);
}

TEST(RunDocument, InterruptedRunSaysSoAndNamesTheSignal) {
    ScratchDir dir;
    // Once the first row has begun, so that there is a row to cut off.
    RunResult r = testsupport::run(TAMVEL_BIN, {"-a", "--json", "run.json", "--csv", "run.csv"}, dir.path(), 60, {},
                                   testsupport::Interrupt{SIGINT, 400, "", "\n              64       4"});
    ASSERT_EQ(r.status, 128 + SIGINT) << r.out;
    ASSERT_NE(r.out.find("tamvel: interrupted"), std::string::npos);
    // The status of r is not -1, so nothing is run again and the files of the interrupted run are
    // read.
    DocRun run = run_with_files({}, dir, r);
    EXPECT_EQ(run.doc["status"], "interrupted");
    EXPECT_EQ(run.doc["signal"], "SIGINT");
    EXPECT_TRUE(run.doc.contains("ended"));
    // The rows finished are whole and as printed; the row that was cut off
    // holds what it printed, and what it did not print is not a figure.
    const json &rows = run.doc["single_stream"]["rows"];
    const std::vector<std::string> text = table_rows(r.out);
    ASSERT_FALSE(rows.empty());
    // The row that was cut off counts on both sides: its sizes were already printed when the
    // signal came, so the text has a line for it too.
    ASSERT_EQ(rows.size(), text.size()) << r.out;
    // Stops before the last row, the one that was cut off. Writing the bound as i + 1 avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        EXPECT_EQ(row_digits(rows[i]), text[i]) << i;
        for (const json &t : rows[i]["tests"]) EXPECT_EQ(t["status"], "ok");
    }
    // rfind with position 0 is a prefix test. The digits of the document's last row must begin the
    // printed line, and the line may go on after them.
    EXPECT_EQ(text.back().rfind(row_digits(rows.back()), 0), 0u) << text.back() << "\n" << rows.back();
    // Every test of the row is there: those it did not reach as interrupted.
    EXPECT_EQ(rows.back()["tests"].size(), 13u);
    for (const json &t : rows.back()["tests"]) {
        EXPECT_TRUE(t["status"] == "ok" || t["status"] == "interrupted") << t;
        EXPECT_EQ(t.contains("rate"), t["status"] == "ok");
    }
}

TEST(RunDocument, InterruptedThroughputRunListsThePhasesItDidNotReach) {
    ScratchDir dir;
    // In the rest after the initial writers (2 s): no phase is open then.
    RunResult r = testsupport::run(TAMVEL_BIN,
                                   {"-t", "1", "-s", "64", "-r", "4", "-i", "0", "-i", "1", "-i", "3", "-+n", "--json",
                                    "run.json", "--csv", "run.csv"},
                                   dir.path(), 60, {}, testsupport::Interrupt{SIGINT, 0, "", "Min xfer", 700});
    ASSERT_EQ(r.status, 128 + SIGINT) << r.out;
    DocRun run = run_with_files({}, dir, r);
    EXPECT_EQ(run.doc["status"], "interrupted");
    std::map<std::string, std::string> status;
    for (const json &ph : run.doc["throughput"]["runs"][0]["phases"]) status[ph["phase"]] = ph["status"];
    // The selected tests are 0, 1 and 3. Readers and reverse readers were still to come and count
    // as interrupted, while their repeats stay skipped because -+n would have left them out in an
    // uninterrupted run too. Phases that were not selected stay not_run.
    const std::map<std::string, std::string> want = {
        {"initial writers", "ok"},     {"rewriters", "skipped"},           {"readers", "interrupted"},
        {"re-readers", "skipped"},     {"reverse readers", "interrupted"}, {"stride readers", "not_run"},
        {"random readers", "not_run"}, {"mixed workload", "not_run"},      {"random writers", "not_run"}};
    EXPECT_EQ(status, want);
    expect_csv_holds(run);
}

TEST(RunDocument, FailedRunsHoldTheirExitCode) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool in_test;
    } cases[] = {
        // The latency file cannot be opened: the write test stops.
        {{"-s", "64", "-r", "4", "-i", "0", "-Q"}, 40, true},
        // Refused before any test.
        {{"-a", "-n", "128", "-y", "256"}, 23, false},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        // A directory under the latency file's name makes opening it for writing fail, for root as
        // well, which removing write permission would not do.
        if (c.in_test) mkdir(dir.file("wol.dat").c_str(), 0755);
        DocRun run = run_with_files(c.args, dir);
        EXPECT_EQ(run.r.status, c.code) << run.r.out;
        EXPECT_EQ(run.doc["status"], "failed");
        EXPECT_EQ(run.doc["error"]["exit_code"], c.code);
        // The second case stops before a row is begun, so there are no tests to look at.
        if (!c.in_test) continue;
        EXPECT_NE(run.doc["error"]["message"].get<std::string>().find("write"), std::string::npos);
        const json &t = run.doc["single_stream"]["rows"][0]["tests"];
        // The row is whole: the test that failed, and those -i left out.
        ASSERT_EQ(t.size(), 13u);
        for (size_t i = 0; i < t.size(); i++) {
            // Test 0 covers the first two columns, write and rewrite. Both are failed although the
            // run stopped in the first of them.
            EXPECT_EQ(t[i]["status"], i < 2 ? "failed" : "not_run") << t[i];
            EXPECT_FALSE(t[i].contains("rate"));
        }
    }
}

// Status 94 stands for an otherwise good run whose results could not be written. If the run failed
// by itself, its own status wins and the write error is only printed.
TEST(RunDocument, UnwritableResultFileFailsOnlyARunThatWentWell) {
    ScratchDir dir;
    RunResult r =
        testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "--json", "no/such/dir/x.json"}, dir.path());
    EXPECT_EQ(r.status, 94);
    EXPECT_NE(r.out.find("\nError writing results file no/such/dir/x.json: No such file or directory\n"),
              std::string::npos)
        << r.out;
    // A run that already failed keeps its own status.
    r = testsupport::run_tamvel({"-a", "-n", "128", "-y", "256", "--csv", "no/such/dir/x.csv"}, dir.path());
    EXPECT_EQ(r.status, 23);
    EXPECT_NE(r.out.find("Error writing results file no/such/dir/x.csv"), std::string::npos) << r.out;
    // A full file system: the name and the reason, and no partial file.
    testsupport::ScratchMount full(dir.file("full"), "tmpfs", "size=4k");
    // Skipping ends the test here, but the two checks above have already run and their failures
    // still count.
    if (!full.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason();
    // The 4096 bytes use up the whole size limit of the mount, so writing the document's data
    // fails with a full file system, not with a missing directory as above.
    testsupport::write_file(full.path() + "/filler", std::string(4096, 'x'));
    r = testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "--json", full.path() + "/x.json"}, dir.path());
    EXPECT_EQ(r.status, 94);
    EXPECT_NE(r.out.find("Error writing results file " + full.path() + "/x.json: No space left on device"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(testsupport::file_exists(full.path() + "/x.json.tmp"));
    EXPECT_FALSE(testsupport::file_exists(full.path() + "/x.json"));
}

// Standard output with what differs from run to run masked (the figures,
// the start time, the clock's resolution) and the lines that say how the
// run was started left out.
std::string comparable(const std::string &out) {
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
        if (line.find("Command line used") != std::string::npos || line.find("Direct I/O enabled") != std::string::npos)
            continue;
        // Lines of spaces and digits only are table rows. The second condition requires at least
        // one digit, so blank lines stay as they are and a change in the layout is still seen.
        if (line.find_first_not_of(" 0123456789") == std::string::npos &&
            line.find_first_of("0123456789") != std::string::npos)
            line = "<row>";
        // The clock's reading and the start time differ from run to run.
        if (line.find("Time Resolution") != std::string::npos) line = "<resolution>";
        if (line.find("Run began:") != std::string::npos) line = "<began>";
        kept += line + "\n";
    }
    return kept;
}

TEST(RunDocument, PageCacheWarningGoesToStandardErrorOnly) {
    ScratchDir dir;
    const std::vector<std::string> base = {"-s", "64", "-r", "4", "-i", "0"};
    // The runs share one scratch directory and follow one another, so their test files lie on the
    // same file system and their outputs can be compared.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return testsupport::run_tamvel(a, dir.path());
    };
    RunResult plain = with({});
    RunResult quiet = with({"--quiet-warnings"});
    RunResult direct = with({"-I"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    const std::string line = "tamvel: warning: the test file (64 KB) fits in the ";
    EXPECT_EQ(plain.err.find(line), 0u) << plain.err;
    // One newline means the warning is one line and nothing else was written to standard error.
    EXPECT_EQ(std::count(plain.err.begin(), plain.err.end(), '\n'), 1) << plain.err;
    EXPECT_NE(plain.err.find("use -I (direct I/O)"), std::string::npos);
    // Memory in binary units, as the report gives it.
    EXPECT_NE(plain.err.find(" GiB of available memory: "), std::string::npos) << plain.err;
    EXPECT_EQ(plain.out.find("warning"), std::string::npos);
    EXPECT_EQ(quiet.err, "");
    // The option may silence standard error only; the report on standard output has to keep its
    // lines.
    EXPECT_EQ(comparable(quiet.out), comparable(plain.out));
    // A file system without direct I/O refuses -I; the rest still holds.
    if (direct.out.find("does not support direct I/O") == std::string::npos) {
        EXPECT_EQ(direct.status, 0) << direct.out;
        EXPECT_EQ(direct.err, "");
        EXPECT_EQ(comparable(direct.out), comparable(plain.out));
    }
}

}  // namespace

namespace {

// Cells holding a comma, a quote or a line break are quoted, with each
// quote doubled (RFC 4180), and read back as they were: a client host is
// the one text of a user's that reaches the table.
TEST(RunDocument, CsvQuotesAndDoublesWhatWouldBreakACell) {
    // One value with all the troublesome characters at once: quotes, a comma and a CRLF, which
    // unquoted would split the cell and then the row.
    const std::string host = "node \"a\",b\r\nc";
    // In this notation a braced list of pairs that begin with a string becomes an object, and
    // other lists become arrays. The extra braces around the run, the phase and the stream are
    // what make each a one-element array.
    json doc = {{"program", "tamvel"},
                {"settings", {{"mode", "cluster"}, {"unit", "KB/s"}}},
                {"throughput",
                 {{"runs",
                   {{{"streams", 1},
                     {"file_kb", 64},
                     {"reclen_kb", 4},
                     {"phases",
                      {{{"phase", "initial writers"},
                        {"test", "write"},
                        {"status", "ok"},
                        {"children_see", {{"value", 10.5}, {"unit", "KB/s"}}},
                        {"streams",
                         {{{"stream", 0},
                           {"host", host},
                           {"status", "ok"},
                           {"xfer", {{"value", 64}, {"unit", "KB"}}},
                           {"rate", {{"value", 10.5}, {"unit", "KB/s"}}}}}}}}}}}}}}};
    std::string text;
    // The conversion is called directly, without running the program, so the host can be any text
    // and needs no real client.
    csv_of(doc, text);
    EXPECT_NE(text.find(",\"node \"\"a\"\",b\r\nc\","), std::string::npos) << text;
    const auto rows = parse_csv(text);
    size_t with_host = 0;
    for (const auto &row : rows) {
        // A cell split at its comma or line break would show here as a row with the wrong number
        // of columns.
        ASSERT_EQ(row.size(), 16u);
        if (row[7] == host) with_host++;
    }
    EXPECT_EQ(with_host, 2u);  // the stream's xfer and rate
}

}  // namespace
