// The progress line: its text, drawn on a terminal and erased so that the
// table reads as without it, and never there when standard error is a pipe.
#include <unistd.h>

// The sanitizer build makes g++ 12 see uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamvel/progress/progress.h"
#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

TEST(ProgressText, PercentAndTimeLeft) {
    struct Case {
        long long done, records;
        double elapsed;
        const char *text;
    };
    const Case cases[] = {
        {0, 100, 0.5, "  [write: 1048576 KB file, 4 KB records, 0%]"},  // no rate yet
        {50, 100, 10.0, "  [write: 1048576 KB file, 4 KB records, 50%, 10 s left]"},
        {10, 100, 10.0, "  [write: 1048576 KB file, 4 KB records, 10%, 1:30 left]"},
        {1, 1000, 3.73, "  [write: 1048576 KB file, 4 KB records, 0%, 1:02:06 left]"},
        {120, 100, 2.0, "  [write: 1048576 KB file, 4 KB records, 100%, 0 s left]"},
    };
    for (const Case &c : cases) {
        char out[160];
        progress_text(out, sizeof out, "write", 1048576, 4096, c.done, c.records, c.elapsed);
        EXPECT_EQ(std::string(out), c.text) << c.done << "/" << c.records;
    }
}

TEST(ProgressText, WholeRunLeftAndTheCutToTheTerminal) {
    // Time left from the rate so far, plus the pauses still to come; no
    // rate yet, nothing.
    struct Left {
        long long total, done;
        double active;
        long long pauses;
        double pause;
        long long left;
    };
    const Left lefts[] = {
        {1000, 250, 10.0, 0, 0.0, 30}, {1000, 250, 10.0, 3, 2.0, 36}, {1000, 0, 10.0, 3, 2.0, -1},
        {1000, 1000, 5.0, 1, 2.0, 2},  {1000, 1200, 5.0, 0, 2.0, 0},  {0, 0, 0.0, 0, 0.0, -1},
    };
    for (const Left &l : lefts)
        EXPECT_EQ(progress_run_left(l.total, l.done, l.active, l.pauses, l.pause), l.left) << l.total << " " << l.done;
    char t[24];
    progress_left_text(t, sizeof t, 3725);
    EXPECT_STREQ(t, "1:02:05");

    // The line starts where the row's text ends; a tab goes to the next
    // multiple of eight; a new line starts again at the left.
    struct Fit {
        int columns, column;
        const char *text;
    };
    const Fit fits[] = {{80, 0, "  [write: 64 KB file]"},
                        {20, 0, "  [write: 64 KB fil"},
                        {30, 24, "  [wr"},
                        {24, 24, ""},
                        {0, 50, "  [write: 64 KB file]"}};
    for (const Fit &f : fits) {
        char text[64] = "  [write: 64 KB file]";
        progress_fit(text, f.columns, f.column);
        EXPECT_STREQ(text, f.text) << f.columns << " " << f.column;
    }
}

// The drawn line: the saved cursor, no wrap, an erase, the text, wrap on,
// the cursor back; and the erase alone at the end of a pass.
const std::regex DRAWN(
    "\x1b"
    "7\x1b\\[\\?7l\x1b\\[K  \\[[^\x1b]*\\]\x1b\\[\\?7h\x1b"
    "8");
const std::regex ERASED("\x1b\\[K");

// The printed text with every figure as one mark, so that two runs whose
// rates differ compare equal when their layout is the same (the command
// line, which differs by the option, left out).
std::string layout(const std::string &text) {
    std::string no_cr;
    for (char c : text)
        if (c != '\r') no_cr += c;
    no_cr = std::regex_replace(no_cr, std::regex("\tCommand line used:[^\n]*\n"), "");
    return std::regex_replace(no_cr, std::regex(" *[0-9]+"), " N");
}

// A run slow enough for the line to show: sixteen records, each after a
// compute delay of 100 ms, in one pass. The page-cache warning, which also
// goes to standard error, is silenced: these runs are about the progress line.
const std::vector<std::string> SLOW = {"-s", "64", "-r", "4", "-i", "0", "-+n", "-J", "100", "--quiet-warnings"};

