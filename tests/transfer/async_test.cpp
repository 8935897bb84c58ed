// The asynchronous mode through the program: every test with an
// asynchronous transfer, checked record by record at several depths, in a
// single stream and in throughput runs; its failures and refusals with
// their messages and statuses; and nothing left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// The tests that have an asynchronous transfer step: write and rewrite,
// read and re-read, random read and write, backward read, record rewrite,
// strided read.
const std::vector<std::string> ASYNC_TESTS = {"-i", "0", "-i", "1", "-i", "2", "-i", "3", "-i", "4", "-i", "5"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// O_DIRECT on the scratch directory's file system (tmpfs takes it only on
// newer kernels).
bool direct_io_works(const std::string &dir) {
    const std::string name = dir + "/probe";
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_DIRECT, 0600);
    if (fd >= 0) close(fd);
    unlink(name.c_str());
    return fd >= 0;
}

// The live table's figures of a single-stream row: every column asked for
// has a figure.
void expect_whole_row(const RunResult &r, const std::string &what) {
    const size_t row = r.out.find("\n            1024       4");
    ASSERT_NE(row, std::string::npos) << what << "\n" << r.out;
    const std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
    int figures = 0;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && line[i] == ' ') i++;
        if (i < line.size()) figures++;
        while (i < line.size() && line[i] != ' ') i++;
    }
    // File size, record length and nine figures.
    EXPECT_EQ(figures, 11) << what << ": " << line;
}

TEST(AsyncMode, EveryTestVerifiesAtEachDepthAndKind) {
    ScratchDir probe;
    const bool direct = direct_io_works(probe.path());
    for (const char *kind : {"-k", "-H"})
        for (const char *depth : {"1", "4", "64"})
            for (bool odirect : {false, true}) {
                if (odirect && !direct) continue;
                ScratchDir dir;
                std::vector<std::string> args = {kind, depth, "-V", "165", "-s", "1m", "-r", "4", "--quiet-warnings"};
                if (odirect) args.push_back("-I");
                RunResult r = testsupport::run_tamvel(with(args, ASYNC_TESTS), dir.path());
                const std::string what = std::string(kind) + " " + depth + (odirect ? " -I" : "");
                EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
                EXPECT_NE(
                    r.out.find("\tI/O engine: io_uring, " + std::string(depth) + " requests in flight per stream\n"),
                    std::string::npos)
                    << what;
                expect_whole_row(r, what);
                EXPECT_TRUE(dir.entries().empty()) << what << ": left " << dir.entries().size();
            }
}

TEST(AsyncMode, DepthZeroRunsOneInFlightAndTheDocumentSaysSo) {
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(
        {"-H", "0", "-s", "256", "-r", "4", "-i", "0", "-i", "1", "--json", "r.json", "--quiet-warnings"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\tPOSIX async I/O (with bcopy). Depth 0\n\tI/O engine: io_uring, 1 requests in flight per "
                         "stream\n"),
              std::string::npos)
        << r.out;
    const json d = json::parse(testsupport::read_file(dir.file("r.json")));
    EXPECT_EQ(d["settings"]["io_engine"], "io_uring");
    EXPECT_EQ(d["settings"]["iodepth"], 1);
    for (const json &t : d["single_stream"]["rows"][0]["tests"]) {
        if (t["status"] != "ok") continue;
        EXPECT_EQ(t["max_in_flight"], 1) << t.dump();
    }
}

// Thread and process streams each run their own ring: every phase with an
// asynchronous step verifies, the streams' rings fill to the depth (the
// file holds more records than the depth), and with -Q the phase's latency
// covers every stream's records.
class AsyncStreams : public ::testing::TestWithParam<bool> {};

