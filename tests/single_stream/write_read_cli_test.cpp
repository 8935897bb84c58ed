// The write and read tests through the built program: the result row, the
// files they leave, the calls they make (seen with strace) and their failures.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
// The sanitizer build makes g++ 12 see uninitialised members inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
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

// The columns of the result row of a file of kb kilobytes: size, record
// length, write, rewrite, read, re-read (a figure that fills its column
// still has a blank before it, so the row splits on blanks).
std::vector<long long> row(const std::string &out, long long kb) {
    char head[32];
    snprintf(head, sizeof head, "%16lld", kb);
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.compare(0, 16, head) != 0) continue;
        std::istringstream f(l);
        std::vector<long long> v;
        for (long long x; f >> x;) v.push_back(x);
        return v;
    }
    return {};
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Runs the program under strace and returns its calls on the test file, the
// descriptor written as F ("write(F, ..., 4096) = 4096"), and every msync.
std::vector<std::string> traced(const std::vector<std::string> &args, const ScratchDir &dir,
                                RunResult *result = nullptr) {
    std::vector<std::string> a = {"-qq",     "-y",
                                  "-e",      "signal=none",
                                  "-e",      "trace=openat,creat,write,read,fsync,close,fcntl,msync,lseek",
                                  "-o",      dir.file("trace.txt"),
                                  TAMVEL_BIN};
    a.insert(a.end(), args.begin(), args.end());
    RunResult r = testsupport::run(STRACE, a, dir.path());
    if (result) *result = r;
    std::vector<std::string> calls;
    const std::regex fd("[0-9]+<[^>]*tamvel\\.tmp>");
    for (const std::string &l : lines_of(testsupport::read_file(dir.file("trace.txt")))) {
        if (l.find("tamvel.tmp") == std::string::npos && l.rfind("msync(", 0) != 0) continue;
        calls.push_back(std::regex_replace(l, fd, "F"));
    }
    return calls;
}

size_t count_calls(const std::vector<std::string> &calls, const std::string &start, const std::string &with = "") {
    size_t n = 0;
    for (const std::string &c : calls)
        if (c.rfind(start, 0) == 0 && c.find(with) != std::string::npos) n++;
    return n;
}

// The calls between the last record write of each pass and the close.
std::vector<std::string> after_last_write(const std::vector<std::string> &calls) {
    std::vector<std::string> tail;
    bool writing = false;
    for (const std::string &c : calls) {
        if (c.rfind("write(F", 0) == 0) {
            writing = true;
            tail.clear();
            continue;
        }
        if (!writing) continue;
        std::string name = c.substr(0, c.find('('));
        tail.push_back(name);
        if (name == "close") break;
    }
    return tail;
}

}  // namespace

