// The access order of the random, backward, record-rewrite, strided and
// stream tests, read from the system calls the built program makes on the
// test file (strace), and the files those tests accept, leave or refuse.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const char STRACE[] = "/usr/bin/strace";

RunResult tamvel(const std::vector<std::string> &args, const ScratchDir &dir) {
    return testsupport::run_tamvel(args, dir.path());
}

// One transfer on the test file: its direction, where it started, its size.
struct Transfer {
    char dir;  // 'r' or 'w'
    long long offset;
    long long len;
};

struct Trace {
    std::vector<Transfer> transfers;
    std::vector<std::string> opens;  // open flags of the test file, in order
    int unguarded_opens = 0;         // opens that would follow a link or block
    int fsyncs = 0;
    RunResult result;
};

// The number that ends just before position end of s.
long long number_before(const std::string &s, size_t end) {
    size_t b = s.rfind(' ', end - 1);
    return atoll(s.substr(b + 1, end - b - 1).c_str());
}

// Runs the program under strace and follows each descriptor's position, so
// that every read and write on the test file is known by its offset.
Trace traced(const std::vector<std::string> &args, const ScratchDir &dir) {
    std::vector<std::string> a = {"-f",
                                  "-qq",
                                  "-y",
                                  "-s",
                                  "0",
                                  "-e",
                                  "signal=none",
                                  "-e",
                                  "trace=openat,close,read,write,pread64,pwrite64,lseek,fsync",
                                  "-o",
                                  dir.file("trace.txt"),
                                  TAMVEL_BIN};
    a.insert(a.end(), args.begin(), args.end());
    Trace t;
    // The leak checker of a sanitizer build cannot run under a tracer.
    t.result = testsupport::run(STRACE, a, dir.path(), 60, {"ASAN_OPTIONS=detect_leaks=0"});
    std::map<int, long long> pos;
    std::istringstream in(testsupport::read_file(dir.file("trace.txt")));
    for (std::string l; std::getline(in, l);) {
        // After the process id, which strace pads to a fixed width.
        size_t call = l.find_first_not_of(' ', l.find(' '));
        if (call == std::string::npos) continue;
        l = l.substr(call);
        size_t eq = l.rfind(" = ");
        if (eq == std::string::npos) continue;
        long long ret = atoll(l.c_str() + eq + 3);
        std::string name = l.substr(0, l.find('('));
        if (name == "openat") {
            if (l.find("\"tamvel.tmp\"") == std::string::npos || ret < 0) continue;
            size_t f = l.find("\", ") + 3;
            std::string flags = l.substr(f, l.find(')', f) - f);
            // Every open of the test file is guarded; the flags that are
            // left are the test's own.
            const std::string guard[] = {"|O_NONBLOCK", "|O_NOFOLLOW", "|O_CLOEXEC"};
            for (const std::string &g : guard) {
                size_t at = flags.find(g);
                if (at == std::string::npos)
                    t.unguarded_opens++;
                else
                    flags.erase(at, g.size());
            }
            t.opens.push_back(flags);
            pos[static_cast<int>(ret)] = 0;
            continue;
        }
        if (l.find("tamvel.tmp>") == std::string::npos) continue;
        int fd = atoi(l.c_str() + name.size() + 1);
        if (name == "fsync") t.fsyncs++;
        if (name == "lseek" && ret >= 0) pos[fd] = ret;
        if ((name == "read" || name == "write") && ret > 0) {
            t.transfers.push_back({name[0], pos[fd], ret});
            pos[fd] += ret;
        }
        if ((name == "pread64" || name == "pwrite64") && ret > 0)
            t.transfers.push_back({name[1], number_before(l, l.rfind(')', eq)), ret});
    }
    return t;
}

bool have_strace() { return access(STRACE, X_OK) == 0; }

// The record numbers of the transfers of one direction, each a whole record.
std::vector<long long> records(const Trace &t, char dir, long long reclen) {
    std::vector<long long> v;
    for (const Transfer &x : t.transfers)
        if (x.dir == dir) {
            EXPECT_EQ(x.len, reclen);
            EXPECT_EQ(x.offset % reclen, 0) << x.offset;
            v.push_back(x.offset / reclen);
        }
    return v;
}

