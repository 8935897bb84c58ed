// tamvel --repeat N: the whole measurement N times in one process, each
// printed as a run prints it; every main figure's values and spread in the
// results, computed here again from the repetitions' own figures; a table
// of them after the last repetition, and one line naming how many varied
// by more than 10 % and which most.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Whether the child has not ended yet, without reaping it.
bool still_running(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 whether or not the child has ended, so the process id tells
    // the two apart: it stays 0 while there is nothing to report. WNOWAIT leaves an ended child to
    // be collected by the later waitpid, which needs its status.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Each search starts one character after the last hit, so overlapping hits count: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// Keeps just the warning lines that speak of repetitions. Other warnings the program may print are
// passed over, so they do not fail the tests that expect this list to be empty.
std::vector<std::string> warnings_in(const std::string &err) {
    std::vector<std::string> w;
    for (size_t at = err.find("tamvel: warning: "); at != std::string::npos;
         at = err.find("tamvel: warning: ", at + 1)) {
        std::string line = err.substr(at, err.find('\n', at) - at + 1);
        if (line.find(" repetitions (") != std::string::npos) w.push_back(line);
    }
    return w;
}

// Each repetition's own figure, by where it is and what it is.
std::map<std::string, std::vector<double>> figures_by_repetition(const json &doc) {
    // The key leaves the repetition out, so the same measurement from each repetition lands in one
    // vector, in document order. A row of 256 KB with 4 KB records and a test named write gives
    // "256/4/write/rate"; a throughput run of 2 streams gives "2/", the phase, "/" and the
    // figure's name. A test that is not ok adds nothing, which leaves its vector short for
    // check_summary to notice.
    std::map<std::string, std::vector<double>> m;
    if (doc.contains("single_stream"))
        for (const json &row : doc["single_stream"]["rows"])
            for (const json &t : row["tests"])
                if (t["status"] == "ok")
                    m[std::to_string(row["file_kb"].get<long long>()) + "/" +
                      std::to_string(row["reclen_kb"].get<long long>()) + "/" + t["test"].get<std::string>() + "/rate"]
                        .push_back(t["rate"]["value"]);
    // Throughput figures are stored under their own names, and a phase may lack some of them;
    // those are skipped rather than read as null.
    if (doc.contains("throughput"))
        for (const json &run : doc["throughput"]["runs"])
            for (const json &ph : run["phases"])
                for (const char *k :
                     {"children_see", "parent_sees", "min_per_stream", "max_per_stream", "avg_per_stream", "min_xfer"})
                    if (ph["status"] == "ok" && ph.contains(k))
                        m[std::to_string(run["streams"].get<long long>()) + "/" + ph["phase"].get<std::string>() + "/" +
                          k]
                            .push_back(ph[k]["value"]);
    return m;
}

// Must build exactly the strings that figures_by_repetition uses, or the lookup in check_summary
// finds nothing. A "test" member marks a single-stream summary; without one the entry is read as a
// throughput summary, keyed by streams and phase.
std::string key_of(const json &f) {
    if (f.contains("test"))
        return std::to_string(f["file_kb"].get<long long>()) + "/" + std::to_string(f["reclen_kb"].get<long long>()) +
               "/" + f["test"].get<std::string>() + "/" + f["figure"].get<std::string>();
    return std::to_string(f["streams"].get<long long>()) + "/" + f["phase"].get<std::string>() + "/" +
           f["figure"].get<std::string>();
}

// A figure that varied by more than 10 %: its label and how far.
struct Varied {
    std::string label;
    double by;
};

// Every summary against the repetitions' figures; returns the figures that
// varied by more than 10 %, in order.
std::vector<Varied> check_summary(const json &doc, int n) {
    const auto by = figures_by_repetition(doc);
    std::vector<Varied> lines;
    // The lookup in the loop catches a summary that no repetition backs; comparing the sizes
    // catches a measured figure that was left without a summary.
    EXPECT_EQ(by.size(), doc["repetitions"]["figures"].size());
    for (const json &f : doc["repetitions"]["figures"]) {
        const std::string key = key_of(f);
        SCOPED_TRACE(key);
        EXPECT_TRUE(by.count(key));
        // The function returns a value, so the ASSERT macros cannot be used here. The check above
        // records the failure and this skips the entry, since at() would throw on an absent key.
        if (!by.count(key)) continue;
        std::vector<double> v = by.at(key);
        EXPECT_EQ(static_cast<size_t>(n), v.size());
        if (v.size() != static_cast<size_t>(n)) continue;
        // Compared before the sort below, because the stored values must be in the order of the
        // repetitions.
        for (int k = 0; k < n; k++) EXPECT_DOUBLE_EQ(v[k], f["values"][k].get<double>());
        std::sort(v.begin(), v.end());
        // For n = 3 this is v[1]; for n = 6 it is the mean of v[2] and v[3].
        const double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        EXPECT_DOUBLE_EQ(med, f["median"].get<double>());
        EXPECT_DOUBLE_EQ(v.front(), f["min"].get<double>());
        EXPECT_DOUBLE_EQ(v.back(), f["max"].get<double>());
        double mean = 0, sq = 0;
        for (double x : v) mean += x / n;
        for (double x : v) sq += (x - mean) * (x - mean);
        // The program may add the values up in another order, so the rounding can differ. The
        // allowance grows with the mean, and the small constant keeps it above zero when the mean
        // is 0.
        EXPECT_NEAR(mean, f["mean"].get<double>(), 1e-9 * std::fabs(mean) + 1e-12);
        // This is the sample deviation, divided by n - 1, so n must be at least 2; the caller
        // leaves the single-repetition case before it gets here.
        EXPECT_NEAR(std::sqrt(sq / (n - 1)), f["sd"].get<double>(), 1e-9 * std::fabs(mean) + 1e-12);
        // Below six values the interval is min to max; above, the ranks and
        // coverage worked out by hand from the binomial sums.
        const std::map<int, std::pair<size_t, double>> ranks = {
            {6, {1, 0.96875}}, {10, {2, 0.978515625}}, {20, {6, 0.9586105346679688}}};
        // k counts inwards from both ends of the sorted values: n = 10 gives k = 2, so the
        // interval runs from v[1] to v[8]. Its coverage is 1 - 2 * (1 + 10) / 1024 = 0.978515625.
        // Counts without an entry use k = 1, the minimum and maximum, and their coverage is not
        // compared, so a new case with more repetitions needs its own entry in the map.
        const size_t k = ranks.count(n) ? ranks.at(n).first : 1;
        EXPECT_DOUBLE_EQ(v[k - 1], f["ci_low"].get<double>());
        EXPECT_DOUBLE_EQ(v[n - k], f["ci_high"].get<double>());
        if (ranks.count(n)) {
            EXPECT_NEAR(ranks.at(n).second, f["ci_coverage"].get<double>(), 1e-9);
        }
        // The spread is a share of the median, so it has no meaning when the median is 0, and such
        // a figure is not counted as varied.
        if (med > 0) {
            const double varied = (v.back() - v.front()) / med;
            EXPECT_NEAR(varied, f["varied"].get<double>(), 1e-12);
            // A spread of exactly 10 % is still stable, and the next line uses the matching strict
            // comparison. Values of 90, 100 and 105 give 15 / 100 = 0.15, which is not stable.
            EXPECT_EQ(varied <= 0.10, f["stable"].get<bool>());
            if (varied > 0.10) lines.push_back({f["label"], varied});
        }
    }
    return lines;
}

// The summary table on standard output: a line per figure with its
// median, minimum, maximum and interval, then how many varied and which
// most.
void expect_table(const std::string &out, const json &doc, const std::vector<Varied> &varied) {
    // A failed ASSERT leaves only this function; the calling test carries on with its next check.
    ASSERT_NE(out.find("\nRepetitions: "), std::string::npos) << out;
    // Cutting the output here keeps text printed by the repetitions themselves from satisfying the
    // searches below.
    const std::string table = out.substr(out.find("\nRepetitions: "));
    for (const json &f : doc["repetitions"]["figures"]) {
        char line[400];
        // The widths and decimals must be the program's own to the character, as the whole line is
        // searched for as text. A change to the table's layout has to be made here too.
        snprintf(line, sizeof line, "\t%-56s %14.2f %14.2f %14.2f   %.2f to %.2f %s\n",
                 f["label"].get<std::string>().c_str(), f["median"].get<double>(), f["min"].get<double>(),
                 f["max"].get<double>(), f["ci_low"].get<double>(), f["ci_high"].get<double>(),
                 f["unit"].get<std::string>().c_str());
        EXPECT_NE(table.find(line), std::string::npos) << line << table;
    }
    if (varied.empty()) {
        EXPECT_NE(table.find("\n\tNo figure varied by more than 10 % of its median (maximum less minimum)\n"),
                  std::string::npos)
            << table;
        return;
    }
    // The strict comparison keeps the earlier figure when two varied equally, so the expected line
    // names the first in the summary's order. The list is not empty here, because that case has
    // returned above.
    const Varied *most = &varied[0];
    for (const Varied &v : varied)
        if (v.by > most->by) most = &v;
    char line[400];
    // The share is printed as a whole percentage: 0.154 appears as 15 %.
    snprintf(line, sizeof line,
             "\n\t%zu of the %zu figures varied by more than 10 %% of their median (maximum less minimum); the most, "
             "%s, by %.0f %%\n",
             varied.size(), doc["repetitions"]["figures"].size(), most->label.c_str(), most->by * 100);
    EXPECT_NE(table.find(line), std::string::npos) << line << table;
}

}  // namespace

