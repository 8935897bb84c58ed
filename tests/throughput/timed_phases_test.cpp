// Phases bounded by time (--runtime, --ramp), status lines for a batch log
// (--status-interval) and shifted reads (--shift-reads), through the program.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using json = nlohmann::json;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

double value(const json &figure) { return figure["value"].get<double>(); }

}  // namespace

// Each phase's figures are over one window of the length asked for, after
// the ramp: every stream's rate is its transfer over that window, "Children
// see" and "Parent sees" agree, the streams went over their files more than
// once, and the rate over time covers the window and nothing of the ramp.
TEST(TimedPhases, EachPhaseIsItsWindowAfterTheRamp) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"processes", {"-t", "2"}},
        {"threads", {"-T", "-t", "3"}},
        {"threads on rings", {"-T", "-t", "2", "-k", "4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", "2m", "-r", "64", "-i", "0", "-i", "1", "-+n", "--runtime", "1", "--ramp", "1",
                                 "--interval", "200", "--json", "r.json", "--quiet-warnings"});
        RunResult r = testsupport::run_tamvel(args, d.path());
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_NE(r.out.find("\tTimed phases: each runs 1 s, after 1 s untimed\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\tTimed run: 2 phases of 2 s each, about 8 s in all\n"), std::string::npos) << r.out;
        const json doc = json::parse(read_file(d.file("r.json")));
        EXPECT_EQ(doc["settings"]["runtime"], 1.0);
        EXPECT_EQ(doc["settings"]["ramp"], 1.0);
        int phases = 0;
        for (const json &ph : doc["throughput"]["runs"][0]["phases"]) {
            if (ph["status"] != "ok") continue;
            SCOPED_TRACE(ph["phase"].get<std::string>());
            phases++;
            ASSERT_TRUE(ph.contains("window"));
            const double start = ph["window"]["start_seconds"], length = ph["window"]["length_seconds"];
            EXPECT_NEAR(start, 1.0, 0.2);
            EXPECT_NEAR(length, 1.0, 0.2);
            double xfer = 0;
            for (const json &s : ph["streams"]) {
                const double x = value(s["xfer"]);
                // 2 MB files of cached records: more than one lap in a second.
                EXPECT_GT(x, 2048.0);
                EXPECT_NEAR(value(s["rate"]) * length, x, x * 1e-3 + 1);
                xfer += x;
            }
            EXPECT_NEAR(value(ph["children_see"]), value(ph["parent_sees"]), value(ph["parent_sees"]) * 1e-4);
            EXPECT_NEAR(value(ph["parent_sees"]) * length, xfer, xfer * 1e-4 + 1);
            const json &iv = ph["interval_rate"];
            double kb = 0, seconds = 0;
            for (size_t k = 0; k < iv["kb"].size(); k++) {
                kb += iv["kb"][k].get<double>();
                seconds += iv["length_seconds"][k].get<double>();
            }
            EXPECT_NEAR(seconds, length, 1e-6);
            EXPECT_NEAR(kb, xfer, xfer * 1e-4 + 1);
        }
        EXPECT_EQ(phases, 2);
        EXPECT_TRUE(d.entries() == std::vector<std::string>{"r.json"}) << "the stream files are removed";
    }
}

// Into a log (standard error no terminal) a plain line every interval;
// nothing of the kind without the option, and on a terminal the progress
// line instead.
TEST(TimedPhases, StatusLinesGoToABatchLog) {
    ScratchDir d;
    const std::vector<std::string> base = {"-t", "2", "-s",  "2m",        "-r", "64",
                                           "-i", "0", "-+n", "--runtime", "3",  "--quiet-warnings"};
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--status-interval", "1"});
    RunResult r = testsupport::run_tamvel(args, d.path());
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::regex line("tamvel: initial writers: 2 streams, ([0-9]+) % of 3 s, [0-9]+ KB/s, ([0-9]+) s left");
    std::istringstream in(r.err);
    std::string l;
    std::vector<int> percents;
    while (std::getline(in, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        percents.push_back(std::stoi(m[1]));
    }
    ASSERT_GE(percents.size(), 2u) << r.err;
    for (size_t k = 1; k < percents.size(); k++) EXPECT_GT(percents[k], percents[k - 1]);

    RunResult plain = testsupport::run_tamvel(base, d.path());
    ASSERT_EQ(0, plain.status);
    EXPECT_EQ(plain.err, "");

    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    std::string cmd = TAMVEL_BIN;
    for (const std::string &a : args) cmd += " " + a;
    RunResult tty = testsupport::run("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, d.path(), 60);
    ASSERT_EQ(0, tty.status) << tty.out;
    EXPECT_EQ(tty.out.find("tamvel: initial writers:"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("[initial writers: 2 streams, "), std::string::npos) << tty.out;
}

// Each reading stream opens the file the next stream wrote: the process
// that writes stream i's latency file reads stream i + 1's file.
TEST(ShiftReads, EachStreamReadsTheNextStreamsFile) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    ScratchDir d;
    std::vector<std::string> args = {
        "-f", "-qq", "-e", "trace=openat", "-o", d.file("trace"), TAMVEL_BIN, "-t",           "3", "-s", "256", "-r",
        "64", "-i",  "0",  "-i",           "1",  "-+n",           "-Q",       "--shift-reads"};
    RunResult r = testsupport::run("/usr/bin/strace", args, d.path(), 120);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(r.out.find("\tShifted reads: each stream reads the file the next stream wrote\n"), std::string::npos);
    // Per process: the latency file it writes and the stream file it reads.
    std::map<std::string, std::string> rol, reads;
    std::istringstream in(read_file(d.file("trace")));
    std::string l;
    const std::regex open_line(R"re(^([0-9]+) +openat\([^"]*"([^"]+)", ([A-Z_|]+))re");
    while (std::getline(in, l)) {
        std::smatch m;
        if (!std::regex_search(l, m, open_line)) continue;
        const std::string pid = m[1], name = m[2], flags = m[3];
        std::smatch k;
        if (std::regex_match(name, k, std::regex(R"(Child_([0-9]+)_rol\.dat)"))) rol[pid] = k[1];
        if (std::regex_match(name, k, std::regex(R"(tamvel\.DUMMY\.([0-9]+))")) && flags.rfind("O_RDONLY", 0) == 0)
            reads[pid] = k[1];
    }
    ASSERT_EQ(rol.size(), 3u) << read_file(d.file("trace"));
    for (const auto &[pid, stream] : rol) {
        SCOPED_TRACE("stream " + stream);
        ASSERT_TRUE(reads.count(pid));
        EXPECT_EQ(std::stoi(reads[pid]), (std::stoi(stream) + 1) % 3);
    }
}

