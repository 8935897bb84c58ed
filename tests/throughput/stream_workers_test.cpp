// The stream workers through the program: a stream writes and visits the
// same as a thread as it does as a process, its side files carry their
// names and headers, and a reader that finds wrong data or no file ends the
// run with its own status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/throughput/tp_support.h"

namespace {

using namespace tp_test;
using testsupport::read_file;
using testsupport::run_tamvel;
using testsupport::write_file;

std::vector<std::string> with_threads(std::vector<std::string> args, bool threads) {
    if (threads) args.insert(args.begin(), "-T");
    return args;
}

std::string dummy(long long k) { return "tamvel.DUMMY." + std::to_string(k); }

// The first column of a latency file: the offsets in the order visited.
std::vector<long long> offsets_of(const std::string &text) {
    std::vector<long long> v;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) v.push_back(std::stoll(line));
    return v;
}

// Runs that spend most of their time in the pauses between phases go side
// by side.
std::future<RunResult> start(std::vector<std::string> args, const std::string &dir, int timeout_s = 120) {
    return std::async(std::launch::async, [args, dir, timeout_s] { return run_tamvel(args, dir, timeout_s); });
}

struct EqualityCase {
    const char *what;
    std::vector<std::string> args;
    const char *telemetry;  // a write telemetry file's lines, or none
};

// Stream k's file is the same whether k ran as a thread or as a process:
// its diagnostic words (seeded from the stream's number), its duplicate-
// content records, and under -X its own record lengths.
TEST(StreamWorkers, ThreadStreamsWriteWhatProcessStreamsWrite) {
    std::string traj;
    // Records of three lengths, last offset first.
    for (int i = 47; i >= 0; i--) traj += std::to_string(i * 8192) + " " + std::to_string((i % 3 + 1) * 2048) + "\n";
    const EqualityCase cases[] = {
        {"diagnostic", {"-t", "3", "-s", "128", "-r", "4", "-i", "0", "-+d", "-w"}, nullptr},
        {"dedup",
         {"-t", "3", "-s", "128", "-r", "4", "-i", "0", "-+n", "-w", "-+w", "40", "-+y", "60", "-+C", "30"},
         nullptr},
        {"telemetry", {"-t", "3", "-i", "0", "-+n", "-w", "-X", "traj.txt"}, traj.c_str()},
    };
    ScratchDir dirs[3][2];
    std::future<RunResult> runs[3][2];
    for (int i = 0; i < 3; i++) {
        for (int m = 0; m < 2; m++) {
            if (cases[i].telemetry) write_file(dirs[i][m].file("traj.txt"), cases[i].telemetry);
            runs[i][m] = start(with_threads(cases[i].args, m == 1), dirs[i][m].path());
        }
    }
    for (int i = 0; i < 3; i++) {
        const EqualityCase &c = cases[i];
        const ScratchDir &procs = dirs[i][0], &threads = dirs[i][1];
        RunResult p = runs[i][0].get();
        RunResult t = runs[i][1].get();
        ASSERT_EQ(p.status, 0) << c.what << p.out;
        ASSERT_EQ(t.status, 0) << c.what << t.out;
        for (long long k = 0; k < 3; k++) {
            const std::string a = read_file(procs.file(dummy(k)));
            const std::string b = read_file(threads.file(dummy(k)));
            ASSERT_FALSE(a.empty()) << c.what << k;
            EXPECT_TRUE(a == b) << c.what << ": stream " << k << " differs (" << a.size() << " / " << b.size()
                                << " bytes)";
            if (k > 0 && !c.telemetry) {
                EXPECT_FALSE(a == read_file(procs.file(dummy(0)))) << c.what << ": streams differ";
            }
        }
        if (c.telemetry) {
            EXPECT_EQ(read_file(threads.file(dummy(1))).size(), 47u * 8192 + 6144);
        }
    }
}