TEST(WriteReadRun, PrintsOneRowOfFourRatesAndRemovesTheFile) {
    ScratchDir dir;
    RunResult r = tamvel({"-s", "1024", "-r", "64", "-i", "0", "-i", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<long long> v = row(r.out, 1024);
    ASSERT_EQ(v.size(), 6u) << r.out;
    EXPECT_EQ(v[1], 64);
    for (int i = 2; i < 6; i++) EXPECT_GT(v[i], 0) << i;
    EXPECT_FALSE(testsupport::file_exists(dir.file("tamvel.tmp")));
}

TEST(WriteReadRun, FailuresEndWithTheirMessageAndCode) {
    struct Case {
        const char *name;
        long long cut;  // length the kept file is cut to first; -1: no file
        std::vector<std::string> args;
        int code;
        const char *out;
        const char *err;
    } cases[] = {
        {"no file",
         -1,
         {"-s", "64", "-r", "4", "-i", "1"},
         58,
         "\nCan not open temporary file tamvel.tmp for read\n",
         "open: No such file or directory"},
        {"no directory",
         -1,
         {"-s", "64", "-r", "4", "-i", "0", "-f", "nodir/t.tmp"},
         44,
         "\nCan not open temp file: nodir/t.tmp\n",
         "open: No such file or directory"},
        {"short file", 10000, {"-s", "64", "-r", "4", "-i", "1"}, 61, "\nError reading block 2 ", "read"},
        {"short file, unbuffered",
         10000,
         {"-s", "64", "-r", "4", "-i", "1", "-+U"},
         61,
         "\nError reading block 2 ",
         "read"},
        {"no first page", 100, {"-s", "64", "-r", "4", "-i", "1"}, 60, "\nError reading block 0 ", "read"},
        {"missing, unbuffered",
         -1,
         {"-s", "64", "-r", "4", "-i", "1", "-+U"},
         58,
         "\nCan not open temporary file tamvel.tmp for read\n",
         "open: No such file or directory"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        if (c.cut >= 0) {
            ASSERT_EQ(tamvel({"-s", "64", "-r", "4", "-i", "0", "-w"}, dir).status, 0);
            ASSERT_EQ(truncate(dir.file("tamvel.tmp").c_str(), c.cut), 0);
        }
        RunResult r = tamvel(c.args, dir);
        EXPECT_EQ(r.status, c.code) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("tamvel.tmp"))) << c.name;
    }
}

TEST(WriteReadRun, DamagedPageWordIsCaughtByALaterRead) {
    ScratchDir dir;
    ASSERT_EQ(tamvel({"-s", "256", "-r", "64", "-i", "0", "-w"}, dir).status, 0);
    std::string path = dir.file("tamvel.tmp");
    std::string data = testsupport::read_file(path);
    ASSERT_EQ(data.size(), 262144u);
    unsigned long long expect;
    memcpy(&expect, data.data(), 8);

    // Away from the page words a change goes unseen by the default check.
    std::string quiet = data;
    quiet[100] ^= 0x11;
    testsupport::write_file(path, quiet);
    RunResult ok = tamvel({"-s", "256", "-r", "64", "-i", "1", "-w"}, dir);
    EXPECT_EQ(ok.status, 0) << ok.out;

    // Record 1, page 5 of it: file offset 65536 + 20480, byte 2 of the word.
    std::string bad = data;
    size_t off = 65536 + 20480 + 2;
    bad[off] ^= 0x11;
    testsupport::write_file(path, bad);
    unsigned long long found;
    memcpy(&found, bad.data() + off - 2, 8);
    RunResult r = tamvel({"-s", "256", "-r", "64", "-i", "1"}, dir);
    EXPECT_EQ(r.status, 63) << r.out;
    char head[128];
    snprintf(head, sizeof head, "\n\nError in file: Found ?%llx? Expecting ?%llx? addr ", found, expect);
    EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("addr [0-9a-f]+\nError in file: Position 86016 \n"
                                                    "Record # 1 Record size 64 kb \n"
                                                    "where [0-9a-f]{8,} loop 20480\n")))
        << r.out;
    EXPECT_FALSE(testsupport::file_exists(path)) << "the failed run removes the test file";
}

TEST(WriteReadRun, FullVerificationCatchesAnyByte) {
    ScratchDir dir;
    ASSERT_EQ(tamvel({"-s", "64", "-r", "4", "-i", "0", "-w", "-V", "165"}, dir).status, 0);
    std::string path = dir.file("tamvel.tmp");
    std::string data = testsupport::read_file(path);
    ASSERT_EQ(static_cast<unsigned char>(data[12365]), 0xA5);
    data[3 * 4096 + 77] = 0x5A;
    testsupport::write_file(path, data);
    RunResult r = tamvel({"-s", "64", "-r", "4", "-i", "1", "-V", "165"}, dir);
    EXPECT_EQ(r.status, 63) << r.out;
    EXPECT_NE(r.out.find("\n\nError in file: Position 2 1 5 \nError in file: Position 12365 \n"
                         "Record # 3 Record size 4 kb \nFound pattern: Char >>Z<< Expecting >>\xA5<<\n"
                         "Found pattern: Hex >>5a<< Expecting >>ffffffa5<<\n"),
              std::string::npos)
        << r.out;
}