std::vector<long long> upto(long long n) {
    std::vector<long long> v;
    for (long long i = 0; i < n; i++) v.push_back(i);
    return v;
}

std::vector<long long> sorted(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v;
}

long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A kept test file of kb kilobytes in records of rk kilobytes, written by
// the write test with the extra options.
void write_file(const ScratchDir &dir, long long kb, long long rk, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"-s", std::to_string(kb), "-r", std::to_string(rk), "-i", "0", "-w"};
    a.insert(a.end(), extra.begin(), extra.end());
    RunResult r = tamvel(a, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The printed row of a file of kb kilobytes, the whole line.
std::string row_line(const std::string &out, long long kb) {
    char head[32];
    snprintf(head, sizeof head, "%16lld", kb);
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, 16, head) == 0) return l;
    return "";
}

// The figures of a row in order, the file size and record length first (a
// figure that fills its column still has a blank before it; a test left
// out prints only blanks).
std::vector<long long> figures(const std::string &line) {
    std::istringstream f(line);
    std::vector<long long> v;
    for (long long x; f >> x;) v.push_back(x);
    return v;
}

// Where the stream tests' columns start in a row whose figures all fit
// (tests left out print padding of their own width, which for the record
// rewrite and the strided read is one less than their column).
constexpr size_t STREAM_AT = 16 + 8 + 16 + 18 + 16 + 8 + 8 + 8;

}  // namespace

TEST(AccessOrder, StridedReadWrapsAroundTheFile) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    struct Case {
        long long kb, stride;
        std::vector<long long> expect;  // empty: the 100-record case below
    } cases[] = {
        {80, 3, {0, 3, 6, 9, 12, 15, 1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6}},
        {64, 17, std::vector<long long>(16, 0)},  // a stride past the file: record 0 only
        {12, 0, {0, 0, 0}},
        {8, 0, {0, 1}},
        {400, 17, {}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        write_file(dir, c.kb, 4);
        Trace t = traced({"-s", std::to_string(c.kb), "-r", "4", "-i", "5", "-j", std::to_string(c.stride), "-w"}, dir);
        ASSERT_EQ(t.result.status, 0) << t.result.out << t.result.err;
        std::vector<long long> got = records(t, 'r', 4096);
        if (c.expect.empty()) {
            ASSERT_EQ(got.size(), 100u);
            EXPECT_EQ(std::vector<long long>(got.begin(), got.begin() + 13),
                      (std::vector<long long>{0, 17, 34, 51, 68, 85, 1, 18, 35, 52, 69, 86, 2}));
        } else {
            EXPECT_EQ(got, c.expect) << c.kb << " KB, stride " << c.stride;
        }
        EXPECT_TRUE(records(t, 'w', 4096).empty());
    }
}

TEST(AccessOrder, BackwardReadFromTheLastRecord) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    ScratchDir dir;
    write_file(dir, 12, 4);
    Trace t = traced({"-s", "12", "-r", "4", "-i", "3", "-w", "-O"}, dir);
    ASSERT_EQ(t.result.status, 0) << t.result.out;
    // Two passes, the first one reported.
    EXPECT_EQ(records(t, 'r', 4096), (std::vector<long long>{2, 1, 0, 2, 1, 0}));
    const std::vector<long long> f = figures(row_line(t.result.out, 12));
    ASSERT_EQ(f.size(), 3u) << t.result.out;
    EXPECT_GT(f[2], 0) << t.result.out;

    Trace once = traced({"-s", "12", "-r", "4", "-i", "3", "-w", "-+n"}, dir);
    EXPECT_EQ(records(once, 'r', 4096), (std::vector<long long>{2, 1, 0}));
}