std::string under_terminal(const std::vector<std::string> &extra, const ScratchDir &dir) {
    std::string cmd = TAMVEL_BIN;
    for (const std::string &a : SLOW) cmd += " " + a;
    for (const std::string &a : extra) cmd += " " + a;
    RunResult r = testsupport::run("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, dir.path(), 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

TEST(ProgressLine, DrawnOnATerminalErasedBeforeTheFiguresAbsentWhenPiped) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    ScratchDir dir;
    RunResult piped = testsupport::run_tamvel(SLOW, dir.path(), 60);
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.err, "") << "standard error is not a terminal";

    const std::string tty = under_terminal({}, dir);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tty, m, DRAWN)) << tty;
    const std::string line = m.str();
    EXPECT_NE(line.find("[write: 64 KB file, 4 KB records, "), std::string::npos) << line;
    // The loop's counter moved: the pass is seen part way through.
    std::smatch pm;
    ASSERT_TRUE(std::regex_search(line, pm, std::regex(", ([0-9]+)%, [0-9]+ s left\\]"))) << line;
    EXPECT_GT(std::stoi(pm[1]), 0) << line;
    EXPECT_LT(std::stoi(pm[1]), 100) << line;
    // Each drawing is erased before the figures print.
    const std::string row_start = "              64       4";
    const size_t row = tty.find(row_start);
    ASSERT_NE(row, std::string::npos) << tty;
    const std::string rest = tty.substr(row + row_start.size());
    EXPECT_TRUE(std::regex_search(rest, std::regex("^(\x1b"
                                                   "7[^\x1b]*(\x1b[^7\x1b][^\x1b]*)*?\x1b"
                                                   "8)+\x1b\\[K +[0-9]+ ")))
        << rest;
    // Without the line and its erasures the terminal shows what a pipe gets.
    const std::string plain = std::regex_replace(std::regex_replace(tty, DRAWN, ""), ERASED, "");
    EXPECT_EQ(layout(plain), layout(piped.out));

    const std::string off = under_terminal({"--no-progress"}, dir);
    EXPECT_EQ(off.find('\x1b'), std::string::npos) << off;
    EXPECT_EQ(layout(off), layout(piped.out));
}

}  // namespace

namespace {

// A throughput phase slow enough to show: two streams of sixteen records,
// each after 100 ms of compute delay.
const std::vector<std::string> SLOW_PHASE = {"-t", "2", "-s",  "64", "-r",  "4",
                                             "-i", "0", "-+n", "-J", "100", "--quiet-warnings"};

}  // namespace

TEST(ProgressLine, ThroughputPhasesShowTheirShareRateAndTimeLeft) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "a text and timing check: the normal build runs it";
#endif
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    ScratchDir dir;
    std::string cmd = TAMVEL_BIN;
    for (const std::string &a : SLOW_PHASE) cmd += " " + a;
    RunResult r = testsupport::run("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    const std::regex line("\\[initial writers: 2 streams, ([0-9]+)% of 128 KB, [0-9]+ KB/s, [0-9]+ s left\\]");
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_LT(std::stoi(m[1]), 100);
    // Erased before the phase's figures print.
    const size_t figures = r.out.find("Children see throughput for  2 initial writers");
    ASSERT_NE(figures, std::string::npos);
    const size_t last_line = r.out.rfind("[initial writers:", figures);
    ASSERT_NE(last_line, std::string::npos);
    EXPECT_NE(r.out.find("\x1b[K", last_line), std::string::npos);
    EXPECT_LT(r.out.find("\x1b[K", r.out.find("\x1b"
                                              "8",
                                              last_line)),
              figures);

    std::string off_cmd = cmd + " --no-progress";
    RunResult off = testsupport::run("/usr/bin/script", {"-qfec", off_cmd, "/dev/null"}, dir.path(), 60);
    ASSERT_EQ(off.status, 0);
    EXPECT_EQ(off.out.find("[initial writers:"), std::string::npos);
}

TEST(ProgressLine, AnAutomaticRunShowsItsWholeTimeLeftInsideTheTerminalsWidth) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "a text and timing check: the normal build runs it";
#endif
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    ScratchDir dir;
    // Two rows of 32 records of 50 ms each; the row's figures end at column
    // 24, so a 64-column terminal leaves the line 39 columns.
    auto run_at = [&](int columns) {
        const std::string cmd = "stty cols " + std::to_string(columns) + "; " + TAMVEL_BIN +
                                " -a -n 128 -g 128 -y 4 -q 8 -i 0 -+n -J 50 --quiet-warnings";
        RunResult r = testsupport::run("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, dir.path(), 60);
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> lines;
        const std::regex drawn("\x1b\\[K(  \\[[^\x1b]*)\x1b\\[\\?7h");
        for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), drawn); it != std::sregex_iterator(); ++it)
            lines.push_back((*it)[1]);
        return lines;
    };
    const std::vector<std::string> wide = run_at(200);
    ASSERT_FALSE(wide.empty());
    bool whole = false;
    for (const std::string &l : wide) {
        std::smatch m;
        whole = whole || std::regex_search(l, m, std::regex(", [0-9]+ s left, whole run [0-9]+ s left\\]$"));
    }
    EXPECT_TRUE(whole) << wide[0];
    const std::vector<std::string> narrow = run_at(64);
    ASSERT_FALSE(narrow.empty());
    for (const std::string &l : narrow) {
        EXPECT_LE(l.size(), 39u) << l;
        EXPECT_EQ(l.rfind("  [write: 128 KB file, 4 KB records", 0), 0u) << l;
    }
}

