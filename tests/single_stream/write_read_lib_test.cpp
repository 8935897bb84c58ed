// The write and read tests called directly, with their options set.
#include <signal.h>
#include <sys/wait.h>

// The sanitizer build makes g++ 12 see uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "tamvel/single_stream/pass_common.h"
#include "tests/single_stream/stream_fixture.h"

using streamtest::StreamTest;

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

long long first_word(const std::string &data, size_t off) {
    long long w;
    memcpy(&w, data.data() + off, 8);
    return w;
}

long long pattern_word() { return (static_cast<long long>(pattern) << 32) | pattern; }

long long slot1, slot2;
void call_write(long long kb, long long rl) { write_perf_test(kb, rl, &slot1, &slot2); }
void call_read(long long kb, long long rl) { read_perf_test(kb, rl, &slot1, &slot2); }

}  // namespace

TEST(PassRate, UnitsFollowTheOutputMode) {
    struct Case {
        flag8 ops, ms;
        double seconds;
        long long count;
        unsigned long long rate;
    } cases[] = {
        {0, 0, 1.0, 1048576, 1024},                           // bytes per second, shifted to KB
        {0, 0, 0.5, 1048576, 2048}, {1, 0, 0.5, 2000, 4000},  // records per second
        {0, 1, 0.5, 2000, 250},                               // microseconds per record
        {0, 0, 0.001, 0, 0},                                  // nothing moved
        {0, 1, 0.001, 0, 0},                                  // no records: no per-record time
    };
    for (const Case &c : cases) {
        OPS_flag = c.ops;
        MS_flag = c.ms;
        EXPECT_EQ(pass_rate(c.seconds, c.count), c.rate) << c.seconds << " s, " << c.count;
        EXPECT_EQ(pass_count(7, 7 * 4096), (c.ops || c.ms) ? 7 : 7 * 4096);
    }
    OPS_flag = MS_flag = 0;
}