TEST(AccessOrder, RecordRewriteWritesTheFirstRecordOnly) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    // Written with another pattern, so that each rewritten record shows.
    auto first_words = [](const std::string &data) {
        std::vector<std::string> v;
        for (size_t off = 0; off < data.size(); off += 4096) v.push_back(data.substr(off, 8));
        return v;
    };
    ScratchDir dir;
    write_file(dir, 32, 4, {"-V", "165"});
    const std::string old_word(8, '\xA5');
    Trace t = traced({"-s", "32", "-r", "4", "-i", "4", "-w", "-O"}, dir);
    ASSERT_EQ(t.result.status, 0) << t.result.out;
    EXPECT_EQ(records(t, 'w', 4096), std::vector<long long>(8, 0));
    EXPECT_TRUE(records(t, 'r', 4096).empty());
    const std::vector<long long> f = figures(row_line(t.result.out, 32));
    ASSERT_EQ(f.size(), 3u) << t.result.out;
    EXPECT_GT(f[2], 0) << t.result.out;
    std::vector<std::string> w = first_words(testsupport::read_file(dir.file("tamvel.tmp")));
    ASSERT_EQ(w.size(), 8u) << "the length stays";
    EXPECT_NE(w[0], old_word);
    for (size_t i = 1; i < 8; i++) EXPECT_TRUE(w[i] == old_word) << i;

    // Mapped, every record is written once.
    ScratchDir mdir;
    write_file(mdir, 32, 4, {"-V", "165"});
    RunResult m = tamvel({"-s", "32", "-r", "4", "-i", "4", "-w", "-B"}, mdir);
    ASSERT_EQ(m.status, 0) << m.out;
    w = first_words(testsupport::read_file(mdir.file("tamvel.tmp")));
    ASSERT_EQ(w.size(), 8u);
    for (size_t i = 0; i < 8; i++) EXPECT_TRUE(w[i] == w[0] && w[i] != old_word) << i;
}

TEST(AccessOrder, RandomPassesVisitEveryRecordOnceInOneOrder) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    std::vector<long long> first_run;
    for (int run = 0; run < 2; run++) {
        ScratchDir dir;
        write_file(dir, 256, 4);
        Trace t = traced({"-s", "256", "-r", "4", "-i", "2", "-w"}, dir);
        ASSERT_EQ(t.result.status, 0) << t.result.out << t.result.err;
        std::vector<long long> reads = records(t, 'r', 4096), writes = records(t, 'w', 4096);
        EXPECT_EQ(sorted(reads), upto(64));
        EXPECT_EQ(writes, reads);
        EXPECT_NE(reads, upto(64)) << "shuffled";
        // The reads all come before the writes.
        ASSERT_EQ(t.transfers.size(), 128u);
        EXPECT_EQ(t.transfers[63].dir, 'r');
        EXPECT_EQ(t.transfers[64].dir, 'w');
        if (run == 0)
            first_run = reads;
        else
            EXPECT_EQ(reads, first_run) << "the same order in every run";
        EXPECT_EQ(t.result.err.find("Random uniqueness fallback."), std::string::npos);
    }
    // A file of one record: offset 0 in both passes; -+n keeps both passes.
    ScratchDir one;
    write_file(one, 4, 4);
    Trace t = traced({"-s", "4", "-r", "4", "-i", "2", "-w", "-+n", "-O"}, one);
    EXPECT_EQ(records(t, 'r', 4096), std::vector<long long>{0});
    EXPECT_EQ(records(t, 'w', 4096), std::vector<long long>{0});
    std::string l = row_line(t.result.out, 4);
    const std::vector<long long> f = figures(l);
    ASSERT_EQ(f.size(), 4u) << l;
    EXPECT_GT(f[2], 0) << l;
    EXPECT_GT(f[3], 0) << l;
}

