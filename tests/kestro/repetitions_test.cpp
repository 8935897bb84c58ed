// kestro --repeat N: N measurements in one process, each printed as a run
// prints; every figure's values and spread in the results, computed here
// again from the values; a summary table after the last one, whose last
// line counts exactly the figures that varied by more than 10 %.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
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
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

size_t count_of(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A figure that varied by more than 10 %: as the summary names it, and how far.
struct Varied {
    std::string name;
    double by;
};

// Every summary against its values; returns the figures that varied by
// more than 10 %, in order.
std::vector<Varied> check_summaries(const json &doc, int n) {
    std::vector<Varied> unstable;
    const std::map<std::string, std::string> op_word = {{"unlink", "delete"}};
    for (const json &f : doc["repetitions"]["figures"]) {
        std::vector<double> v;
        for (const json &x : f["values"]) v.push_back(x.get<double>());
        EXPECT_EQ(static_cast<size_t>(n), v.size());
        const double med = median_of(v);
        const double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
        double mean = 0;
        for (double x : v) mean += x / n;
        double sq = 0;
        for (double x : v) sq += (x - mean) * (x - mean);
        EXPECT_DOUBLE_EQ(med, f["median"].get<double>());
        EXPECT_DOUBLE_EQ(lo, f["min"].get<double>());
        EXPECT_DOUBLE_EQ(hi, f["max"].get<double>());
        EXPECT_NEAR(mean, f["mean"].get<double>(), 1e-9 * mean);
        EXPECT_NEAR(std::sqrt(sq / (n - 1)), f["sd"].get<double>(), 1e-9 * mean);
        // Below six values no interval reaches 95 %: min to max, with the
        // coverage 1 - 2 / 2^n.
        if (n < 6) {
            EXPECT_DOUBLE_EQ(lo, f["ci_low"].get<double>());
            EXPECT_DOUBLE_EQ(hi, f["ci_high"].get<double>());
            EXPECT_DOUBLE_EQ(1 - 2 / std::pow(2.0, n), f["ci_coverage"].get<double>());
        }
        // The order-statistics ranks of the median's interval, and their
        // coverage, worked out by hand from the binomial sums.
        const std::map<int, std::pair<size_t, double>> ranks = {
            {6, {1, 0.96875}}, {10, {2, 0.978515625}}, {20, {6, 0.9586105346679688}}};
        if (ranks.count(n)) {
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const auto [k, coverage] = ranks.at(n);
            EXPECT_DOUBLE_EQ(sorted[k - 1], f["ci_low"].get<double>());
            EXPECT_DOUBLE_EQ(sorted[n - k], f["ci_high"].get<double>());
            EXPECT_NEAR(coverage, f["ci_coverage"].get<double>(), 1e-9);
        }
        EXPECT_NEAR((hi - lo) / med, f["varied"].get<double>(), 1e-12);
        EXPECT_EQ((hi - lo) / med <= 0.10, f["stable"].get<bool>());
        if ((hi - lo) / med > 0.10) {
            std::string op = f["operation"];
            if (op_word.count(op)) op = op_word.at(op);
            unstable.push_back(
                {op + " " + f["figure"].get<std::string>() + " at force " + std::to_string(f["force"].get<int>()),
                 (hi - lo) / med});
        }
    }
    return unstable;
}

// The table after the last repetition: for each operation the median,
// minimum, maximum, mean and standard deviation of its headline figure
// (the workers' aggregate, or the average), in the table's columns, and
// the line of how many figures varied and which most.
void expect_summary_table(const std::string &out, const json &doc, const std::vector<Varied> &varied,
                          const char *headline) {
    static const char *const columns[] = {"mkdir", "rmdir", "create", "open",  "read",    "write",
                                          "close", "stat",  "access", "chmod", "readdir", "unlink"};
    std::map<std::string, const json *> by_op;
    int force = 0;
    for (const json &f : doc["repetitions"]["figures"])
        if (f["figure"] == headline) {
            by_op[f["operation"]] = &f;
            force = f["force"];
        }
    ASSERT_EQ(by_op.size(), 12u);
    const char *rows[] = {"Med", "Min", "Max", "Avg", "SD"};
    const char *keys[] = {"median", "min", "max", "mean", "sd"};
    for (int r = 0; r < 5; r++) {
        char line[512];
        int n = snprintf(line, sizeof line, "\n%-3s%3d ", rows[r], force);
        for (const char *op : columns)
            n +=
                snprintf(line + n, sizeof line - static_cast<size_t>(n), "%6.0f ", (*by_op[op])[keys[r]].get<double>());
        snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    if (varied.empty()) {
        EXPECT_NE(out.find("Kestro:  No figure varied by more than 10 % of its median (maximum less minimum)\n"),
                  std::string::npos);
        return;
    }
    const Varied *most = &varied[0];
    for (const Varied &v : varied)
        if (v.by > most->by) most = &v;
    char line[400];
    snprintf(line, sizeof line,
             "Kestro:  %zu of the %zu figures varied by more than 10 %% of their median (maximum less minimum); the "
             "most, %s, by %.0f %%\n",
             varied.size(), doc["repetitions"]["figures"].size(), most->name.c_str(), most->by * 100);
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

std::vector<std::string> warnings_in(const std::string &err) {
    std::vector<std::string> w;
    for (size_t at = err.find("kestro: warning:"); at != std::string::npos; at = err.find("kestro: warning:", at + 1))
        w.push_back(err.substr(at, err.find('\n', at) - at + 1));
    return w;
}

}  // namespace

TEST(KestroRepeat, TheMediansIntervalTakesTheRanksOfItsSize) {
    for (int n : {6, 10, 20}) {
        SCOPED_TRACE(n);
        ScratchDir d;
        RunResult r = testsupport::run_kestro({"-f", "2", "--repeat", std::to_string(n), "--json", "r.json"}, d.path());
        ASSERT_EQ(0, r.status) << r.err;
        const json doc = json::parse(read_file(d.file("r.json")));
        ASSERT_FALSE(doc["repetitions"]["figures"].empty());
        check_summaries(doc, n);
    }
}

TEST(KestroRepeat, RepetitionsPrintAsRunsAndTheirSpreadIsRight) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int n;
    };
    const Case cases[] = {
        {"one repetition is a plain run", {"-f", "3", "--repeat", "1"}, 1},
        {"three repetitions", {"-f", "3", "-b", "--repeat", "3"}, 3},
        {"three repetitions of two workers", {"-f", "3", "-P", "2", "--repeat=3"}, 3},
    };
    ScratchDir plain_dir;
    RunResult plain = testsupport::run_kestro({"-f", "3", "--json", "p.json", "--csv", "p.csv"}, plain_dir.path());
    ASSERT_EQ(0, plain.status);
    const std::string plain_csv = read_file(plain_dir.file("p.csv"));
    const std::string plain_header = plain_csv.substr(0, plain_csv.find('\r'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "r.json", "--csv", "r.csv"});
        RunResult r = testsupport::run_kestro(args, d.path());
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ(static_cast<size_t>(c.n), count_of(r.out, "\nKestro:  File size is 1,"));
        EXPECT_EQ(static_cast<size_t>(c.n), count_of(r.out, "\nA    3 "));
        const json doc = json::parse(read_file(d.file("r.json")));
        const std::string csv = read_file(d.file("r.csv"));
        ASSERT_EQ(static_cast<size_t>(c.n), doc["metadata"]["runs"].size());
        if (c.n == 1) {
            EXPECT_EQ(std::string::npos, r.err.find("Repetition"));
            EXPECT_FALSE(doc.contains("repetitions"));
            EXPECT_FALSE(doc["metadata"]["runs"][0].contains("repetition"));
            EXPECT_EQ(plain_header, csv.substr(0, csv.find('\r')));
            continue;
        }
        for (int k = 1; k <= c.n; k++) {
            EXPECT_NE(std::string::npos, r.err.find("Repetition " + std::to_string(k) + " of 3\n"));
            EXPECT_EQ(k, doc["metadata"]["runs"][k - 1]["repetition"]);
        }
        EXPECT_EQ(plain_header, csv.substr(0, csv.find('\r')));
        EXPECT_NE(std::string::npos, csv.find(",3,stat,average,ok,"));
        EXPECT_NE(std::string::npos, csv.find(",3,stat,average_median,ok,"));
        // Each pass's figure is a value of its summary, in order.
        for (const json &f : doc["repetitions"]["figures"]) {
            if (f["figure"] != "average") continue;
            for (int k = 0; k < c.n; k++)
                for (const json &o : doc["metadata"]["runs"][k]["operations"]) {
                    if (o["operation"] == f["operation"]) {
                        EXPECT_DOUBLE_EQ(o["average"]["value"].get<double>(), f["values"][k].get<double>());
                    }
                }
        }
        expect_summary_table(r.out, doc, check_summaries(doc, c.n),
                             std::find(c.args.begin(), c.args.end(), "-P") != c.args.end() ? "aggregate" : "average");
        EXPECT_TRUE(warnings_in(r.err).empty()) << r.err;
    }
}

