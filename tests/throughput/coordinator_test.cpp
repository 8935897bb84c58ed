// Throughput runs through the built program: the result lines of every
// phase, the report rows and columns, skipped phases, stonewalling and the
// spreadsheet of the report read back by an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/throughput/tp_support.h"

namespace {

using namespace tp_test;

const std::string kReport = "\n\"Throughput report Y-axis is type of test X-axis is number of ";
const std::string kCpuReport = "\n\"CPU utilization report Y-axis is type of test X-axis is number of ";
// Right-aligned in 15 characters, as the report prints them.
const char *const kTitles[] = {"  Initial write", "        Rewrite", "           Read",
                               "        Re-read", "   Reverse Read", "    Stride read",
                               "    Random read", " Mixed workload", "   Random write"};

struct Mode {
    bool threads;
    std::vector<std::string> with(std::vector<std::string> args) const {
        if (threads) args.insert(args.begin(), "-T");
        return args;
    }
    std::string stream() const { return threads ? "thread" : "process"; }
    std::string axis() const { return threads ? "threads" : "processes"; }
};

std::string name_of(const testing::TestParamInfo<Mode> &i) { return i.param.threads ? "Threads" : "Processes"; }

class ThroughputRun : public testing::TestWithParam<Mode> {};

// Every phase with -C and -+u: each block in its order and format, the
// aggregate lines agree with the per-stream lines, and the run leaves
// nothing behind.
TEST_P(ThroughputRun, EveryPhasePrintsItsLinesInOrder) {
    const Mode m = GetParam();
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(m.with({"-t", "2", "-s", "256", "-r", "4", "-C", "-+u", "-R", "-i", "0",
                                                  "-i", "1", "-i", "2",   "-i", "3", "-i", "5",   "-i", "8"}),
                                          dir.path(), 180);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\tEach " + m.stream() + " writes a 256 Kbyte file in 4 Kbyte records\n"), std::string::npos);

    size_t at = 0;
    int phase = 0;
    for (const phase_words &p : all_phases()) {
        std::string cpu_word = phase == 0 ? "Utilization" : "utilization";
        std::regex block(
            phase_block(p, 2, m.stream(), "KB") + "\tCPU " + cpu_word +
            R"(: Wall time +[0-9]+\.[0-9]{3}    CPU time +[0-9]+\.[0-9]{3}    CPU utilization +[0-9]+\.[0-9]{2} %\n\n)" +
            R"((\tChild\[0\] xfer count = [^\n]*, wall= *[0-9.]+, cpu= *[0-9.]+, %= *[0-9.]+\n))" +
            R"((\tChild\[1\] [^\n]*\n))");
        std::smatch mt;
        std::string rest = r.out.substr(at);
        ASSERT_TRUE(std::regex_search(rest, mt, block)) << "phase " << phase << "\n" << rest;
        double children = std::stod(mt[1]), mn = std::stod(mt[3]), mx = std::stod(mt[4]), avg = std::stod(mt[5]),
               min_xfer = std::stod(mt[6]);
        auto streams = child_lines(mt.str(), 2);
        ASSERT_EQ(streams.size(), 2u);
        double sum = streams[0].second + streams[1].second;
        EXPECT_NEAR(children, sum, 0.02 + sum * 1e-6) << "phase " << phase;
        EXPECT_NEAR(avg, children / 2, 0.01 + children * 1e-6);
        EXPECT_NEAR(mx, std::max(streams[0].second, streams[1].second), 0.01 + mx * 1e-6);
        if (streams[0].second > 0 && streams[1].second > 0) {
            EXPECT_NEAR(mn, std::min(streams[0].second, streams[1].second), 0.01 + mn * 1e-6);
        }
        if (streams[0].first > 0 && streams[1].first > 0) {
            EXPECT_NEAR(min_xfer, std::min(streams[0].first, streams[1].first), 0.01);
        }
        // The first stream to finish counts its whole file.
        EXPECT_EQ(std::max(streams[0].first, streams[1].first), 256.0) << "phase " << phase;
        at += mt.position(0) + mt.length(0);
        phase++;
    }

    auto rows = report_rows(r.out, kReport + m.axis() + "\"\n");
    ASSERT_EQ(rows.size(), 9u) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].title, kTitles[i]);
        ASSERT_EQ(rows[i].values.size(), 1u);
        EXPECT_GT(rows[i].values[0], 0) << kTitles[i];
    }
    auto cpu = report_rows(r.out, kCpuReport + m.axis() + "\"\n");
    EXPECT_EQ(cpu.size(), 9u);
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
    EXPECT_EQ(entries_with(dir, "mmap_tmp"), std::vector<std::string>{});
}