TEST(AccessOrder, StreamTestsMoveOneRecordPerCall) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    for (long long rk : {4, 64}) {
        ScratchDir dir;
        write_file(dir, 512, 4);  // longer than the stream write's file
        Trace t = traced({"-s", "256", "-r", std::to_string(rk), "-i", "6", "-i", "7", "-w"}, dir);
        ASSERT_EQ(t.result.status, 0) << t.result.out << t.result.err;
        const long long n = 256 / rk;
        std::vector<long long> twice = upto(n), seq = upto(n);
        twice.insert(twice.end(), seq.begin(), seq.end());
        EXPECT_EQ(records(t, 'w', rk * 1024), twice) << rk;
        EXPECT_EQ(records(t, 'r', rk * 1024), twice) << rk;
        // The first pass empties the file, the second opens it in place; each
        // has a second descriptor, synced when it opens and after the pass.
        EXPECT_EQ(t.opens, (std::vector<std::string>{"O_RDWR|O_CREAT|O_TRUNC, 0666", "O_RDWR", "O_RDWR", "O_RDWR",
                                                     "O_RDONLY", "O_RDONLY", "O_RDONLY", "O_RDONLY"}));
        EXPECT_EQ(t.unguarded_opens, 0);
        EXPECT_EQ(t.fsyncs, 4 + 2) << "two in each write pass, one in each read pass";
        EXPECT_EQ(file_size(dir.file("tamvel.tmp")), 256 * 1024);
    }
}

TEST(StreamTests, ColumnsAndWhatTheOptionsLeaveOut) {
    ScratchDir dir;
    RunResult r = tamvel({"-s", "64", "-r", "4", "-i", "6", "-i", "7", "-+n", "-O"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string l = row_line(r.out, 64);
    const std::vector<long long> f = figures(l);
    ASSERT_EQ(f.size(), 6u) << l;
    EXPECT_GT(f[2], 0) << l;
    EXPECT_EQ(f[3], 0) << l;
    EXPECT_GT(f[4], 0) << l;
    EXPECT_EQ(f[5], 0) << l;
    // The padding of the tests left out keeps the fwrite column in place.
    EXPECT_EQ(l.find_first_not_of(' ', 24), STREAM_AT + 9 - std::to_string(f[2]).size()) << l;

    // Mapped modes: the row ends with the strided read's column.
    for (const char *opt : {"-B", "-D"}) {
        ScratchDir d;
        RunResult m = tamvel({"-s", "64", "-r", "4", "-O", opt}, d);
        ASSERT_EQ(m.status, 0) << m.out;
        EXPECT_EQ(figures(row_line(m.out, 64)).size(), 2u + 9) << opt << "\n" << m.out;
    }
}

TEST(Verification, DiagnosticFilePassesEveryReadingTest) {
    ScratchDir dir;
    write_file(dir, 64, 4, {"-+d"});
    // The random write's records, then the stream write's, must read back.
    for (const char *t : {"2", "1", "3", "5", "7", "6", "1", "2"}) {
        RunResult r = tamvel({"-s", "64", "-r", "4", "-i", t, "-+d", "-w"}, dir);
        EXPECT_EQ(r.status, 0) << "test " << t << "\n" << r.out;
    }
}

TEST(Verification, MultiBufferRunsReadBackWhatTheyWrote) {
    // With -m the writers take their records from places in the work area
    // that nothing else filled; every reader that follows must accept them.
    const std::vector<std::vector<std::string>> cases = {
        {"-m"}, {"-m", "-+d"}, {"-m", "-+n"}, {"-m", "-+w", "50"}, {"-m", "-i", "0", "-i", "4", "-i", "1"},
    };
    for (const std::vector<std::string> &opts : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"-s", "256", "-r", "16"};
        args.insert(args.end(), opts.begin(), opts.end());
        RunResult r = tamvel(args, dir);
        std::string name;
        for (const std::string &o : opts) name += o + " ";
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("tamvel test complete."), std::string::npos) << name << "\n" << r.out;
    }
}