TEST(WriteReadRun, DiagnosticContentOfAKeptFileIsTheSameEveryRun) {
    ScratchDir a, b;
    for (ScratchDir *d : {&a, &b}) ASSERT_EQ(tamvel({"-s", "64", "-r", "4", "-i", "0", "-+d", "-w"}, *d).status, 0);
    std::string da = testsupport::read_file(a.file("tamvel.tmp"));
    EXPECT_EQ(da.size(), 65536u);
    EXPECT_EQ(da, testsupport::read_file(b.file("tamvel.tmp")));
    EXPECT_NE(da.substr(4096, 4096), da.substr(8192, 4096));
    // And a later run verifies it record by record.
    EXPECT_EQ(tamvel({"-s", "64", "-r", "4", "-i", "1", "-+d", "-w"}, a).status, 0);
}

TEST(WriteReadRun, LatencyHeadersOncePerProcessAppendedAcrossRuns) {
    ScratchDir dir;
    // Two file sizes in one process: each file gets one header.
    RunResult r = tamvel({"-s", "16", "-s", "32", "-r", "4", "-i", "0", "-i", "1", "-Q"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string header = "Offset in Kbytes   Latency in microseconds  Transfer size in bytes\n";
    for (const char *n : {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}) {
        std::string t = testsupport::read_file(dir.file(n));
        EXPECT_EQ(count(t, header), 1u) << n;
        EXPECT_EQ(count(t, "       4096\n"), 12u) << n;  // 4 + 8 records
        EXPECT_EQ(count(t, "(seconds)\n"), 2u) << n;
    }
    ASSERT_EQ(tamvel({"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-Q"}, dir).status, 0);
    for (const char *n : {"wol.dat", "rwol.dat", "rol.dat", "rrol.dat"}) {
        std::string t = testsupport::read_file(dir.file(n));
        EXPECT_EQ(count(t, header), 2u) << n;
        EXPECT_EQ(count(t, "       4096\n"), 16u) << n;
    }
}

TEST(WriteReadRun, TelemetryFilesDriveOffsetsAndLengths) {
    ScratchDir dir;
    testsupport::write_file(dir.file("w.traj"), "# offsets out of order\n8192 4096\n0 4096\n4096 4096\n");
    RunResult w = tamvel({"-X", "w.traj", "-Q", "-w"}, dir);
    ASSERT_EQ(w.status, 0) << w.out;
    struct stat st;
    ASSERT_EQ(stat(dir.file("tamvel.tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 12288);
    std::vector<long long> offs;
    for (const std::string &l : lines_of(testsupport::read_file(dir.file("wol.dat"))))
        if (l.size() == 32) offs.push_back(atoll(l.c_str()));
    EXPECT_EQ(offs, (std::vector<long long>{8, 0, 4}));

    testsupport::write_file(dir.file("r.traj"), "4096 100\n0 4096\n");
    RunResult r = tamvel({"-Y", "r.traj", "-Q", "-i", "1"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> recs;
    for (const std::string &l : lines_of(testsupport::read_file(dir.file("rol.dat"))))
        if (l.size() == 32) recs.push_back(l.substr(0, 10) + "|" + l.substr(22));
    EXPECT_EQ(recs, (std::vector<std::string>{"         4|       100", "         0|      4096"}));
}

TEST(WriteReadCalls, OpenFlagsFollowTheSyncOptions) {
    struct Case {
        std::vector<std::string> opts;
        const char *write_open;    // the flags of the write passes' open
        const char *rewrite_open;  // the flags of the record rewrite's open
        size_t direct_opens;       // opens that ask for O_DIRECT themselves
        size_t direct_setfl;       // opens that turn O_DIRECT on once checked
    } cases[] = {
        {{}, "O_RDWR)", "O_RDWR|O_CREAT, 0640)", 0, 0},
        {{"-o"}, "O_RDWR|O_SYNC)", "O_RDWR|O_CREAT|O_SYNC, 0640)", 0, 0},
        {{"-+D"}, "O_RDWR|O_DSYNC)", "O_RDWR|O_CREAT|O_DSYNC, 0640)", 0, 0},
        // Unbuffered: the creation and the four passes' opens.
        {{"-+U"}, "O_DIRECT", "O_RDWR|O_CREAT, 0640)", 5, 5},
        // Direct: every open of the test file, the emptying one first.
        {{"-I"}, "O_RDWR)", "O_RDWR|O_CREAT, 0640)", 0, 7},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-i", "4"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        RunResult r;
        std::vector<std::string> calls = traced(args, dir, &r);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string opens, setfl;
        size_t unguarded = 0;
        for (std::string l : calls) {
            if (l.rfind("fcntl(F, F_SETFL", 0) == 0) setfl += l + "\n";
            if (l.find("\"tamvel.tmp\"") == std::string::npos) continue;
            // Never through a link, never blocked by a FIFO: the guards go
            // with every open, and the flags left are the options' own.
            for (const std::string g : {"|O_NONBLOCK", "|O_NOFOLLOW", "|O_CLOEXEC"}) {
                size_t at = l.find(g);
                if (at == std::string::npos)
                    unguarded++;
                else
                    l.erase(at, g.size());
            }
            opens += l + "\n";
        }
        EXPECT_EQ(unguarded, 0u) << opens;
        EXPECT_GE(count(opens, c.write_open), 2u) << opens;
        EXPECT_EQ(count(opens, c.rewrite_open), 1u) << opens;
        EXPECT_EQ(count(opens, "O_DIRECT"), c.direct_opens) << opens;
        EXPECT_EQ(count(setfl, "O_DIRECT"), c.direct_setfl) << setfl;
        if (c.direct_opens == 0) {
            EXPECT_EQ(count(opens, "O_RDONLY)"), 2u) << opens << " (reads take no sync flag)";
        }
    }
}

TEST(WriteReadCalls, LocksOfTheFileAndOfEachRecord) {
    ScratchDir dir;
    std::vector<std::string> c = traced({"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-W"}, dir);
    const std::string whole = "l_whence=SEEK_SET, l_start=0, l_len=0}";
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_WRLCK", whole), 2u);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_RDLCK", whole), 2u);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_UNLCK", whole), 4u);

    ScratchDir dir2;
    c = traced({"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-+l"}, dir2);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_WRLCK", "l_start=12288, l_len=4096}"), 2u);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_WRLCK", "l_len=4096}"), 8u);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_RDLCK", "l_len=4096}"), 8u);
    // Writers release each record; readers only the last one, once a pass.
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_UNLCK", "l_len=4096}"), 10u);
    EXPECT_EQ(count_calls(c, "fcntl(F, F_SETLKW, {l_type=F_UNLCK", "l_start=12288, l_len=4096}"), 4u);
}