// -+n keeps the rewrite and re-read rows (zero, titled) but prints no lines
// for them; -i 0 -i 1 makes four rows.
TEST_P(ThroughputRun, SkippedRetestsKeepTheirTitledRows) {
    const Mode m = GetParam();
    struct Case {
        std::vector<std::string> args;
        bool zero_retests;
    };
    for (const Case &c : {Case{{"-+n"}, true}, Case{{}, false}}) {
        ScratchDir dir;
        std::vector<std::string> args = {"-t", "2", "-s", "64", "-i", "0", "-i", "1", "-R"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::run_tamvel(m.with(args), dir.path(), 120);
        ASSERT_EQ(r.status, 0) << r.out;
        auto rows = report_rows(r.out, kReport + m.axis() + "\"\n");
        ASSERT_EQ(rows.size(), 4u) << r.out;
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(rows[i].title, kTitles[i]);
            ASSERT_EQ(rows[i].values.size(), 1u);
            if (c.zero_retests && (i == 1 || i == 3))
                EXPECT_EQ(rows[i].values[0], 0.0) << kTitles[i];
            else
                EXPECT_GT(rows[i].values[0], 0.0) << kTitles[i];
        }
        EXPECT_EQ(r.out.find("rewriters") == std::string::npos, c.zero_retests);
        EXPECT_EQ(r.out.find("re-readers") == std::string::npos, c.zero_retests);
    }
}

// Without the initial write its two rows are zero and the read results are
// the third row; the files of an earlier run with -w are read and removed.
TEST_P(ThroughputRun, ReadAloneFillsTheThirdRow) {
    const Mode m = GetParam();
    ScratchDir dir;
    RunResult w = testsupport::run_tamvel(m.with({"-t", "2", "-s", "64", "-i", "0", "-+n", "-w"}), dir.path(), 120);
    ASSERT_EQ(w.status, 0) << w.out;
    ASSERT_EQ(entries_with(dir, "DUMMY").size(), 2u);
    RunResult r = testsupport::run_tamvel(m.with({"-t", "2", "-s", "64", "-i", "1", "-+n", "-R"}), dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out;
    auto rows = report_rows(r.out, kReport + m.axis() + "\"\n");
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0].values[0], 0.0);
    EXPECT_EQ(rows[1].values[0], 0.0);
    EXPECT_GT(rows[2].values[0], 0.0);
    EXPECT_EQ(rows[2].title, kTitles[2]);
    EXPECT_EQ(rows[3].title, kTitles[3]);
    EXPECT_EQ(r.out.find("initial writers"), std::string::npos);
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
}

