// Throughput runs that go wrong: a stream that ends before it is ready, a
// stream that fails after the go, a full file system, no memory for thread
// buffers, and interrupts at any moment. None may hang, report success or
// leave a stream file or process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/scratch_mount.h"
#include "tests/throughput/tp_support.h"

namespace {

using namespace tp_test;

struct Mode {
    bool threads;
    std::vector<std::string> with(std::vector<std::string> args) const {
        if (threads) args.insert(args.begin(), "-T");
        return args;
    }
    // The line that names the failed stream and its status.
    std::string failed(int status, bool before_ready) const {
        if (threads)
            return "\nThroughput test stopped: thread [0-9]+ failed with status " + std::to_string(status) + "\n";
        return "\nThroughput test stopped: process [0-9]+ ended with status " + std::to_string(status) +
               (before_ready ? " before it was ready" : "") + "\n";
    }
};

std::string name_of(const testing::TestParamInfo<Mode> &i) { return i.param.threads ? "Threads" : "Processes"; }

void expect_nothing_left(const ScratchDir &dir) {
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
    EXPECT_EQ(entries_with(dir, "mmap_tmp"), std::vector<std::string>{});
    std::vector<int> left = processes_in(dir.path());
    for (int i = 0; i < 40 && !left.empty(); i++) {
        usleep(50000);
        left = processes_in(dir.path());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, first " << left[0];
    for (int pid : left) kill(pid, SIGKILL);
}

class ThroughputFault : public testing::TestWithParam<Mode> {};

// Readers without files end before they are ready: the run ends at once
// instead of waiting for ever at the barrier, with the single-stream
// status of the same failure (58: the file cannot be opened to be read),
// the stream's own (130) named on its line.
TEST_P(ThroughputFault, StreamEndingBeforeReadyEndsTheRun) {
    const Mode m = GetParam();
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(m.with({"-t", "3", "-s", "64", "-i", "1", "-+n"}), dir.path(), 60);
    EXPECT_EQ(r.status, 58) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(m.failed(130, true)))) << r.out;
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "exiting tamvel\n"), 1u) << r.out;
    EXPECT_EQ(r.out.find("tamvel test complete"), std::string::npos);
    expect_nothing_left(dir);
}

// Files written with one pattern, verified against another: the readers
// fail after the go. The run names them, prints the report asked for,
// removes the files and exits once, with the single-stream status of a
// mismatch (63).
TEST_P(ThroughputFault, StreamFailingAfterTheGoFailsTheRun) {
    const Mode m = GetParam();
    ScratchDir dir;
    RunResult w =
        testsupport::run_tamvel(m.with({"-t", "2", "-s", "256", "-i", "0", "-+n", "-w", "-V", "165"}), dir.path(), 120);
    ASSERT_EQ(w.status, 0) << w.out;
    RunResult r =
        testsupport::run_tamvel(m.with({"-t", "2", "-s", "256", "-i", "1", "-+n", "-V", "90", "-R"}), dir.path(), 120);
    EXPECT_EQ(r.status, 63) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(m.failed(134, false)))) << r.out;
    EXPECT_EQ(r.out.find("before it was ready"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "exiting tamvel\n"), 1u) << r.out;
    EXPECT_NE(r.out.find("\"Throughput report Y-axis is type of test X-axis is number of "), std::string::npos);
    EXPECT_EQ(r.out.find("tamvel test complete"), std::string::npos);
    expect_nothing_left(dir);
}