TEST(WriteReadCalls, RecordLocksThroughAMapCoverTheirRecord) {
    // A map leaves the file position at 0; each record lock must still
    // start at its own record, as it does without the map.
    auto lock_starts = [](const std::vector<std::string> &calls) {
        std::vector<long long> v;
        for (const std::string &c : calls) {
            if (c.rfind("fcntl(F, F_SETLKW, {l_type=F_", 0) != 0 || c.find("F_UNLCK") != std::string::npos ||
                c.find("l_len=4096}") == std::string::npos)
                continue;
            v.push_back(atoll(c.c_str() + c.find("l_start=") + 8));
        }
        return v;
    };
    for (const char *t : {"3", "4", "5"}) {
        std::vector<long long> starts[2];
        for (int mapped = 0; mapped < 2; mapped++) {
            ScratchDir dir;
            std::vector<std::string> args = {"-s", "16", "-r", "4", "-i", "0", "-i", t, "-+l", "-j", "2"};
            if (mapped) args.push_back("-B");
            RunResult r;
            starts[mapped] = lock_starts(traced(args, dir, &r));
            ASSERT_EQ(r.status, 0) << t << "\n" << r.out << r.err;
        }
        // The record rewrite writes record 0 over and over, but through a
        // map every record once; the readers read the same records either way.
        if (t[0] != '4') {
            EXPECT_EQ(starts[1], starts[0]) << "test " << t;
        }
        // The last record: twice by the write test, then by each pass here.
        EXPECT_EQ(std::count(starts[1].begin(), starts[1].end(), 12288LL), t[0] == '3' ? 4 : 3) << "test " << t;
    }
}