// The random streams visit the records in the same order as threads as they
// do as processes (every process computes the permutation from seed 0).
TEST(StreamWorkers, RandomStreamsVisitTheSameRecords) {
    const std::vector<std::string> args = {"-t", "2", "-s", "256", "-r", "4", "-i", "0", "-i", "2", "-+n", "-x", "-Q"};
    ScratchDir procs, threads;
    std::future<RunResult> pr = start(args, procs.path()), tr = start(with_threads(args, true), threads.path());
    RunResult p = pr.get(), t = tr.get();
    ASSERT_EQ(p.status, 0) << p.out;
    ASSERT_EQ(t.status, 0) << t.out;
    for (const char *f : {"Child_0_randrol.dat", "Child_1_randwol.dat"}) {
        std::vector<long long> a = offsets_of(read_file(procs.file(f)));
        std::vector<long long> b = offsets_of(read_file(threads.file(f)));
        ASSERT_EQ(a.size(), 64u) << f;
        EXPECT_EQ(a, b) << f;
        std::vector<long long> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        for (long long i = 0; i < 64; i++) ASSERT_EQ(sorted[static_cast<size_t>(i)], 4 * i) << f;
        EXPECT_NE(a, sorted) << f << " is shuffled";
    }
}

// Every phase's latency file per stream, with its header, one line per
// record; the log of each stream holds a start and a finish line per phase.
TEST(StreamWorkers, LatencyFilesAndLogsPerStream) {
    ScratchDir dir;
    RunResult r = run_tamvel({"-T", "-t", "2", "-s", "64", "-r", "4", "-x", "-Q", "-+T"}, dir.path(), 180);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string one_blank = "Offset in Kbytes   Latency in microseconds Transfer size in bytes\n";
    const std::string two_blanks = "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";
    // Stream 0 reads in the mixed workload, stream 1 writes.
    const struct {
        const char *suffix;
        int headers[2];
    } files[] = {{"wol", {1, 1}},   {"rwol", {1, 1}},  {"rol", {1, 1}},     {"rrol", {1, 1}},
                 {"revol", {1, 1}}, {"strol", {1, 1}}, {"randrol", {2, 1}}, {"randwol", {1, 2}}};
    for (const auto &f : files) {
        for (int k = 0; k < 2; k++) {
            const std::string name = "Child_" + std::to_string(k) + "_" + f.suffix + ".dat";
            const std::string text = read_file(dir.file(name));
            const std::string &header = std::string(f.suffix) == "wol" ? one_blank : two_blanks;
            ASSERT_EQ(text.compare(0, header.size(), header), 0) << name << ":\n" << text.substr(0, 80);
            EXPECT_EQ(static_cast<int>(count_of(text, "Offset in Kbytes")), f.headers[k]) << name;
            EXPECT_EQ(count_of(text, "\n"), static_cast<size_t>(f.headers[k]) * 17) << name;
        }
    }
    for (int k = 0; k < 2; k++) {
        const std::string log = read_file(dir.file("Child_" + std::to_string(k) + ".log"));
        size_t at = 0;
        for (const char *label :
             {"Write test", "Rewrite test", "Read test", "Reread test", "Reverse read", "Stride test", "Random read",
              k == 0 ? "Random read" : "Random write", "Random write"}) {
            for (const char *when : {" start: ", " finished: "}) {
                const std::string line = std::string(label) + when;
                at = log.find(line, at);
                ASSERT_NE(at, std::string::npos) << k << ": " << line << " in\n" << log;
                ASSERT_EQ(log.compare(at + 25, 1, " "), 0) << "label padded to 25: " << line;
            }
        }
    }
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
}