// A pause between tests (-+q 2) is time the run still has to spend: the
// whole run's time left in the first row holds both pauses to come (the
// one after each row), whatever the passes' own rates.
TEST(ProgressLine, TheWholeRunsTimeLeftHoldsThePausesToCome) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "a text and timing check: the normal build runs it";
#endif
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (bsdutils) is not installed";
    ScratchDir dir;
    const std::string cmd = std::string("stty cols 200; ") + TAMVEL_BIN +
                            " -a -n 128 -g 128 -y 4 -q 8 -i 0 -+n -J 50 -+q 2 --quiet-warnings";
    RunResult r = testsupport::run("/usr/bin/script", {"-qfec", cmd, "/dev/null"}, dir.path(), 60);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::regex drawn(
        "\\[write: 128 KB file, 4 KB records, [0-9]+%, ([0-9]+) s left, whole run ([0-9]+) s left\\]");
    size_t seen = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), drawn); it != std::sregex_iterator(); ++it) {
        seen++;
        EXPECT_GE(std::stol((*it)[2]) - std::stol((*it)[1]), 4) << (*it)[0];
    }
    EXPECT_GT(seen, 0u) << r.out;
}

namespace {

std::atomic<long long> sampled_count{0};
void read_sampled(long long *v) { v[0] = sampled_count.load(std::memory_order_relaxed); }

}  // namespace

// A series read every 100 us for 1.5 s would hold 15,000 intervals: past
// 10,000 each two neighbours are merged, so it ends with at most 10,000 of
// a doubled interval, tiles the whole window and keeps every count.
TEST(CounterSampler, ALongSeriesMergesItsIntervalsAndKeepsItsSums) {
    sampled_count = 0;
    counter_sampler sampler(0.0001, 1, read_sampled);
    ASSERT_TRUE(sampler.running());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        sampled_count.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    const double end = sampler.elapsed();
    const long long total = sampled_count.load();
    std::vector<double> starts, lengths;
    std::vector<std::vector<long long>> growth;
    sampler.finish(end, {total}, starts, lengths, growth);
    ASSERT_FALSE(starts.empty());
    EXPECT_LE(starts.size(), counter_sampler::MAX_INTERVALS);
    const double step = sampler.interval();
    EXPECT_GE(step, 0.0002 - 1e-12) << "no merge in 1.5 s of 100 us readings";
    const double doublings = std::log2(step / 0.0001);
    EXPECT_NEAR(doublings, std::round(doublings), 1e-9) << "the interval asked for, doubled";
    double at = 0;
    long long sum = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        EXPECT_NEAR(at, starts[k], 1e-9);
        if (k + 1 < starts.size()) {
            EXPECT_NEAR(step, lengths[k], 1e-9) << k;
        }
        at += lengths[k];
        sum += growth[0][k];
    }
    EXPECT_NEAR(end, at, 1e-9);
    EXPECT_EQ(total, sum);
}

// The window's end is read on another thread, from the counters as they
// were a moment before the sampler's last tick: a reading above those final
// counters came after the end and is dropped, so no interval of the series
// shrinks (a counter never runs backwards).
TEST(CounterSampler, AReadingAfterTheFinalCountersLeavesTheSeries) {
    sampled_count = 0;
    counter_sampler sampler(0.01, 1, read_sampled);
    ASSERT_TRUE(sampler.running());
    long long final_count = 0;
    for (int k = 0; k < 30; k++) {
        sampled_count.fetch_add(1024, std::memory_order_relaxed);
        if (k == 24) final_count = sampled_count.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the counter's last value is read
    const double end = sampler.elapsed();
    std::vector<double> starts, lengths;
    std::vector<std::vector<long long>> growth;
    sampler.finish(end, {final_count}, starts, lengths, growth);
    ASSERT_FALSE(starts.empty());
    long long sum = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        EXPECT_GE(growth[0][k], 0) << "interval " << k;
        sum += growth[0][k];
    }
    EXPECT_EQ(final_count, sum);
    EXPECT_NEAR(end, starts.back() + lengths.back(), 1e-9);
}

// The status lines of a batch log: a pass's share, rate and time left; a
// phase's share of its kilobytes, or of its window when bounded by time.
TEST(ProgressText, StatusLines) {
    char t[200];
    progress_status_text(t, sizeof t, "write", 1024, 4096, 64, 256, 2.0);
    EXPECT_STREQ(t, "tamvel: write: 1024 KB file, 4 KB records, 25 %, 128 KB/s, 6 s left");
    progress_status_text(t, sizeof t, "read", 1024, 4096, 0, 256, 1.0);
    EXPECT_STREQ(t, "tamvel: read: 1024 KB file, 4 KB records, 0 %");
    progress_status_phase_text(t, sizeof t, "initial writers", 4, 3523216, 8388608, 0.0, 2.181);
    EXPECT_STREQ(t, "tamvel: initial writers: 4 streams, 42 % of 8388608 KB, 1615413 KB/s, 3 s left");
    progress_status_phase_text(t, sizeof t, "readers", 1, 5000, 100, 10.0, 4.0);
    EXPECT_STREQ(t, "tamvel: readers: 1 stream, 40 % of 10 s, 1250 KB/s, 6 s left");
    progress_status_phase_text(t, sizeof t, "readers", 2, 5000, 100, 10.0, 12.0);
    EXPECT_STREQ(t, "tamvel: readers: 2 streams, 100 % of 10 s, 417 KB/s, 0 s left");
}