// Each case writes JSON, CSV and a workbook in one run, and the checks then depend on its count. A
// single repetition must leave no trace of the option; more than one go through the headings, the
// numbering of the rows, the recomputed summary, the printed table and last the workbook, which is
// read back through Python.
TEST(Repeat, RepetitionsPrintAsRunsAndTheirSpreadIsRight) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int n;
        const char *table_line;  // printed once per repetition
    };
    const Case cases[] = {
        {"one repetition is a plain run",
         {"-s", "256k", "-r", "4k", "-i", "0", "-i", "1", "--repeat", "1"},
         1,
         "              KB  reclen"},
        {"three single-stream repetitions",
         {"-s", "256k", "-r", "4k", "-i", "0", "-i", "1", "--repeat", "3"},
         3,
         "              KB  reclen"},
        {"six, ten and twenty: the interval's ranks",
         {"-s", "64k", "-r", "4k", "-i", "0", "-+n", "--repeat", "6"},
         6,
         "              KB  reclen"},
        {"", {"-s", "64k", "-r", "4k", "-i", "0", "-+n", "--repeat", "10"}, 10, "              KB  reclen"},
        {"", {"-s", "64k", "-r", "4k", "-i", "0", "-+n", "--repeat", "20"}, 20, "              KB  reclen"},
        {"two automatic repetitions",
         {"-a", "-n", "64k", "-g", "128k", "-i", "0", "--repeat=2"},
         2,
         "              KB  reclen"},
        // The throughput mode pauses seconds between phases: one phase, twice.
        {"two throughput repetitions",
         {"-t", "2", "-s", "256k", "-r", "64k", "-i", "0", "-+n", "--repeat", "2"},
         2,
         "Children see throughput for  2 initial writers"},
    };
    ScratchDir plain_dir;
    // This run has no --repeat at all, and its CSV header is the reference for every case below.
    RunResult plain =
        testsupport::run_tamvel({"-s", "256k", "-r", "4k", "-i", "0", "--csv", "p.csv"}, plain_dir.path());
    ASSERT_EQ(0, plain.status);
    // The CSV lines end in a carriage return and a newline, so the text before the first carriage
    // return is the header.
    const std::string plain_csv = read_file(plain_dir.file("p.csv"));
    // The sixteen columns every run has, repeated or not.
    const std::string plain_header = plain_csv.substr(0, plain_csv.find('\r'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#if defined(FSBENCH_SANITIZER_BUILD)
        // The throughput mode's pauses make it the slow case; the normal
        // build runs it.
        if (c.args[0] == "-t") continue;
#endif
        ScratchDir d;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "r.json", "--csv", "r.csv", "--xlsx", "r.xlsx"});
        RunResult r = testsupport::run_tamvel(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(static_cast<size_t>(c.n), count_of(r.out, c.table_line)) << r.out;
        const json doc = json::parse(read_file(d.file("r.json")));
        const std::string csv = read_file(d.file("r.csv"));
        // With --repeat 1 the headings, the summary and the repetition member must all be absent,
        // and the rest of the checks do not apply.
        if (c.n == 1) {
            EXPECT_EQ(std::string::npos, r.err.find("Repetition"));
            EXPECT_FALSE(doc.contains("repetitions"));
            EXPECT_FALSE(doc["single_stream"]["rows"][0].contains("repetition"));
            EXPECT_EQ(plain_header, csv.substr(0, csv.find('\r')));
            continue;
        }
        for (int k = 1; k <= c.n; k++) {
            const std::string heading = "Repetition " + std::to_string(k) + " of " + std::to_string(c.n) + "\n";
            EXPECT_NE(std::string::npos, r.err.find(heading));
            // The heading goes to both streams. On standard output it must stand at the start of a
            // line and come exactly once per repetition.
            EXPECT_EQ(1u, count_of(r.out, "\n" + heading)) << r.out;
        }
        const json &parts = doc.contains("throughput") ? doc["throughput"]["runs"] : doc["single_stream"]["rows"];
        // Each repetition must add the same number of parts, or the division in the loop below
        // would assign them wrongly. With 4 parts and 2 repetitions there are 2 to each: indexes 0
        // and 1 belong to repetition 1, 2 and 3 to repetition 2.
        ASSERT_EQ(0u, parts.size() % c.n);
        for (size_t i = 0; i < parts.size(); i++)
            EXPECT_EQ(static_cast<int>(i / (parts.size() / c.n)) + 1, parts[i]["repetition"]) << i;
        // The summaries come as further rows, whose figure name ends in _median, and not as new
        // columns, so the header stays that of a plain run.
        EXPECT_EQ(plain_header, csv.substr(0, csv.find('\r')));
        EXPECT_NE(std::string::npos,
                  csv.find(doc.contains("throughput") ? ",children_see_median,ok," : ",rate_median,ok,"));
        EXPECT_EQ(c.n, doc["repetitions"]["count"]);
        // check_summary runs first, as its argument is evaluated before the call, and what it
        // finds to have varied decides which closing line the table must have.
        expect_table(r.out, doc, check_summary(doc, c.n));
        // The figures that varied are named once, in the table's last
        // line, not one warning each.
        EXPECT_TRUE(warnings_in(r.err).empty()) << r.err;
        EXPECT_TRUE(testsupport::file_exists(d.file("r.xlsx")));
        // The workbook's throughput columns are the repetitions, headed so.
        if (doc.contains("throughput") && access("/usr/bin/python3", X_OK) == 0) {
            // Prints the whole fifth row joined by bars. An empty cell would print as None, so the
            // comparison also fails on a stray extra column. Where python3 is installed it must
            // have openpyxl, since a failed import gives a status other than 0.
            RunResult x = testsupport::run("/usr/bin/python3",
                                           {"-c",
                                            "import openpyxl, sys\n"
                                            "ws = openpyxl.load_workbook(sys.argv[1])['Throughput report']\n"
                                            "print('|'.join(str(c.value) for c in ws[5]))\n",
                                            d.file("r.xlsx")},
                                           d.path());
            ASSERT_EQ(x.status, 0) << x.err;
            std::string want = "Test \\ repetition";
            for (int k = 1; k <= c.n; k++) want += "|repetition " + std::to_string(k);
            EXPECT_EQ(x.out, want + "\n");
        }
        // Below it, each phase's median over the repetitions, which the
        // sheet's chart draws (a line each, with the least and most as
        // marks): against the medians of the document's own figures.
        if (doc.contains("throughput") && access("/usr/bin/python3", X_OK) == 0) {
            // The script finds the title row, skips the heading row under it and prints one line
            // per phase until the first column is blank. It ends with the chart's number of series
            // and three times the number of rows: one phase gives "series|3|3".
            RunResult x = testsupport::run(
                "/usr/bin/python3",
                {"-c",
                 "import openpyxl, sys\n"
                 "ws = openpyxl.load_workbook(sys.argv[1])['Throughput report']\n"
                 "rows = [r for r in ws.iter_rows(values_only=True)]\n"
                 "at = [i for i, r in enumerate(rows) if str(r[0]).startswith('Median over the repetitions')][0]\n"
                 "i = at + 2\n"
                 "while i < len(rows) and rows[i][0]:\n"
                 "    if rows[i][1] is not None: print('%s|%.6g' % (rows[i][0], rows[i][1]))\n"
                 "    i += 1\n"
                 "chart = ws._charts[0]\n"
                 "print('series|%d|%d' % (len(chart.series), 3 * (i - at - 2)))\n",
                 d.file("r.xlsx")},
                d.path());
            ASSERT_EQ(x.status, 0) << x.err;
            std::vector<std::string> order;
            std::map<std::string, std::vector<double>> by_phase;
            for (const json &run : doc["throughput"]["runs"])
                for (const json &ph : run["phases"]) {
                    if (ph["status"] != "ok") continue;
                    // The first sight of each test is noted in a list because the map sorts by
                    // name and would put rewrite before write, while the sheet is compared in the
                    // order of the run.
                    if (!by_phase.count(ph["test"])) order.push_back(ph["test"]);
                    by_phase[ph["test"]].push_back(ph["children_see"]["value"]);
                }
            // A test without an entry makes at() throw below, so a case that runs further phases
            // needs their titles added here.
            const std::map<std::string, std::string> titles = {{"write", "Initial write"}, {"rewrite", "Rewrite"}};
            std::string want;
            for (const std::string &test : order) {
                std::vector<double> v = by_phase[test];
                ASSERT_EQ(v.size(), static_cast<size_t>(c.n)) << test;
                std::sort(v.begin(), v.end());
                const double m = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
                char line[128];
                // Both sides format with %.6g, so the medians can be compared as text without a
                // tolerance.
                snprintf(line, sizeof line, "%s|%.6g\n", titles.at(test).c_str(), m);
                want += line;
            }
            ASSERT_FALSE(order.empty());
            // Only the beginning is compared, as the series line follows the medians.
            EXPECT_EQ(x.out.substr(0, want.size()), want) << x.out;
            // A line and two marks per row of the table.
            const size_t bar = x.out.find("series|");
            ASSERT_NE(bar, std::string::npos) << x.out;
            // Skips the 7 characters of "series|" and stops at the line's end, which leaves "3|3"
            // for one phase; the next line compares the two sides of the bar.
            const std::string counts = x.out.substr(bar + 7, x.out.find('\n', bar) - bar - 7);
            EXPECT_EQ(counts.substr(0, counts.find('|')), counts.substr(counts.find('|') + 1)) << x.out;
        }
    }
}