TEST(WriteReadCalls, PageWriteOfMixedModeAndReadDisturbance) {
    ScratchDir dir;
    std::vector<std::string> c;
    // The open's own flag settings stand between the open and the first write.
    for (const std::string &l : traced({"-s", "1000", "-r", "4", "-i", "0", "-i", "1", "-Z", "-K"}, dir))
        if (l.rfind("fcntl(F, F_GETFL", 0) != 0 && l.rfind("fcntl(F, F_SETFL", 0) != 0) c.push_back(l);
    // -Z: one page at the start, then back to 0, before the first flush.
    size_t pages = 0;
    for (size_t i = 0; i + 2 < c.size(); i++)
        if (c[i].rfind("openat(", 0) == 0 && c[i].find("O_RDWR") != std::string::npos &&
            c[i + 1].rfind("write(F", 0) == 0 && c[i + 1].find(", 4096) = 4096") != std::string::npos &&
            c[i + 2] == "lseek(F, 0, SEEK_SET) = 0")
            pages++;
    EXPECT_EQ(pages, 2u);
    // -K: 250 records, disturbed before records 0, 100 and 200, twice.
    EXPECT_EQ(count_calls(c, "read(F", ", 1) = 1"), 12u);  // a byte at 0 and at one page each time
}

TEST(WriteReadCalls, MappedModesAndTheirFlushes) {
    struct Case {
        std::vector<std::string> opts;
        size_t record_writes, async_syncs, sync_syncs;
    } cases[] = {
        // 4 records, two write passes; the map of each pass extends the file
        // with one record and is flushed whole after the pass.
        {{}, 8, 0, 0},           {{"-B"}, 0, 0, 0}, {{"-D"}, 0, 8, 0},
        {{"-B", "-G"}, 0, 0, 8}, {{"-G"}, 8, 0, 0},  // -G alone maps nothing
    };
    for (const Case &k : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"-s", "16", "-r", "4", "-i", "0"};
        args.insert(args.end(), k.opts.begin(), k.opts.end());
        RunResult r;
        std::vector<std::string> c = traced(args, dir, &r);
        ASSERT_EQ(r.status, 0) << r.out;
        size_t writes = count_calls(c, "write(F", ", 4096) = 4096");
        bool mapped = k.record_writes == 0;
        EXPECT_EQ(writes, mapped ? 2u : k.record_writes) << k.opts.size();
        EXPECT_EQ(count_calls(c, "msync(", "MS_ASYNC"), k.async_syncs) << k.opts.size();
        EXPECT_EQ(count_calls(c, "msync(", "MS_SYNC"), k.sync_syncs + (mapped ? 2u : 0u)) << k.opts.size();
    }
}