// A stream released half a second after the first finds the stop already
// set: it reports (almost) nothing, yet writes its whole file. With -x every
// stream reports its whole file.
TEST_P(ThroughputRun, StonewallStopsTheLaterStreamsMeasuring) {
    const Mode m = GetParam();
    for (bool stonewall : {true, false}) {
        ScratchDir dir;
        std::vector<std::string> args = {"-t",     "2",  "-s", "1024", "-r", "4", "-d",
                                         "500000", "-i", "0",  "-+n",  "-w", "-C"};
        if (!stonewall) args.push_back("-x");
        RunResult r = testsupport::run_tamvel(m.with(args), dir.path(), 120);
        ASSERT_EQ(r.status, 0) << r.out;
        auto streams = child_lines(r.out, 2);
        ASSERT_EQ(streams.size(), 2u) << r.out;
        EXPECT_EQ(streams[0].first, 1024.0) << r.out;
        if (stonewall)
            EXPECT_LT(streams[1].first, 1024.0) << r.out;
        else
            EXPECT_EQ(streams[1].first, 1024.0) << r.out;
        EXPECT_EQ(r.out.find("\tStonewall disabled\n") == std::string::npos, stonewall);
        for (const char *f : {"tamvel.DUMMY.0", "tamvel.DUMMY.1"}) {
            struct stat st;
            ASSERT_EQ(stat(dir.file(f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_size, 1024 * 1024) << f;
        }
    }
}

// A stream the stonewall stopped counts its time to the stop, not beyond:
// its transfer over its rate is no longer than the first finisher's time,
// give or take a record and a scheduler's delay in noticing the stop.
TEST_P(ThroughputRun, StonewalledStreamsStopTheirClockAtTheStop) {
#ifdef FSBENCH_SANITIZER_BUILD
    GTEST_SKIP() << "run in the normal build only: a sanitizer's cost per record would be the timing";
#endif
    const Mode m = GetParam();
    const double file_kb = 262144;
    // A loaded machine may be slow to schedule a stream that should see the
    // stop: the bound leaves room for that, and a run that misses it once is
    // run again; a clock left running past the stop misses it every time.
    std::string why;
    for (int attempt = 0; attempt < 3; attempt++) {
        ScratchDir dir;
        RunResult r = testsupport::run_tamvel(
            m.with({"-t", "4", "-s", "256m", "-r", "4", "-i", "0", "-+n", "-C", "--quiet-warnings"}), dir.path(), 120);
        ASSERT_EQ(r.status, 0) << r.out;
        auto streams = child_lines(r.out, 4);
        ASSERT_EQ(streams.size(), 4u) << r.out;
        double first = 1e9;
        for (const auto &[xfer, rate] : streams)
            if (xfer == file_kb && rate > 0) first = std::min(first, xfer / rate);
        ASSERT_LT(first, 1e9) << "no stream wrote its whole file\n" << r.out;
        why.clear();
        for (size_t i = 0; i < streams.size(); i++) {
            const auto &[xfer, rate] = streams[i];
            if (xfer == file_kb || xfer == 0) continue;
            if (rate <= 0 || xfer / rate > first * 1.1 + 0.1)
                why += "stream " + std::to_string(i) + " timed " + std::to_string(rate > 0 ? xfer / rate : -1) +
                       " s, the first to finish " + std::to_string(first) + " s\n";
        }
        if (why.empty()) return;
        why += r.out;
    }
    ADD_FAILURE() << "a stream went on timing after the stop\n" << why;
}

// The reverse and stride readers check each record against the data of its
// own number (diagnostic data with -+d, dedup data with -+w): a reader that
// took the wrong number would report a mismatch.
TEST_P(ThroughputRun, ReverseAndStrideReadersVerifyEachRecordByItsNumber) {
#ifdef FSBENCH_SANITIZER_BUILD
    GTEST_SKIP() << "run in the normal build only: the walks' memory is checked by the other throughput tests";
#endif
    const Mode m = GetParam();
    // The walk is one template for both kinds of stream: one kind of data
    // each keeps the run short.
    const std::vector<std::string> extra =
        m.threads ? std::vector<std::string>{"-+w", "50", "-V", "165"} : std::vector<std::string>{"-+d"};
    ScratchDir dir;
    std::vector<std::string> args = {"-t", "2", "-s", "2048", "-r", "4", "-i",  "0",
                                     "-i", "3", "-i", "5",    "-j", "3", "-+n", "--quiet-warnings"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = testsupport::run_tamvel(m.with(args), dir.path(), 120);
    EXPECT_EQ(r.status, 0) << extra[0] << "\n" << r.out;
    for (const char *phase :
         {"Children see throughput for 2 reverse readers", "Children see throughput for 2 stride readers"})
        EXPECT_NE(r.out.find(phase), std::string::npos) << phase << "\n" << r.out;
    EXPECT_TRUE(dir.entries().empty());
}

// A write telemetry file sizes the streams' files: the readers read what
// the writers wrote.
TEST_P(ThroughputRun, TelemetrySizesTheStreamFiles) {
    const Mode m = GetParam();
    ScratchDir dir;
    std::string traj;
    for (int i = 63; i >= 0; i--) traj += std::to_string(i * 4096) + " 4096\n";
    testsupport::write_file(dir.file("traj.txt"), traj);
    RunResult r =
        testsupport::run_tamvel(m.with({"-t", "2", "-X", "traj.txt", "-i", "0", "-i", "1", "-+n"}), dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\tEach " + m.stream() + " writes a 256 Kbyte file in telemetry controlled records\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\tChildren see throughput for  2 readers \t\t= "), std::string::npos) << r.out;
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
}

// The most streams the command line allows run to the end on small files.
TEST_P(ThroughputRun, TheMostStreamsRunToTheEnd) {
#if defined(FSBENCH_SANITIZER_BUILD)
    GTEST_SKIP() << "256 streams take minutes under the sanitizers: the normal build runs it, and the "
                    "sanitizer build runs the streams' code in the other runs";
#endif
    const Mode m = GetParam();
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(m.with({"-t", "256", "-s", "16", "-i", "0", "-+n"}), dir.path(), 180);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_NE(r.out.find("\tChildren see throughput for 256 initial writers \t= "), std::string::npos);
    EXPECT_EQ(entries_with(dir, "DUMMY"), std::vector<std::string>{});
    RunResult over = testsupport::run_tamvel(m.with({"-t", "257"}), dir.path(), 30);
    EXPECT_EQ(over.status, 14);
}

INSTANTIATE_TEST_SUITE_P(Coordinator, ThroughputRun, testing::Values(Mode{false}, Mode{true}), name_of);

// ---- Report over several stream counts, and its spreadsheet ----

struct XlsCell {
    bool number;
    std::string text;
    double value;
};

// Reads the first sheet with Debian's python3-xlrd; empty when unavailable.
std::map<std::pair<int, int>, XlsCell> read_sheet(const std::string &path) {
    std::map<std::pair<int, int>, XlsCell> cells;
    std::string cmd =
        "/usr/bin/python3 -c \"import sys,os,xlrd\n"
        "b=xlrd.open_workbook(sys.argv[1],encoding_override='latin-1',logfile=open(os.devnull,'w'))\n"
        "s=b.sheet_by_index(0)\n"
        "for r in range(s.nrows):\n"
        " for c in range(s.ncols):\n"
        "  t=s.cell_type(r,c)\n"
        "  if t==xlrd.XL_CELL_NUMBER: print('%d %d n %r'%(r,c,s.cell_value(r,c)))\n"
        "  elif t==xlrd.XL_CELL_TEXT: print('%d %d s %s'%(r,c,s.cell_value(r,c)))\n"
        "\" '" +
        path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return cells;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        int row, col;
        char kind;
        int used = 0;
        if (sscanf(line, "%d %d %c%n", &row, &col, &kind, &used) < 3 || line[used] != ' ') continue;
        std::string rest(line + used + 1);
        if (!rest.empty() && rest.back() == '\n') rest.pop_back();
        cells[{row, col}] = kind == 'n' ? XlsCell{true, "", std::stod(rest)} : XlsCell{false, rest, 0};
    }
    pclose(p);
    return cells;
}

bool have_xlrd() { return system("/usr/bin/python3 -c 'import xlrd' >/dev/null 2>&1") == 0; }

// -l 1 -u 3 with -+k: three runs over the same total, a column each in the
// report and the CPU report, and the spreadsheet holds every printed cell.
TEST(ThroughputReport, ThreeStreamCountsThreeColumnsAndTheSheet) {
    ScratchDir dir;
    std::string xls = dir.file("t.xls");
    RunResult r = testsupport::run_tamvel(
        {"-T", "-l", "1", "-u", "3", "-s", "1024", "-+k", "-i", "0", "-+u", "-b", xls}, dir.path(), 180);
    ASSERT_EQ(r.status, 0) << r.out;
    size_t at = 0;
    for (const char *size : {"1024", "512", "341"}) {
        at = r.out.find(std::string("\tEach thread writes a ") + size + " Kbyte file in 4 Kbyte records\n", at);
        ASSERT_NE(at, std::string::npos) << size;
    }
    // The "Children see" figures of the runs, in order: write, rewrite.
    std::regex children(
        R"(\tChildren see throughput for +[0-9]+ (initial writers|rewriters) \t= +([0-9]+\.[0-9]{2}) KB/sec\n)");
    std::vector<double> printed[2];
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), children); it != std::sregex_iterator(); ++it)
        printed[(*it)[1] == "rewriters"].push_back(std::stod((*it)[2]));
    ASSERT_EQ(printed[0].size(), 3u);
    ASSERT_EQ(printed[1].size(), 3u);

    auto rows = report_rows(r.out, kReport + "threads\"\n");
    ASSERT_EQ(rows.size(), 2u) << r.out;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(rows[i].title, kTitles[i]);
        ASSERT_EQ(rows[i].values.size(), 3u);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(rows[i].values[c], printed[i][c], 0.006);
    }
    auto cpu = report_rows(r.out, kCpuReport + "threads\"\n");
    ASSERT_EQ(cpu.size(), 2u);
    for (const auto &row : cpu) EXPECT_EQ(row.values.size(), 3u);

    if (!have_xlrd()) GTEST_SKIP() << "needs /usr/bin/python3 with xlrd (Debian package python3-xlrd)";
    auto sheet = read_sheet(xls);
    ASSERT_FALSE(sheet.empty());
    auto text = [&](int row, int col) { return sheet.count({row, col}) ? sheet[{row, col}].text : "<none>"; };
    auto number = [&](int row, int col) {
        return sheet.count({row, col}) && sheet[{row, col}].number ? sheet[{row, col}].value : -1.0;
    };
    EXPECT_NE(text(0, 0).find(" -T -l 1 -u 3 -s 1024 -+k -i 0 -+u -b "), std::string::npos) << text(0, 0);
    EXPECT_EQ(text(1, 0), "Throughput report Y-axis is type of test X-axis is number of threads");
    EXPECT_EQ(text(2, 0), "Record size = 4 Kbytes");
    EXPECT_EQ(text(3, 0), "Output is in Kbytes/sec");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(text(4 + i, 0), std::string(kTitles[i]) + " ");
        EXPECT_EQ(sheet.count({4 + i, 1}), 0u) << "column 1 stays empty";
        for (int c = 0; c < 3; c++) EXPECT_NEAR(number(4 + i, 2 + c), rows[i].values[c], 0.006);
    }
    EXPECT_EQ(text(6, 0), "CPU utilization report Y-axis is type of test X-axis is number of threads");
    EXPECT_EQ(text(7, 0), "Record size = 4 Kbytes");
    EXPECT_EQ(text(8, 0), "Output is in CPU%");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(text(9 + i, 0), std::string(kTitles[i]) + " ");
        for (int c = 0; c < 3; c++) EXPECT_NEAR(number(9 + i, 2 + c), cpu[i].values[c], 0.006);
    }
}

