// The driver: which rows a run prints, in which order, and what the header
// looks like.
// The sanitizer build inlines std::regex deeply enough for a false
// maybe-uninitialized warning inside <functional>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

typedef std::vector<std::pair<long long, long long>> Rows;

// The (file size, record length) pairs of the live table's rows.
Rows rows_of(const std::string &out) {
    Rows rows;
    std::istringstream in(out);
    std::string line;
    std::regex row("^ *(\\d+) +(\\d+)( .*)?$");
    std::smatch m;
    while (std::getline(in, line))
        if (line.size() >= 24 && std::regex_match(line, m, row) &&
            line.substr(0, 16).find_first_not_of(' ') != std::string::npos)
            rows.emplace_back(std::stoll(m[1]), std::stoll(m[2]));
    return rows;
}

Rows grid(std::vector<long long> files, long long min_rec, long long max_rec) {
    Rows rows;
    for (long long f : files)
        for (long long r = min_rec; r <= max_rec && r <= f; r *= 2) rows.emplace_back(f, r);
    return rows;
}

RunResult run(const std::vector<std::string> &args) {
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(args, dir.path(), 240);
    EXPECT_TRUE(dir.entries().empty());
    return r;
}

TEST(Driver, AutomaticModeWalksEveryRecordLengthUpToTheFileSize) {
    RunResult r = run({"-a", "-g", "256", "-i", "0", "-+n"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(rows_of(r.out), grid({64, 128, 256}, 4, 256));
}

TEST(Driver, LargeFilesSkipSmallRecordsUnlessCrossOverIsOff) {
    RunResult r = run({"-a", "-n", "16m", "-g", "32m", "-i", "0", "-+n"});
    ASSERT_EQ(r.status, 0) << r.out;
    Rows want = grid({16384}, 4, 16384);
    Rows big = grid({32768}, 64, 16384);
    want.insert(want.end(), big.begin(), big.end());
    EXPECT_EQ(rows_of(r.out), want);

    RunResult z = run({"-a", "-z", "-n", "32m", "-g", "32m", "-i", "0", "-+n"});
    ASSERT_EQ(z.status, 0) << z.out;
    EXPECT_EQ(rows_of(z.out), grid({32768}, 4, 16384));
}

TEST(Driver, SizeListsWalkExactlyTheValuesGiven) {
    struct {
        std::vector<std::string> args;
        Rows rows;
    } cases[] = {
        // A list out of order skips what is not larger than the value before.
        {{"-s", "128", "-s", "64", "-i", "0"}, grid({128}, 4, 128)},
        {{"-s", "64", "-s", "128", "-r", "8", "-i", "0"}, {{64, 8}, {128, 8}}},
        {{"-s", "64", "-r", "4", "-r", "16", "-i", "0"}, {{64, 4}, {64, 16}}},
        {{"-s", "64", "-r", "4", "-i", "0"}, {{64, 4}}},
        {{"-s", "64", "-i", "0"}, {{64, 4}}},
        // The largest size whose byte count fits still makes its row (the
        // mixed test does nothing in a single stream, so no file is written).
        {{"-s", "9007199254740991", "-i", "8"}, {{9007199254740991LL, 4}}},
        {{"-a", "-n", "64", "-g", "64", "-y", "16", "-q", "32", "-i", "0"}, {{64, 16}, {64, 32}}},
        {{"-a", "-g", "256", "-+x", "4", "-i", "0"},
         {{64, 4}, {64, 16}, {64, 64}, {256, 4}, {256, 16}, {256, 64}, {256, 256}}},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(rows_of(r.out), c.rows) << c.args[0] << " " << c.args[1] << " " << c.args[2] << " " << c.args[3];
    }
}

TEST(Driver, RecordListOutOfOrderIsAMinimumAboveTheMaximum) {
    RunResult r = run({"-+s", "-s", "64", "-r", "16", "-r", "4", "-i", "0"});
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.out, "Error: minimum record size 16 KB is greater than maximum record size 4 KB\n ");
}

TEST(Driver, ObsoleteAutoModeTwoRunsOnlyWriteAndRead) {
    RunResult r = run({"-A", "-g", "128"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("                                                  \n"
                         "              KB  reclen   write rewrite    read    reread\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows_of(r.out), grid({64, 128}, 4, 128));
    // Each row holds exactly four results.
    std::regex row("\n {0,15}\\d+ +\\d+ +\\d+ +\\d+ +\\d+ +\\d+\n");
    EXPECT_TRUE(std::regex_search(r.out, row));
}

TEST(Driver, LeftOutTestsPrintTheirPadding) {
    RunResult r = run({"-s", "64", "-r", "4", "-i", "0"});
    ASSERT_EQ(r.status, 0) << r.out;
    // 16 + 8 columns, two results of 8, then the padding of tests 1 to 8.
    std::regex row("\n {10,15}64       4[ 0-9]{8}[ 0-9]{8}" + std::string(18 + 16 + 8 + 8 + 8 + 18 + 16, ' ') + "\n");
    EXPECT_TRUE(std::regex_search(r.out, row)) << r.out;
}

TEST(Driver, RecordLongerThanTheSmallestFileStopsAutomaticMode) {
    RunResult r = run({"-+s", "-a", "-n", "128", "-y", "256"});
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.out, "Error: record length 262144 is greater than filesize 128 KB\n ");
}

TEST(Driver, HeaderForms) {
    const std::string full_top =
        "                                                            random  random    bkwd   record   stride                                   \n";
    const std::string full_second =
        "              KB  reclen   write rewrite    read    reread    read   write    read  rewrite     read   fwrite frewrite   fread  freread\n";
    const std::string mmap_second =
        "              KB  reclen   write rewrite    read    reread    read   write    read  rewrite     read                                   \n";
    struct {
        std::vector<std::string> args;
        std::string header;
    } cases[] = {
        {{"-s", "64", "-i", "0"}, full_top + full_second},
        {{"-s", "64", "-i", "0", "-E"}, full_top + full_second},
        {{"-s", "64", "-i", "0", "-B"}, full_top + mmap_second},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("record size.\n" + c.header), std::string::npos) << c.args.back() << "\n" << r.out;
    }
}

}  // namespace

namespace {

TEST(Driver, PeakMemoryDoesNotGrowWithTheFileSize) {
    long small = 0;
    for (const char *size : {"16m", "256m"}) {
        for (const char *rec : {"4", "16m"}) {
            RunResult r = run({"-s", size, "-r", rec, "-i", "0", "-i", "1", "-+n"});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_LT(r.max_rss_kb, 64 * 1024) << size << " " << rec;
            if (std::string(rec) != "4") continue;
            if (small == 0) {
                small = r.max_rss_kb;
            } else {
                EXPECT_LT(r.max_rss_kb, small + 4096) << size;
            }
        }
    }
}

}  // namespace

#include "tamvel/ground/config.h"
#include "tamvel/ground/size_lists.h"

namespace {

// The sizes are walked for the whole run's plan and again for the run (and
// for each repetition): each walk has the list once, not a list grown by
// every walk before it.
TEST(SizeLists, AWalkAgainStartsFromAListOfItsOwn) {
    auto length = [] {
        int n = 0;
        for (const size_entry *e = size_list; e; e = e->next) n++;
        return n;
    };
    restore_config_defaults();
    init_file_sizes(64, 256);
    const int once = length();
    EXPECT_EQ(once, 3) << "64, 128 and 256 KB";
    init_file_sizes(64, 256);
    EXPECT_EQ(length(), once);
    init_file_sizes(64, 64);
    EXPECT_EQ(length(), 1);
}

}  // namespace