TEST_F(StreamTest, WriteLeavesAFileOfWholeRecordsWithThePatternAndStoresTwoResults) {
    long long d1;
    std::vector<long long> cols = write_test(100, 8192, &d1);  // 12 whole records
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_GT(cols[0], 0);
    EXPECT_GT(cols[1], 0);
    EXPECT_EQ(d1, cols[0]);
    EXPECT_EQ(current_x, 2);
    EXPECT_EQ(report_array[0][0], cols[0]);
    EXPECT_EQ(report_array[1][0], cols[1]);
    std::string data = file("tamvel.tmp");
    ASSERT_EQ(data.size(), 12u * 8192);
    for (size_t off = 0; off < data.size(); off += 4096) EXPECT_EQ(first_word(data, off), pattern_word());

    std::vector<long long> r = read_test(100, 8192, &d1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GT(r[0], 0);
    EXPECT_GT(r[1], 0);
    EXPECT_EQ(d1, r[0]);
    EXPECT_EQ(current_x, 4);
}

TEST_F(StreamTest, ColumnsHaveTheirWidths) {
    std::string w = captured([] {
        long long a, b;
        write_perf_test(64, 4096, &a, &b);
    });
    EXPECT_TRUE(std::regex_match(w, std::regex("[ 0-9]{8}[ 0-9]{8}"))) << w;
    std::string r = captured([] {
        long long a, b;
        read_perf_test(64, 4096, &a, &b);
    });
    EXPECT_TRUE(std::regex_match(r, std::regex("[ 0-9]{9}[ 0-9]{9}"))) << r;
    silent = 1;
    EXPECT_EQ(captured([] {
                  long long a, b;
                  write_perf_test(64, 4096, &a, &b);
              }),
              "");
    EXPECT_EQ(current_x, 6) << "silent still stores";
}

TEST_F(StreamTest, NoRetestRunsOnePassAndStoresZeroForTheSecond) {
    noretest = 1;
    cpuutilflag = 1;
    std::vector<long long> w = write_test(64, 4096);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_GT(w[0], 0);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(runtimes[1][0].walltime, 0.0f);
    std::vector<long long> r = read_test(64, 4096);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GT(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(current_x, 4);
}

TEST_F(StreamTest, AFileSmallerThanARecordIsAPassBelowTheClockResolution) {
    // A coarse clock makes the empty pass shorter than it can tell, however
    // slow this build is.
    const double saved = time_res;
    time_res = 1.0;
    std::vector<long long> w = write_test(1, 4096);
    time_res = saved;
    EXPECT_EQ(w, (std::vector<long long>{0, 0}));
    EXPECT_EQ(res_prob, 1);
    EXPECT_EQ(rec_prob, 4096);
}

// Each unit's pass measures. What each unit is, from one and the same
// timing, is the table above: rates of passes timed apart move with the
// machine's load (one was seen to move twentyfold), so they are not set
// against each other here.
TEST_F(StreamTest, OpsAndMicrosecondModesChangeTheUnit) {
    write_test(4096, 65536);
    for (int mode = 0; mode < 3; mode++) {
        OPS_flag = mode == 1;
        MS_flag = mode == 2;
        EXPECT_GT(read_test(4096, 65536)[0], 0) << mode;
    }
    OPS_flag = MS_flag = 0;
}

TEST_F(StreamTest, LatencyFilesHoldAHeaderOnceALinePerRecordAndASummaryPerPass) {
    Q_flag = 1;
    write_test(16, 4096);
    write_test(16, 4096);  // same process: no second header
    read_test(16, 4096);
    fflush(nullptr);
    const std::regex rec(" {0,9}[0-9]+ {1,10}-?[0-9]+ +4096");
    const std::regex summary(
        "System time +[0-9]+\\.[0-9]{3} User time +[0-9]+\\.[0-9]{3} Real +[0-9]+\\.[0-9]{3}  \\(seconds\\)");
    for (const char *name : {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}) {
        std::string text = file(name);
        std::vector<std::string> l = lines(text);
        ASSERT_FALSE(l.empty()) << name;
        EXPECT_EQ(text.rfind("Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n", 0), 0u) << name;
        size_t headers = 0, records = 0, summaries = 0;
        std::vector<long long> offsets;
        for (const std::string &s : l) {
            if (s.find("Offset in Kbytes") != std::string::npos)
                headers++;
            else if (std::regex_match(s, rec)) {
                records++;
                offsets.push_back(atoll(s.c_str()));
                EXPECT_EQ(s.size(), 32u) << s;
            } else if (std::regex_match(s, summary))
                summaries++;
            else
                EXPECT_EQ(s, "") << name;
        }
        bool write_file = strstr(name, "wol") != nullptr;
        EXPECT_EQ(headers, 1u) << name;
        EXPECT_EQ(records, write_file ? 8u : 4u) << name;
        EXPECT_EQ(summaries, write_file ? 2u : 1u) << name;
        EXPECT_EQ(std::vector<long long>(offsets.begin(), offsets.begin() + 4), (std::vector<long long>{0, 4, 8, 12}))
            << name;
    }
}

TEST_F(StreamTest, MultiBufferWritesFromTheWorkArea) {
    // Everything but the page words of the written file comes from the
    // record buffer: the start of mainbuffer, or with -m a place in mbuffer.
    memset(mainbuffer, 'A', 65536);
    memset(mbuffer, 'M', MAXBUFFERSIZE);
    write_test(64, 8192);
    EXPECT_EQ(file("tamvel.tmp")[100], 'A');
    multi_buffer = 1;
    fetchon = 0;
    write_test(64, 8192);
    std::string data = file("tamvel.tmp");
    EXPECT_EQ(data[100], 'M');
    EXPECT_EQ(first_word(data, 4096), pattern_word()) << "each moved buffer is filled";
    memset(mainbuffer, 0, 65536);
    memset(mbuffer, 0, MAXBUFFERSIZE);
}

TEST_F(StreamTest, PurgeWalksThePurgeArea) {
    // A purge area that cannot be touched shows whether each record is
    // purged: the test dies only when it is.
    char *saved = pbuffer;
    pbuffer = static_cast<char *>(mmap(nullptr, 3 * cache_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    write_test(64, 4096);
    read_test(64, 4096);
    // A fault, or the sanitizer's report of one.
    auto died = [](int st) {
        return (WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV) || (WIFEXITED(st) && WEXITSTATUS(st) == 1);
    };
    purge = 1;
    EXPECT_EXIT(
        {
            call_write(64, 4096);
            exit(0);
        },
        died, "");
    purge = 0;
    write_test(64, 4096);  // the dead write left an empty file
    purge = 1;
    EXPECT_EXIT(
        {
            call_read(64, 4096);
            exit(0);
        },
        died, "");
    munmap(pbuffer, 3 * cache_size);
    pbuffer = saved;
}

TEST_F(StreamTest, ComputeDelaysAreSpentButNotCounted) {
    // 4 records, 10 ms before each, two passes: at least 80 ms spent; had the
    // delays been counted, 256 KB in 40 ms would be at most 6400 KB/s.
    write_test(256, 65536);
    compute_flag = 1;
    compute_time = 0.010f;
    for (int t = 0; t < 2; t++) {
        double start = time_so_far();
        std::vector<long long> cols = t == 0 ? write_test(256, 65536) : read_test(256, 65536);
        EXPECT_GE(time_so_far() - start, 0.080);
        ASSERT_EQ(cols.size(), 2u);
        EXPECT_GT(cols[0], 20000);
        EXPECT_GT(cols[1], 20000);
    }
}

TEST_F(StreamTest, DiagnosticWriteIsReadBackAndVerified) {
    diag_v = 1;
    sverify = 0;
    no_unlink = 1;
    write_test(64, 4096);
    std::string data = file("tamvel.tmp");
    // (Records 0 and 1 share a seed: the generator takes 0 as 1.)
    EXPECT_NE(data.substr(4096, 4096), data.substr(8192, 4096)) << "each record gets its own content";
    std::vector<long long> r = read_test(64, 4096);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GT(r[0], 0);
}

TEST_F(StreamTest, MappedWriteAndReadGoThroughTheMap) {
    mmapflag = mmapnsflag = 1;
    std::vector<long long> w = write_test(64, 4096);
    ASSERT_EQ(w.size(), 2u);
    std::string data = file("tamvel.tmp");
    ASSERT_EQ(data.size(), 65536u);
    for (size_t off = 0; off < data.size(); off += 4096) EXPECT_EQ(first_word(data, off), pattern_word());
    std::vector<long long> r = read_test(64, 4096);
    EXPECT_GT(r[0], 0);
}

TEST_F(StreamTest, ReadFailuresEndTheRunWithTheirCodes) {
    write_test(64, 4096);
    ASSERT_EQ(truncate("tamvel.tmp", 10000), 0);
    EXPECT_EXIT(call_read(64, 4096), ::testing::ExitedWithCode(EXIT_READ_BLOCK), "");
    EXPECT_FALSE(testsupport::file_exists("tamvel.tmp")) << "a failed test leaves no test file";
    write_test(64, 4096);
    ASSERT_EQ(truncate("tamvel.tmp", 100), 0);
    EXPECT_EXIT(call_read(64, 4096), ::testing::ExitedWithCode(EXIT_FIRST_PAGE), "");
}