TEST(WriteReadCalls, FlushAndCloseAfterTheLastWrite) {
    // The timed interval ends between the optional timed flush/close and the
    // untimed ones, so their order after the last record tells them apart.
    // The record rewrite goes back to the start after each record, then
    // ends as the write test does.
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> tail;          // the write test's
        std::vector<std::string> rewrite_tail;  // the record rewrite's
    } cases[] = {
        {{}, {"fsync", "close"}, {"lseek", "fsync", "close"}},
        {{"-e"}, {"fsync", "fsync", "close"}, {"lseek", "fsync", "fsync", "close"}},
        {{"-c"}, {"close"}, {"lseek", "close"}},
        {{"-c", "-e"}, {"fsync", "close"}, {"lseek", "fsync", "close"}},
    };
    for (const Case &k : cases) {
        for (const char *test : {"0", "4"}) {
            ScratchDir dir;
            std::vector<std::string> args = {"-s", "16", "-r", "4", "-i", test};
            args.insert(args.end(), k.opts.begin(), k.opts.end());
            std::vector<std::string> c = traced(args, dir);
            EXPECT_EQ(after_last_write(c), test[0] == '0' ? k.tail : k.rewrite_tail)
                << "test " << test << ", " << k.opts.size() << " options";
        }
    }
}

TEST(WriteReadRun, RemountBeforeEveryPass) {
    ScratchDir dir;
    std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *cmd : {"umount", "mount"}) {
        std::string p = bin + "/" + cmd;
        testsupport::write_file(p,
                                std::string("#!/bin/sh\necho ") + cmd + " \"$@\" >> " + dir.file("mounts.log") + "\n");
        chmod(p.c_str(), 0755);
    }
    const char *path = getenv("PATH");
    RunResult r = testsupport::run(TAMVEL_BIN, {"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-U", "/mnt/x"},
                                   dir.path(), 60, {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expect;
    for (int i = 0; i < 4; i++) expect += "umount /mnt/x\nmount /mnt/x\n";
    EXPECT_EQ(testsupport::read_file(dir.file("mounts.log")), expect);
}

// A remount that fails would leave the page cache full under a cold-cache
// label: the run stops with the command's outcome, and no file stays.
TEST(WriteReadRun, FailedRemountStopsTheRun) {
    struct Case {
        const char *umount_script, *mount_script;
        std::string said;
    } cases[] = {
        {"echo busy >&2; exit 32", "exit 0", "umount ended with status 32."},
        {"exit 0", "exit 1", "mount ended with status 1."},
        {"kill -9 $$", "exit 0", "umount was killed by signal 9."},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string bin = dir.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        // The mount step fails only once the write test is under way, so a
        // test file is there to be removed.
        testsupport::write_file(bin + "/umount", std::string("#!/bin/sh\n") + c.umount_script + "\n");
        testsupport::write_file(bin + "/mount", std::string("#!/bin/sh\n[ -e ") + dir.file("tamvel.tmp") +
                                                    " ] || exit 0\n" + c.mount_script + "\n");
        chmod((bin + "/umount").c_str(), 0755);
        chmod((bin + "/mount").c_str(), 0755);
        const char *path = getenv("PATH");
        RunResult r = testsupport::run(TAMVEL_BIN, {"-s", "16", "-r", "4", "-i", "0", "-i", "1", "-U", "/mnt/x"},
                                       dir.path(), 60, {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
        EXPECT_EQ(r.status, 96) << c.said << "\n" << r.out;
        EXPECT_NE(r.out.find("\nRemount of /mnt/x failed: " + c.said + " The cache was not emptied.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("tamvel test complete."), std::string::npos) << r.out;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"bin"}) << c.said;
    }
}

TEST(WriteReadRun, WriteOnAFullFileSystemAbortsAndRemovesTheFile) {
    for (bool unbuf : {false, true}) {
        ScratchDir dir;
        std::string mnt = dir.file("small");
        ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
        std::vector<std::string> args = {"-s", "1024", "-r", "64", "-i", "0", "-f", mnt + "/tamvel.tmp"};
        if (unbuf) args.push_back("-+U");
        RunResult r = tamvel(args, dir);
        bool gone = !testsupport::file_exists(mnt + "/tamvel.tmp");
        umount(mnt.c_str());
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\nError writing block [0-9]+, fd= [0-9]+\n"))) << r.out;
        // A short write has no error text; a refused one has.
        if (unbuf) {
            EXPECT_NE(r.err.find("write: No space left on device"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(gone) << unbuf;
    }
}