TEST_P(AsyncStreams, FillTheirRings) {
    const bool threads = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = {"-k",  "8",  "-V", "165", "-Q", "-t",     "3",      "-s",
                                     "512", "-r", "4",  "-i",  "0",  "-i",     "1",      "-i",
                                     "2",   "-i", "3",  "-i",  "5",  "--json", "r.json", "--quiet-warnings"};
    if (threads) args.insert(args.begin(), "-T");
    RunResult r = testsupport::run_tamvel(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\tLatency of every record, submission to completion \t= p50 "), std::string::npos) << r.out;
    const json d = json::parse(testsupport::read_file(dir.file("r.json")));
    int phases = 0;
    for (const json &ph : d["throughput"]["runs"][0]["phases"]) {
        if (ph["status"] != "ok") continue;
        phases++;
        // A reader that the stonewall stopped early (on a busy machine, before
        // its first record) held fewer; the first to finish held the depth.
        EXPECT_EQ(ph["max_in_flight"], 8) << ph["phase"];
        const bool to_the_end = ph["phase"] == "initial writers" || ph["phase"] == "random writers";
        for (const json &st : ph["streams"]) {
            EXPECT_LE(st["max_in_flight"], 8) << ph["phase"];
            if (!to_the_end) continue;
            EXPECT_EQ(st["max_in_flight"], 8) << ph["phase"];
        }
        ASSERT_TRUE(ph.contains("latency")) << ph["phase"];
        // The writers run to their end: 3 streams of 128 records.
        if (ph["phase"] == "initial writers") {
            EXPECT_EQ(ph["latency"]["count"], 3 * 128);
        }
    }
    // Write, rewrite, read, re-read, reverse, stride, random read and write.
    EXPECT_EQ(phases, 8);
    for (const std::string &e : dir.entries()) {
        EXPECT_TRUE(e == "r.json" || e.rfind("Child_", 0) == 0) << "left " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndProcesses, AsyncStreams, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Threads" : "Processes"; });

// A record damaged on disk is found at its own number, with the no-copy
// status under -k and the copy status under -H.
TEST(AsyncMode, ADamagedRecordIsFoundAtItsNumber) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"-k", "4", "-i", "0", "-i", "1"}, 62},
        {{"-H", "4", "-i", "0", "-i", "1"}, 63},
        {{"-k", "16", "-i", "0", "-i", "3"}, 80},
        {{"-H", "16", "-i", "0", "-i", "5"}, 90},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        // Write the file and keep it, then damage record 37 and read it back.
        RunResult w = testsupport::run_tamvel(
            {"-V", "165", "-w", "-s", "256", "-r", "4", "-+n", "-i", "0", "--quiet-warnings"}, dir.path());
        ASSERT_EQ(w.status, 0) << w.out;
        const int fd = open(dir.file("tamvel.tmp").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const char junk[16] = "damaged record!";
        ASSERT_EQ(pwrite(fd, junk, sizeof junk, 37 * 4096 + 100), static_cast<ssize_t>(sizeof junk));
        close(fd);
        std::vector<std::string> args = {"-V", "165", "-s", "256", "-r", "4", "-+n", "--quiet-warnings"};
        // The read passes start from the damaged file: no write test.
        std::vector<std::string> reads;
        for (size_t i = 0; i < c.args.size(); i++) {
            if (c.args[i] == "-i" && c.args[i + 1] == "0")
                i++;
            else
                reads.push_back(c.args[i]);
        }
        RunResult r = testsupport::run_tamvel(with(args, reads), dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[3] << "\n" << r.out;
        EXPECT_NE(r.out.find("Record # 37 Record size 4 kb \n"), std::string::npos) << r.out;
    }
}

// A write the file system refuses (a full small tmpfs) says so as the
// descriptor path does and leaves nothing behind.
TEST(AsyncMode, AFullFileSystemEndsTheWriteWithItsMessage) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    ScratchDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m"), 0);
    RunResult r =
        testsupport::run_tamvel({"-k", "16", "-s", "4m", "-r", "64", "-i", "0", "-+n", "--quiet-warnings"}, mnt);
    struct stat st;
    const bool file_left = stat((mnt + "/tamvel.tmp").c_str(), &st) == 0;
    umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nError writing block "), std::string::npos) << r.out;
    EXPECT_NE((r.out + r.err).find("No space left on device"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(file_left);
}

// An interrupt with records in flight ends the run through the abort path
// at once: the file goes, nothing is left in flight.
TEST(AsyncMode, AnInterruptWithRecordsInFlightLeavesNothing) {
    ScratchDir dir;
    RunResult r = testsupport::run(
        TAMVEL_BIN, {"-k", "64", "-s", "256m", "-r", "4", "-i", "0", "-i", "1", "-i", "2", "--quiet-warnings"},
        dir.path(), 120, {}, testsupport::Interrupt{SIGINT, 0, dir.file("tamvel.tmp"), "", 300});
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    EXPECT_LT(r.after_signal_s, 5.0);
    EXPECT_NE(r.out.find("\ntamvel: interrupted\n"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.entries().empty()) << "left " << dir.entries().size();
}

// The refusals before the first test: no io_uring (the text and status of
// a build without asynchronous I/O, and no engine line), a depth above the
// ring's limit, buffers that cannot fit in memory, a bad --iodepth.
TEST(AsyncMode, RefusalsBeforeTheFirstTest) {
    struct Case {
        std::vector<std::string> args;
        bool without_ring;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"-k", "4"}, true, 19, "\n\tSorry ... This version does not support async I/O\n"},
        {{"-H", "4"}, true, 19, "\n\tSorry ... This version does not support async I/O\n"},
        {{"--iodepth", "4"}, true, 19, "\n\tSorry ... This version does not support async I/O\n"},
        {{"-B", "-k", "4"}, true, 18, "\n\tSorry ... Only mmap or async but not both\n"},
        {{"-B", "-k", "4"}, false, 18, "\n\tSorry ... Only mmap or async but not both\n"},
        {{"-k", "4097"}, false, 205, "\n\tAn I/O depth of 4097 is more than the 4096 requests a ring takes.\n"},
        {{"--iodepth=5000"}, false, 205, "\n\tAn I/O depth of 5000 is more than the 4096 requests a ring takes.\n"},
        {{"-k", "4096", "-r", "16m", "-t", "256"}, false, 206, "do not fit the "},
        {{"--iodepth", "x"},
         false,
         98,
         "tamvel: --iodepth x: give the requests in flight per stream, a whole number\n"},
        {{"--iodepth", "-1"},
         false,
         98,
         "tamvel: --iodepth -1: give the requests in flight per stream, a whole number\n"},
        {{"--iodepth", "2", "--iodepth", "3"}, false, 17, "tamvel: --iodepth is given twice\n"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        RunResult r = c.without_ring ? testsupport::run_tamvel_without_io_uring(c.args, dir.path())
                                     : testsupport::run_tamvel(c.args, dir.path());
        std::string what;
        for (const auto &a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << what << "\n" << r.out;
        if (c.without_ring) {
            EXPECT_EQ(r.out.find("I/O engine"), std::string::npos) << what;
        }
        EXPECT_TRUE(dir.entries().empty()) << what;
    }
    // --iodepth is -k where it stands: the same mode lines.
    ScratchDir dir;
    RunResult r =
        testsupport::run_tamvel({"--iodepth", "2", "-s", "64", "-r", "4", "-i", "0", "--quiet-warnings"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\tPOSIX Async I/O (no bcopy). Depth 2 \n\tI/O engine: io_uring, 2 requests in flight per "
                         "stream\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\tCommand line used: "), std::string::npos);
}

}  // namespace