// A reader that finds another pattern, or no file at all, ends the run, as
// a process and as a thread, with the single-stream status of the same
// failure (its own is on the line that names it), and no stream file stays.
TEST(StreamWorkers, ReaderFailuresEndTheRunWithTheirStatus) {
    ScratchDir written;
    RunResult w =
        run_tamvel({"-t", "2", "-s", "64", "-r", "4", "-i", "0", "-+n", "-w", "-V", "17"}, written.path(), 60);
    ASSERT_EQ(w.status, 0) << w.out;
    const struct {
        const char *test;
        int bad_data, no_file;        // the run's status
        int stream_bad, stream_none;  // the stream's own
    } cases[] = {{"3", 81, 75, 146, 140}, {"5", 90, 86, 151, 147}, {"2", 72, 66, 162, 156}};
    struct one {
        const char *test;
        bool threads, have_files;
        int want, stream_status;
        ScratchDir dir;
        std::future<RunResult> run;
    };
    std::vector<std::unique_ptr<one>> all;
    for (const auto &c : cases) {
        for (bool threads : {false, true}) {
            for (bool have_files : {true, false}) {
                auto o = std::make_unique<one>();
                o->test = c.test;
                o->threads = threads;
                o->have_files = have_files;
                o->want = have_files ? c.bad_data : c.no_file;
                o->stream_status = have_files ? c.stream_bad : c.stream_none;
                if (have_files)
                    for (long long k = 0; k < 2; k++)
                        write_file(o->dir.file(dummy(k)), read_file(written.file(dummy(k))));
                o->run =
                    start(with_threads({"-t", "2", "-s", "64", "-r", "4", "-i", c.test, "-+n", "-V", "34"}, threads),
                          o->dir.path(), 60);
                all.push_back(std::move(o));
            }
        }
    }
    for (auto &o : all) {
        RunResult r = o->run.get();
        EXPECT_EQ(r.status, o->want) << "-i " << o->test << (o->threads ? " threads" : " processes") << "\n" << r.out;
        EXPECT_NE(r.out.find(" with status " + std::to_string(o->stream_status)), std::string::npos) << r.out;
        if (o->have_files) {
            EXPECT_NE(r.out.find("Error in file: Position"), std::string::npos) << r.out;
        }
        EXPECT_EQ(entries_with(o->dir, "DUMMY"), std::vector<std::string>{}) << o->test;
    }
}

// Stream 1 is released well after stream 0 has finished: in every phase
// it reports less than its file (the writers keep writing to the end, the
// readers stop), and the files it leaves are whole: a later run that reads
// them all with -x (and -w, which keeps the diagnostic words independent
// of the start-up time) finds every record's diagnostic words in place.
TEST(StreamWorkers, StonewalledWritersStillWriteTheirWholeFile) {
    ScratchDir dir;
    RunResult r =
        run_tamvel({"-t", "2", "-s", "256", "-r", "4", "-d", "400000", "-i", "0", "-i", "2", "-+n", "-C", "-w", "-+d"},
                   dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out;
    auto streams = child_lines(r.out, 6);
    ASSERT_EQ(streams.size(), 6u) << r.out;
    for (size_t phase = 0; phase < 3; phase++) {
        EXPECT_EQ(streams[2 * phase].first, 256.0) << phase << r.out;
        EXPECT_LT(streams[2 * phase + 1].first, 256.0) << phase << r.out;
    }
    for (long long k = 0; k < 2; k++) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(dummy(k)).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 256 * 1024);
    }
    RunResult check =
        run_tamvel({"-t", "2", "-s", "256", "-r", "4", "-i", "1", "-+n", "-x", "-+d", "-C", "-w"}, dir.path(), 60);
    EXPECT_EQ(check.status, 0) << check.out;
    auto read = child_lines(check.out, 2);
    ASSERT_EQ(read.size(), 2u) << check.out;
    EXPECT_EQ(read[1].first, 256.0);
}

// A latency file that cannot be opened (its name is taken by a directory)
// ends that stream, after the go, with 40; the run does not report success.
TEST(StreamWorkers, SideFileThatCannotBeOpenedEndsTheRun) {
    ScratchDir procs, threads;
    const std::vector<std::string> args = {"-t", "2", "-s", "64", "-r", "4", "-i", "0", "-+n", "-Q"};
    for (const ScratchDir *d : {&procs, &threads}) ASSERT_EQ(mkdir(d->file("Child_1_wol.dat").c_str(), 0700), 0);
    std::future<RunResult> pr = start(args, procs.path()), tr = start(with_threads(args, true), threads.path());
    for (auto *f : {&pr, &tr}) {
        RunResult r = f->get();
        EXPECT_EQ(r.status, 40) << r.out;
        EXPECT_NE(r.out.find("Unable to open Child_1_wol.dat\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(entries_with(procs, "DUMMY"), std::vector<std::string>{});
    EXPECT_EQ(entries_with(threads, "DUMMY"), std::vector<std::string>{});
}

}  // namespace