// The monitor hooks run in the background around each phase; a command
// that would not fit its buffer with the phase name is not run at all.
TEST(ThroughputMonitor, HooksRunAroundEachPhaseAndNeverOverrun) {
    ScratchDir dir;
    std::string script = dir.file("mon.sh");
    testsupport::write_file(script, "#!/bin/sh\necho \"$1 $2\" >> '" + dir.file("mon.log") + "'\n");
    chmod(script.c_str(), 0755);
    RunResult r = testsupport::run(TAMVEL_BIN, {"-t", "1", "-s", "64", "-i", "0"}, dir.path(), 120,
                                   {"IMON_START=" + script + " start", "IMON_STOP=" + script + " stop"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Background commands: give the last one a moment.
    for (int i = 0; i < 50 && testsupport::read_file(dir.file("mon.log")).find("stop Rewrite") == std::string::npos;
         i++)
        usleep(100000);
    std::string log = testsupport::read_file(dir.file("mon.log"));
    for (const char *line : {"start Write\n", "stop Write\n", "start Rewrite\n", "stop Rewrite\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;

    // 250 characters of command: with the phase name and "&" past 255.
    ScratchDir dir2;
    std::string longcmd = script + " start" + std::string(250 - script.size() - 6, ' ');
    RunResult r2 = testsupport::run(TAMVEL_BIN, {"-t", "1", "-s", "64", "-i", "0", "-+n"}, dir2.path(), 120,
                                    {"IMON_START=" + longcmd});
    ASSERT_EQ(r2.status, 0) << r2.out;
    usleep(300000);
    EXPECT_EQ(testsupport::read_file(dir.file("mon.log")), log) << "the cut command ran";
}

}  // namespace