// A repetition slowed down from outside (the run stopped for a while in the
// second one) makes its figure vary: the table's last line counts it, and
// every line matches its figures.
TEST(Repeat, AFigureThatVariedIsNamed) {
    // Whether the slowdown reaches a timed window is a matter of timing, so up to three runs are
    // tried and the first that shows it ends the loop. The summary and table checks hold for each
    // run, slowed or not.
    bool slowed = false;
    for (int attempt = 0; attempt < 3 && !slowed; attempt++) {
        ScratchDir d, outs;
        // The child's output goes to files so that its progress can be followed by reading the
        // headings while it runs.
        const std::string out = outs.file("out"), err = outs.file("err");
        pid_t pid = fork();
        if (pid == 0) {
            // Parent and child both set the group, so it exists whichever of them runs first. The
            // signals sent to -pid then reach the program and any processes it starts in that
            // group, but not this test.
            setpgid(0, 0);
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
                chdir(d.path().c_str()) != 0)
                _exit(126);
            // If the program cannot be started, _exit ends the child at once without running the
            // test program's own exit handlers, and 127 fails the status check in the parent.
            execl(TAMVEL_BIN, TAMVEL_BIN, "-s", "128m", "-r", "1m", "-i", "0", "--no-progress", "--repeat", "3",
                  "--json", "r.json", nullptr);
            _exit(127);
        }
        setpgid(pid, pid);
        // One limit of 60 seconds covers both waits together, not each of them.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(err).find("Repetition 2 of 3") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Stopped four fifths of the time until the third repetition
        // begins: everything the second one times runs at a fraction of its
        // speed, wherever its windows fall.
        while (read_file(err).find("Repetition 3 of 3") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && still_running(pid)) {
            kill(-pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            kill(-pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A group left stopped could not finish, and the waitpid below would block; for a running
        // group the extra signal changes nothing.
        kill(-pid, SIGCONT);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(err);
        const json doc = json::parse(read_file(d.file("r.json")));
        const std::vector<Varied> want = check_summary(doc, 3);
        expect_table(read_file(out), doc, want);
        EXPECT_TRUE(warnings_in(read_file(err)).empty());
        // The stop lands in a timed window unless it fell between tests.
        for (const json &f : doc["repetitions"]["figures"])
            slowed = slowed || f["values"][1].get<double>() < 0.5 * f["median"].get<double>();
        // A second value below half the median puts the spread above 50 %, so the figure must be
        // on the list: 100, 40 and 98 have a median of 98 and a spread of 60 / 98, about 0.61.
        if (slowed) {
            EXPECT_FALSE(want.empty());
        }
    }
    EXPECT_TRUE(slowed) << "the stop never landed in a timed window";
}

TEST(Repeat, BadCountsAndModesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out;
    };
    // 0 and 1001 lie just outside the range, and 2x must not be read as 2. The long number is 2^64
    // + 2, which would come out as an acceptable 2 if it wrapped. A bad count and an unknown
    // option end with 98, a repeated option with 17.
    const Case cases[] = {
        {{"-s", "64k", "--repeat", "0"}, 98, "tamvel: --repeat 0: give a number of repetitions from 1 to 1000\n"},
        {{"-s", "64k", "--repeat", "1001"}, 98, "tamvel: --repeat 1001: give a number of repetitions from 1 to 1000\n"},
        {{"-s", "64k", "--repeat=2x"}, 98, "tamvel: --repeat 2x: give a number of repetitions from 1 to 1000\n"},
        // Past 2^64: never wrapped round to a small count.
        {{"-s", "64k", "--repeat", "18446744073709551618"},
         98,
         "tamvel: --repeat 18446744073709551618: give a number of repetitions from 1 to 1000\n"},
        {{"-s", "64k", "--repeat", "2", "--repeat", "3"}, 17, "tamvel: --repeat is given twice\n"},
        {{"-s", "64k", "--repaet", "2"}, 98, "tamvel: unknown option --repaet; did you mean --repeat?\n"},
    };
    for (const Case &c : cases) {
        ScratchDir d;
        RunResult r = testsupport::run_tamvel(c.args, d.path());
        EXPECT_EQ(c.status, r.status) << c.out;
        EXPECT_EQ(c.out, r.out);
        // The refusal has to come before anything is written to the working directory.
        EXPECT_TRUE(d.entries().empty());
    }
    // What cannot be measured twice in one process: a cluster's clients
    // and a telemetry file.
    ScratchDir d;
    // Both files exist, so a failure to open them cannot be what stops the runs below.
    testsupport::write_file(d.file("clients"), "localhost /tmp /usr/bin/tamvel\n");
    testsupport::write_file(d.file("traj"), "0 4 0\n");
    RunResult cluster = testsupport::run_tamvel({"-+m", "clients", "-t", "1", "-s", "64k", "--repeat", "2"}, d.path());
    EXPECT_EQ(17, cluster.status);
    EXPECT_NE(std::string::npos,
              cluster.out.find("tamvel: --repeat is not for cluster runs (-+m): their clients are started once\n"));
    RunResult slurm = testsupport::run_tamvel({"--slurm", "/tmp", "-t", "1", "-s", "64k", "--repeat", "2"}, d.path());
    EXPECT_EQ(17, slurm.status);
    EXPECT_NE(std::string::npos,
              slurm.out.find("tamvel: --repeat is not for cluster runs (--slurm): their clients are started once\n"));
    RunResult telemetry = testsupport::run_tamvel({"-X", "traj", "-s", "64k", "--repeat", "2"}, d.path());
    EXPECT_EQ(17, telemetry.status);
    EXPECT_NE(std::string::npos,
              telemetry.out.find("tamvel: --repeat is not for telemetry files (-X, -Y): they are read once\n"));
    // Only the two input files may be left after all three refusals.
    EXPECT_EQ((std::vector<std::string>{"clients", "traj"}), d.entries());
}