// A repetition slowed down from outside (the run stopped for a while in
// its second repetition) makes the workers' aggregate of the phase it was
// in vary: that figure is named, and every other warning matches its
// figures too.
TEST(KestroRepeat, AFigureThatVariedIsNamed) {
    ScratchDir d, outs;
    const std::string out = outs.file("out"), err = outs.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) || chdir(d.path().c_str()) != 0)
            _exit(126);
        execl(KESTRO_BIN, KESTRO_BIN, "-f", "8", "-P", "1", "--repeat", "3", "--json", "r.json", nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(err).find("Repetition 2 of 3") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    // Stopped four fifths of the time until the third repetition begins:
    // every window of the second one runs at a fraction of its speed.
    while (read_file(err).find("Repetition 3 of 3") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && still_running(pid)) {
        kill(-pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        kill(-pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGCONT);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(err);
    const json doc = json::parse(read_file(d.file("r.json")));
    const std::vector<Varied> want = check_summaries(doc, 3);
    expect_summary_table(read_file(out), doc, want, "aggregate");
    EXPECT_TRUE(warnings_in(read_file(err)).empty());
    bool aggregate_varied = false;
    for (const Varied &w : want)
        aggregate_varied = aggregate_varied || w.name.find(" aggregate at force 8") != std::string::npos;
    EXPECT_TRUE(aggregate_varied) << read_file(out);
}

TEST(KestroRepeat, BadCountsAreRefused) {
    // A count past 2^64 must not wrap round to a small one.
    for (const char *bad : {"0", "x", "1001", "", "18446744073709551618"}) {
        ScratchDir d;
        RunResult r = testsupport::run_kestro({"-f", "2", "--repeat", bad}, d.path());
        EXPECT_EQ(2, r.status) << bad;
        EXPECT_EQ(std::string("kestro: --repeat ") + bad + ": give a number of repetitions from 1 to 1000\n", r.err);
    }
}