// A neighbour's file that is not there, or is not a regular file (a FIFO,
// which an open for reading would wait on), ends the run before the phase,
// naming it, with the files removed and the FIFO left as it was.
TEST(ShiftReads, ANeighboursFileThatCannotBeReadEndsTheRunBeforeThePhase) {
    struct Case {
        const char *name;
        bool fifo;
        const char *why;
    };
    const Case cases[] = {{"missing", false, "No such file or directory"}, {"a FIFO", true, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        RunResult w = testsupport::run_tamvel({"-t", "2", "-s", "256", "-r", "64", "-i", "0", "-+n", "-w"}, d.path());
        ASSERT_EQ(0, w.status) << w.out;
        ASSERT_EQ(0, unlink(d.file("tamvel.DUMMY.1").c_str()));
        if (c.fifo) {
            ASSERT_EQ(0, mkfifo(d.file("tamvel.DUMMY.1").c_str(), 0600));
        }
        RunResult r = testsupport::run_tamvel(
            {"-t", "2", "-s", "256", "-r", "64", "-i", "1", "-+n", "--shift-reads", "--quiet-warnings"}, d.path(), 30);
        EXPECT_EQ(208, r.status) << r.out;
        const std::string line =
            std::string("\ntamvel: --shift-reads: process 0 cannot read tamvel.DUMMY.1, the file of process 1: ") +
            c.why;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Children see throughput for  2 readers"), std::string::npos) << r.out;
        const std::vector<std::string> left =
            c.fifo ? std::vector<std::string>{"tamvel.DUMMY.1"} : std::vector<std::string>{};
        EXPECT_EQ(d.entries(), left) << "the run's files are removed, the FIFO is not";
        if (c.fifo) {
            struct stat st {};
            ASSERT_EQ(0, lstat(d.file("tamvel.DUMMY.1").c_str(), &st));
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
    }
}

// A single-stream pass under --runtime goes round its file for the ramp and
// the window; its figure is the window's kilobytes over the window, which
// the rate over time shows from the ramp's end on.
TEST(TimedPhases, ASingleStreamPassIsItsWindowAfterTheRamp) {
    ScratchDir d;
    RunResult r = testsupport::run_tamvel(
        {"-s",  "1m",        "-r", "64",     "-i", "0",          "-i",  "1",      "-i",     "2",
         "-+n", "--runtime", "1",  "--ramp", "1",  "--interval", "100", "--json", "r.json", "--quiet-warnings"},
        d.path());
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_NE(r.out.find("\tTimed passes: each runs 1 s, after 1 s untimed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tTimed run: 4 passes of 2 s each, about 8 s in all\n"), std::string::npos) << r.out;
    const json doc = json::parse(read_file(d.file("r.json")));
    int timed = 0;
    for (const json &t : doc["single_stream"]["rows"][0]["tests"]) {
        if (t["status"] != "ok") continue;
        SCOPED_TRACE(t["test"].get<std::string>());
        timed++;
        const json &iv = t["interval_rate"];
        const size_t n = iv["kb"].size();
        ASSERT_GT(n, 0u);
        const double end = iv["start_seconds"][n - 1].get<double>() + iv["length_seconds"][n - 1].get<double>();
        EXPECT_NEAR(end, 2.0, 0.25) << "the ramp and the window";
        double all = 0, window = 0;
        for (size_t k = 0; k < n; k++) {
            all += iv["kb"][k].get<double>();
            if (iv["start_seconds"][k].get<double>() >= 0.999) window += iv["kb"][k].get<double>();
        }
        EXPECT_GT(all, 2 * 1024.0) << "more than one lap of the 1 MB file";
        const double first = 1.0;  // the window opens at the ramp's end, on the grid's tenth interval
        EXPECT_NEAR(value(t["rate"]) * (end - first), window, window * 0.1 + 64);
    }
    EXPECT_EQ(timed, 4);  // write, read, random read and random write
    EXPECT_TRUE(d.entries() == std::vector<std::string>{"r.json"});
}