TEST(Verification, EachReaderReportsADamagedRecordWithItsCode) {
    struct Case {
        const char *test;
        int code;
        size_t at;  // the damaged byte: early in the record, or its very last
    } cases[] = {{"1", 63, 100},  {"2", 72, 100},  {"3", 81, 100},  {"5", 90, 100},  {"7", 55, 100},
                 {"1", 63, 4095}, {"2", 72, 4095}, {"3", 81, 4095}, {"5", 90, 4095}, {"7", 55, 4095}};
    ScratchDir dir;
    write_file(dir, 64, 4, {"-+d"});
    const std::string data = testsupport::read_file(dir.file("tamvel.tmp"));
    for (const Case &c : cases) {
        // Record 0, which every one of them reads (the strided read of 16
        // records with stride 17 reads nothing else).
        std::string bad = data;
        bad[c.at] ^= 0x40;
        testsupport::write_file(dir.file("tamvel.tmp"), bad);
        RunResult r = tamvel({"-s", "64", "-r", "4", "-i", c.test, "-+d", "-w"}, dir);
        EXPECT_EQ(r.status, c.code) << "test " << c.test << " byte " << c.at << "\n" << r.out;
        EXPECT_NE(r.out.find("\nError in file: Position " + std::to_string(c.at) + " \nRecord # 0 Record size 4 kb \n"),
                  std::string::npos)
            << c.test << " byte " << c.at << "\n"
            << r.out;
    }
}

TEST(Failures, MissingOrShortFileEndsEachTestWithItsCode) {
    struct Case {
        const char *test;
        long long cut;  // the kept file is cut to this length; -1: no file
        int code;
        const char *out, *err;
    } cases[] = {
        {"2", -1, 66, "\nCan not open temporary file for read/write\n", "open: No such file or directory"},
        {"3", -1, 75, "\nCan not open temporary file for read\n", "open: No such file or directory"},
        {"5", -1, 86, "\nCan not open temporary file for read\n", "open: No such file or directory"},
        {"7", -1, 52, "\nCan not fdopen temp file: tamvel.tmp\n", "fdopen: No such file or directory"},
        {"2", 10000, 70, "\nError reading block at ", "read"},
        {"5", 10000, 88, " Filename tamvel.tmp Read returned 1808\n\nSeeked to 2 Reclen = 4096\n", "read"},
        {"7", 10000, 54, "\nError freading block 2 ", "read"},
        {"3", 100, 77, "", "lseek: Invalid argument"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        if (c.cut >= 0) {
            write_file(dir, 64, 4);
            ASSERT_EQ(truncate(dir.file("tamvel.tmp").c_str(), c.cut), 0);
        }
        RunResult r = tamvel({"-s", "64", "-r", "4", "-i", c.test, "-j", "2"}, dir);
        EXPECT_EQ(r.status, c.code) << c.test << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.test << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.test << "\n" << r.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("tamvel.tmp"))) << c.test;
    }
    // The writers create their file; a missing directory stops them.
    ScratchDir dir;
    RunResult r = tamvel({"-s", "64", "-r", "4", "-i", "4", "-f", "nodir/t.tmp"}, dir);
    EXPECT_EQ(r.status, 84) << r.out;
    EXPECT_NE(r.out.find("\nCan not open temporary file nodir/t.tmp for write.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("open: No such file or directory"), std::string::npos) << r.err;
    r = tamvel({"-s", "64", "-r", "4", "-i", "6", "-f", "nodir/t.tmp"}, dir);
    EXPECT_EQ(r.status, 49) << r.out;
    EXPECT_NE(r.out.find("\nCan not fdopen temp file: nodir/t.tmp 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("fdopen: No such file or directory"), std::string::npos) << r.err;
}

TEST(FullGrid, AutomaticRunFillsThirteenResultsPerRow) {
    ScratchDir dir;
    RunResult r = tamvel({"-a", "-g", "128", "-O", "-R"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    int rows = 0;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        if (l.size() < 24 || (l.compare(0, 16, "              64") != 0 && l.compare(0, 16, "             128") != 0))
            continue;
        std::istringstream f(l);
        std::vector<long long> v;
        for (long long x; f >> x;) v.push_back(x);
        EXPECT_EQ(v.size(), 15u) << l;
        for (size_t i = 2; i < v.size(); i++) EXPECT_GT(v[i], 0) << l;
        rows++;
    }
    EXPECT_EQ(rows, 5 + 6);
    EXPECT_NE(r.out.find("\"Re-Fread report\""), std::string::npos) << r.out;
}
