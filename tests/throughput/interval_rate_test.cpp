// The rate over time of throughput phases (--interval): each stream's
// kilobytes in each interval add up to what the phase counted for it, the
// intervals tile the timed window, and the CSV holds the same series.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

TEST(IntervalRate, SeriesAddUpToEachStreamsTransfer) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"processes, 20 ms intervals", {"-t", "2", "-s", "32m", "-r", "64k", "-i", "0", "-+n", "--interval", "20"}},
        {"threads, stonewalled", {"-T", "-t", "3", "-s", "16m", "-r", "4k", "-i", "0", "-+n", "--interval=10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "r.json", "--csv", "r.csv"});
        RunResult r = testsupport::run_tamvel(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        const json doc = json::parse(read_file(d.file("r.json")));
        const std::string csv = read_file(d.file("r.csv"));
        size_t phases = 0;
        for (const json &run : doc["throughput"]["runs"])
            for (const json &ph : run["phases"]) {
                if (ph["status"] != "ok") continue;
                SCOPED_TRACE(ph["phase"].get<std::string>());
                ASSERT_TRUE(ph.contains("interval_rate"));
                phases++;
                const json &iv = ph["interval_rate"];
                const size_t n = iv["kb"].size();
                ASSERT_GT(n, 0u);
                ASSERT_EQ(ph["streams"].size(), iv["streams"].size());
                double at = 0;
                for (size_t k = 0; k < n; k++) {
                    // Back to back from the release; each interval as long as
                    // asked but the last.
                    EXPECT_NEAR(at, iv["start_seconds"][k].get<double>(), 1e-9);
                    const double len = iv["length_seconds"][k];
                    if (k + 1 < n) {
                        EXPECT_NEAR(iv["interval_seconds"].get<double>(), len, 1e-9);
                    }
                    at += len;
                    long long sum = 0;
                    for (const json &s : iv["streams"]) sum += s["kb"][k].get<long long>();
                    EXPECT_EQ(sum, iv["kb"][k].get<long long>());
                    EXPECT_NEAR(sum / len, iv["rate"][k].get<double>(), 1e-6 * (1 + sum / len));
                }
                for (size_t i = 0; i < iv["streams"].size(); i++) {
                    long long total = 0;
                    for (const json &kb : iv["streams"][i]["kb"]) {
                        EXPECT_GE(kb.get<long long>(), 0);
                        total += kb.get<long long>();
                    }
                    EXPECT_EQ(static_cast<double>(total), ph["streams"][i]["xfer"]["value"].get<double>())
                        << "stream " << i;
                }
                // The window is the phase's, from the same reading of the
                // clock: the total over it is the parent's figure (which
                // takes the timer's resolution off the window), however
                // loaded the machine.
                double kb = 0;
                for (const json &s : ph["streams"]) kb += s["xfer"]["value"].get<double>();
                EXPECT_NEAR(kb / at, ph["parent_sees"]["value"].get<double>(), 0.002 * kb / at);
                const std::string row = "," + ph["phase"].get<std::string>() + ",,,," + ph["test"].get<std::string>() +
                                        ",interval_rate,ok,";
                EXPECT_NE(std::string::npos, csv.find(row)) << row;
            }
        EXPECT_GT(phases, 0u);
        EXPECT_NE(std::string::npos, csv.find(",unit,repetition,start_s\r\n"));
    }
}

TEST(IntervalRate, OffWithZeroOrWithoutAResultsFile) {
    ScratchDir d;
    // The same switch serves passes and phases: a pass shows it in a moment.
    RunResult off = testsupport::run_tamvel(
        {"-s", "1m", "-i", "0", "--interval", "0", "--json", "o.json", "--csv", "o.csv"}, d.path());
    ASSERT_EQ(0, off.status) << off.err;
    const json doc = json::parse(read_file(d.file("o.json")));
    for (const json &t : doc["single_stream"]["rows"][0]["tests"]) EXPECT_FALSE(t.contains("interval_rate"));
    // The column stays, as in every run; no row has an interval in it.
    EXPECT_EQ(std::string::npos, read_file(d.file("o.csv")).find("interval_rate"));
    for (const char *bad : {"-1", "x", "3600001"}) {
        RunResult r = testsupport::run_tamvel({"-s", "64k", "--interval", bad}, d.path());
        EXPECT_EQ(98, r.status);
        EXPECT_EQ(
            std::string("tamvel: --interval ") + bad + ": give the interval in milliseconds, from 0 (off) to 3600000\n",
            r.out);
    }
}

// Single-stream passes: the series of each pass ends with its timed window,
// holds every record of it, and over the window is the pass's own figure.
TEST(IntervalRate, SingleStreamPassesEndWithTheirTimedWindow) {
    ScratchDir d;
    RunResult r = testsupport::run_tamvel({"-s", "64m", "-r", "64k", "-i", "0", "-i", "1", "-i", "2", "--interval", "5",
                                           "--json", "s.json", "--csv", "s.csv"},
                                          d.path());
    ASSERT_EQ(0, r.status) << r.out;
    const json doc = json::parse(read_file(d.file("s.json")));
    const std::string csv = read_file(d.file("s.csv"));
    size_t passes = 0;
    for (const json &row : doc["single_stream"]["rows"])
        for (const json &t : row["tests"]) {
            if (t["status"] != "ok") continue;
            SCOPED_TRACE(t["test"].get<std::string>());
            ASSERT_TRUE(t.contains("interval_rate"));
            passes++;
            const json &iv = t["interval_rate"];
            double at = 0;
            long long kb = 0;
            for (size_t k = 0; k < iv["kb"].size(); k++) {
                EXPECT_NEAR(at, iv["start_seconds"][k].get<double>(), 1e-9);
                const double len = iv["length_seconds"][k].get<double>();
                at += len;
                EXPECT_GE(iv["kb"][k].get<long long>(), 0);
                kb += iv["kb"][k].get<long long>();
                // The last, shorter interval too: its kilobytes over its own
                // length.
                EXPECT_NEAR(iv["rate"][k].get<double>(), iv["kb"][k].get<double>() / len,
                            1e-6 * (1 + iv["kb"][k].get<double>() / len))
                    << k;
            }
            EXPECT_EQ(row["file_kb"].get<long long>(), kb);
            // The figure is whole KB/s.
            EXPECT_NEAR(t["rate"]["value"].get<double>(), kb / at, 1 + 1e-6 * kb / at);
            EXPECT_NE(std::string::npos,
                      csv.find(",65536,64,,,,,," + t["test"].get<std::string>() + ",interval_rate,ok,"));
        }
    EXPECT_EQ(6u, passes);
    EXPECT_NE(std::string::npos, csv.find(",unit,repetition,start_s\r\n"));
}