// A file system that fills up during the initial write (root only: it
// mounts a small tmpfs): no hang, the files go, the system's reason is
// said, nothing calls it an interrupt, and the run's status is that of a
// test that lost data (3), as in a single stream.
TEST_P(ThroughputFault, FullFileSystemDuringTheInitialWrite) {
    const Mode m = GetParam();
    ScratchDir dir;
    std::vector<std::string> left;
    RunResult r;
    {
        testsupport::ScratchMount small(dir.file("small"), "tmpfs", "size=256k");
        if (!small.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason();
        r = testsupport::run_tamvel(
            m.with({"-t", "2", "-s", "1024", "-r", "4", "-i", "0", "-+n", "-F", small.file("a"), small.file("b")}),
            dir.path(), 60);
        if (DIR *d = opendir(small.path().c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') left.push_back(e->d_name);
            closedir(d);
        }
    }
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(m.failed(127, false)))) << r.out;
    EXPECT_NE(r.out.find("\nError writing block "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("write: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_EQ(left, std::vector<std::string>{});
    expect_nothing_left(dir);
}

TEST(ThroughputFaults, SingleStreamFullFileSystemSaysWhyAndLostData) {
    ScratchDir dir;
    testsupport::ScratchMount small(dir.file("small"), "tmpfs", "size=256k");
    if (!small.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason();
    RunResult r =
        testsupport::run_tamvel({"-s", "1024", "-r", "4", "-i", "0", "-f", small.file("one")}, dir.path(), 60);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("\nError writing block "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("write: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("interrupted"), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::file_exists(small.file("one")));
}

INSTANTIATE_TEST_SUITE_P(Coordinator, ThroughputFault, testing::Values(Mode{false}, Mode{true}), name_of);

// No memory for the thread streams' buffers (or their stacks): the run ends
// with the failure's own status and removes the files already made.
TEST(ThroughputFaults, NoMemoryForThreadBuffers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
#else
    ScratchDir dir;
    RunResult r = testsupport::run(
        "/bin/sh", {"-c", std::string("ulimit -v 1500000; exec ") + TAMVEL_BIN + " -T -t 200 -s 16 -i 0 -+n"},
        dir.path(), 60);
    ASSERT_TRUE(r.status == 26 || r.status == 27) << r.status << r.out << r.err;
    if (r.status == 26)
        EXPECT_NE(r.err.find("Memory allocation failed:"), std::string::npos) << r.err;
    else
        EXPECT_NE(r.out.find("Thread create failed\n"), std::string::npos) << r.out;
    expect_nothing_left(dir);
#endif
}

// ---- Interrupts at any moment ----

struct Moment {
    bool threads;
    int after_ms;
};

std::vector<Moment> moments() {
    // Fixed seed: the same moments every run, spread over start-up, the
    // barriers, the timed loops, the pauses and the cleanup pass.
    // One moment as the first streams start, the others drawn.
    std::mt19937 gen(20240610);
    std::uniform_int_distribution<int> at(0, 13000);
    std::vector<Moment> v;
    for (bool t : {false, true}) {
        v.push_back({t, 0});
        for (int i = 0; i < 3; i++) v.push_back({t, at(gen)});
    }
    return v;
}

class ThroughputInterrupt : public testing::TestWithParam<Moment> {};

TEST_P(ThroughputInterrupt, SignalsStreamsRemovesFilesPrintsTheReport) {
    const Moment mo = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = {"-t", "4", "-s", "4096", "-r", "4", "-i", "0", "-i", "1", "-R"};
    if (mo.threads) args.insert(args.begin(), "-T");
    testsupport::Interrupt in;
    in.signal = SIGINT;
    in.after_ms = mo.after_ms;
    // Never before the run has begun: an interrupt that early meets the
    // default action, before the handler is installed.
    in.once_printed = "\tThroughput test with ";
    RunResult r = testsupport::run(TAMVEL_BIN, args, dir.path(), 120, {}, in);
    // 128 + SIGINT, as the shell reports a program the signal ended; a run
    // that finished first ends with 0.
    if (r.out.find("tamvel test complete") == std::string::npos) {
        EXPECT_EQ(r.status, 130) << r.out;
        EXPECT_NE(r.out.find("\ntamvel: interrupted\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"Throughput report Y-axis is type of test X-axis is number of "), std::string::npos)
            << r.out;
    }
    expect_nothing_left(dir);
}

INSTANTIATE_TEST_SUITE_P(Coordinator, ThroughputInterrupt, testing::ValuesIn(moments()),
                         [](const testing::TestParamInfo<Moment> &i) {
                             return std::string(i.param.threads ? "Threads" : "Processes") + "At" +
                                    std::to_string(i.param.after_ms) + "ms";
                         });

}  // namespace
