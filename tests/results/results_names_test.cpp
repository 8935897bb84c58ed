// What a results file name may be, through the built program: a name that
// is there and is not a regular file is refused before the run and left as
// it was; two outputs on one file are a conflict; "-" is standard output;
// bytes that are not UTF-8 keep the document valid; and every way a run
// ends, however early, writes the files it names.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::vector<std::string> kRun = {"-s", "64", "-r", "4", "-i", "0"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> a = kRun;
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

std::string here() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}

// Empty when the document is valid against the schema.
std::string schema_errors(const std::string &doc_path) {
    const std::string cmd = "python3 " + here() + "/check_document.py " + here() +
                            "/../../tamvel/results/results.schema.json " + doc_path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    const int st = p ? pclose(p) : -1;
    return st == 0 ? "" : out.empty() ? "checker failed to run" : out;
}

int bind_socket(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Planted {
    const char *kind;  // as the refusal names it
    bool root_only;    // a device node needs mknod
    std::function<bool(const ScratchDir &, const std::string &)> make;
    mode_t type;  // what must still be there afterwards
};

// Every kind of entry a name may hold that is not a regular file; the
// sockets made stay open in sockets until the test closes them.
std::vector<Planted> planted_kinds(std::vector<int> &sockets) {
    return {
        {"a symbolic link, which is not followed", false,
         [](const ScratchDir &d, const std::string &n) {
             testsupport::write_file(d.file("victim"), "precious\n");
             return symlink(d.file("victim").c_str(), d.file(n).c_str()) == 0;
         },
         S_IFLNK},
        {"a symbolic link, which is not followed", false,
         [](const ScratchDir &d, const std::string &n) { return symlink("/dev/stdout", d.file(n).c_str()) == 0; },
         S_IFLNK},
        {"a FIFO", false,
         [](const ScratchDir &d, const std::string &n) { return mkfifo(d.file(n).c_str(), 0600) == 0; }, S_IFIFO},
        {"a socket", false,
         [&sockets](const ScratchDir &d, const std::string &n) {
             int fd = bind_socket(d.file(n));
             sockets.push_back(fd);
             return fd >= 0;
         },
         S_IFSOCK},
        {"a directory", false,
         [](const ScratchDir &d, const std::string &n) { return mkdir(d.file(n).c_str(), 0755) == 0; }, S_IFDIR},
        // The devices are made in the scratch directory, never the machine's own.
        {"a character device", true,
         [](const ScratchDir &d, const std::string &n) {
             return mknod(d.file(n).c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;  // full
         },
         S_IFCHR},
        {"a character device", true,
         [](const ScratchDir &d, const std::string &n) {
             return mknod(d.file(n).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // null
         },
         S_IFCHR},
        {"a block device", true,
         [](const ScratchDir &d, const std::string &n) {
             return mknod(d.file(n).c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
         },
         S_IFBLK},
    };
}

// Every kind of entry a results name may hold that is not a regular file,
// for every results option: refused before the first test with the kind
// named, status 94, the entry and what a link names left as they were, and
// no temporary file or test file behind.
TEST(ResultsNames, ANameThatIsNotARegularFileIsRefusedBeforeTheRun) {
    std::vector<int> sockets;
    const std::vector<Planted> kinds = planted_kinds(sockets);
    bool skipped_root = false;
    for (const char *opt : {"--json", "--csv", "--xlsx", "-b"})
        for (const Planted &k : kinds) {
            // A directory named by -b keeps the spreadsheet's own message.
            if (std::string(opt) == "-b" && k.type == S_IFDIR) continue;
            if (k.root_only && geteuid() != 0) {
                skipped_root = true;
                continue;
            }
            SCOPED_TRACE(std::string(opt) + " on " + k.kind);
            ScratchDir d;
            const std::string name = "out.res";
            ASSERT_TRUE(k.make(d, name));
            std::vector<std::string> before = d.entries();
            RunResult r = testsupport::run_tamvel(with({opt, name}), d.path());
            EXPECT_EQ(r.status, 94) << r.out;
            EXPECT_NE(r.out.find("\nRefusing " + name + ": it is " + k.kind + ".\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("tamvel test complete"), std::string::npos) << "the run went on";
            EXPECT_EQ(d.entries(), before);
            struct stat st;
            ASSERT_EQ(lstat(d.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, k.type);
            if (testsupport::file_exists(d.file("victim"))) {
                EXPECT_EQ(testsupport::read_file(d.file("victim")), "precious\n");
            }
        }
    for (int fd : sockets)
        if (fd >= 0) close(fd);
    if (skipped_root) GTEST_SKIP() << "device nodes need root (mknod); the other kinds were checked";
}

// The temporary name a results file is written under before its rename is
// a file the run writes too: whatever is planted there that is not a
// regular file is refused with the kind named, left as it was, and the
// results file is not written (status 94); the run's tests still ran.
TEST(ResultsNames, AnEntryAtTheTemporaryNameIsRefusedAndLeftAlone) {
    std::vector<int> sockets;
    bool skipped_root = false;
    for (const char *opt : {"--json", "--csv", "--xlsx"})
        for (const Planted &k : planted_kinds(sockets)) {
            if (k.root_only && geteuid() != 0) {
                skipped_root = true;
                continue;
            }
            SCOPED_TRACE(std::string(opt) + " with " + k.kind + " at its temporary name");
            ScratchDir d;
            const std::string name = "out.res", tmp = name + ".tmp";
            ASSERT_TRUE(k.make(d, tmp));
            RunResult r = testsupport::run_tamvel(with({opt, name}), d.path());
            EXPECT_EQ(r.status, 94) << r.out;
            EXPECT_NE(r.out.find("\nRefusing " + tmp + ": it is " + k.kind + ".\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nError writing results file " + name + ": "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("tamvel test complete"), std::string::npos) << "the tests did not run";
            EXPECT_FALSE(testsupport::file_exists(d.file(name)));
            struct stat st;
            ASSERT_EQ(lstat(d.file(tmp).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, k.type);
            if (testsupport::file_exists(d.file("victim"))) {
                EXPECT_EQ(testsupport::read_file(d.file("victim")), "precious\n");
            }
        }
    for (int fd : sockets)
        if (fd >= 0) close(fd);
    if (skipped_root) GTEST_SKIP() << "device nodes need root (mknod); the other kinds were checked";
}

// Any two of the files a run writes that are one file: refused before the
// first test with a line naming both, status 17, and nothing written over.
TEST(ResultsNames, TwoOutputsOnOneFileAreAConflict) {
    struct Case {
        std::vector<std::string> args;
        std::function<void(const ScratchDir &)> setup;
        std::string line;
    };
    auto keep = [](const ScratchDir &d) { testsupport::write_file(d.file("keep.dat"), "kept\n"); };
    const Case cases[] = {
        {{"--json", "both.out", "--csv", "both.out"},
         nullptr,
         "tamvel: --json both.out and --csv both.out name the same file"},
        {{"-w", "-f", "keep.dat", "--json", "keep.dat"},
         keep,
         "tamvel: -f keep.dat and --json keep.dat name the same file"},
        // The directory resolved: two spellings of one place.
        {{"--json", "a.json", "--xlsx", "sub/../a.json"},
         [](const ScratchDir &d) { mkdir(d.file("sub").c_str(), 0755); },
         "tamvel: --json a.json and --xlsx sub/../a.json name the same file"},
        // By device and inode: a hard link.
        {{"--csv", "h1", "--json", "h2"},
         [](const ScratchDir &d) {
             testsupport::write_file(d.file("h1"), "x");
             ASSERT_EQ(link(d.file("h1").c_str(), d.file("h2").c_str()), 0);
         },
         "tamvel: --json h2 and --csv h1 name the same file"},
        // The default test file, a latency file, the spreadsheet, a
        // document's own temporary name.
        {{"--csv", "tamvel.tmp"}, nullptr, "tamvel: the test file tamvel.tmp and --csv tamvel.tmp name the same file"},
        {{"-Q", "--json", "rwol.dat"}, nullptr, "tamvel: -Q rwol.dat and --json rwol.dat name the same file"},
        {{"-b", "r.xls", "--xlsx", "r.xls"}, nullptr, "tamvel: -b r.xls and --xlsx r.xls name the same file"},
        {{"-w", "-f", "r.json.tmp", "--json", "r.json"},
         nullptr,
         "tamvel: -f r.json.tmp and --json's temporary file r.json.tmp name the same file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir d;
        if (c.setup) c.setup(d);
        const std::vector<std::string> before = d.entries();
        RunResult r = testsupport::run_tamvel(with(c.args), d.path());
        EXPECT_EQ(r.status, 17) << r.out;
        EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("tamvel test complete"), std::string::npos);
        EXPECT_EQ(d.entries(), before);
        if (testsupport::file_exists(d.file("keep.dat"))) {
            EXPECT_EQ(testsupport::read_file(d.file("keep.dat")), "kept\n");
        }
    }
    // Two streams on one file.
    ScratchDir d;
    RunResult r = testsupport::run_tamvel({"-t", "2", "-s", "64", "-r", "4", "-i", "0", "-F", "x", "x"}, d.path());
    EXPECT_EQ(r.status, 17) << r.out;
    EXPECT_NE(r.out.find("tamvel: -F x and -F x name the same file\n"), std::string::npos) << r.out;
    EXPECT_TRUE(d.entries().empty());
}

// "-": the document is all that standard output holds, and the text the
// run prints is on standard error, unchanged.
TEST(ResultsNames, DashSendsTheDocumentToStandardOutput) {
    ScratchDir d;
    RunResult plain = testsupport::run_tamvel(with({"--quiet-warnings"}), d.path());
    RunResult j = testsupport::run_tamvel(with({"--quiet-warnings", "--json", "-"}), d.path());
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["status"], "complete");
    EXPECT_EQ(doc["single_stream"]["rows"][0]["tests"][0]["status"], "ok");
    // The same lines as a run without it, figures aside.
    auto shape = [](const std::string &s) {
        std::string t;
        for (char c : s) {
            const char k = (c >= '0' && c <= '9') ? '9' : c;
            if ((k == '9' || k == ' ') && !t.empty() && t.back() == k) continue;
            t += k;
        }
        return t.substr(t.find("Output is in"));
    };
    EXPECT_EQ(shape(j.err), shape(plain.out));
    RunResult c = testsupport::run_tamvel(with({"--quiet-warnings", "--csv", "-", "--json", "r.json"}), d.path());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.rfind("program,mode,file_kb,", 0), 0u) << c.out;
    EXPECT_NE(c.out.find("\r\ntamvel,single,64,4,,,,,,write,rate,ok,"), std::string::npos) << c.out;
    EXPECT_NE(c.err.find("tamvel test complete."), std::string::npos);
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"r.json"}));
}

// File names are bytes: the document stays valid UTF-8 with U+FFFD in the
// place of each stray byte and the exact bytes in raw_bytes, the CSV and
// the workbook hold the same text, and the run ends well.
TEST(ResultsNames, BytesThatAreNotUtf8KeepEveryFileValid) {
    ScratchDir d;
    const std::string odd =
        "r\xff"
        "x\"q,.tmp";
    RunResult r = testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "-f", odd, "--json", "r.json", "--csv",
                                           "r.csv", "--xlsx", "r.xlsx", "\xfe", "\xed\xa0\x80", "\xc0\xaf"},
                                          d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = testsupport::read_file(d.file("r.json"));
    const json doc = json::parse(text);  // throws on bytes that are not UTF-8
    EXPECT_EQ(schema_errors(d.file("r.json")), "");
    const std::string fixed = "r\xef\xbf\xbdx\"q,.tmp";
    EXPECT_EQ(doc["command_line"][8], fixed);
    EXPECT_EQ(doc["files"][0]["name"], fixed);
    EXPECT_EQ(doc["command_line"][15], "\xef\xbf\xbd");
    EXPECT_EQ(doc["raw_bytes"]["/command_line/8"], "r%FFx\"q,.tmp");
    EXPECT_EQ(doc["raw_bytes"]["/files/0/name"], "r%FFx\"q,.tmp");
    EXPECT_EQ(doc["raw_bytes"]["/command_line/15"], "%FE");
    // A surrogate and an overlong form are not UTF-8 either, though each
    // byte alone looks like a part of it.
    for (int k : {16, 17}) {
        std::string word = doc["command_line"][k];
        EXPECT_NE(word.find("\xef\xbf\xbd"), std::string::npos) << k;
        for (size_t at = 0; (at = word.find("\xef\xbf\xbd", at)) != std::string::npos;) word.replace(at, 3, "");
        EXPECT_EQ(word, "") << k;
    }
    EXPECT_EQ(doc["raw_bytes"]["/command_line/16"], "%ED%A0%80");
    EXPECT_EQ(doc["raw_bytes"]["/command_line/17"], "%C0%AF");
    EXPECT_EQ(doc["raw_bytes"].size(), 5u) << doc["raw_bytes"];
    const std::string cmd =
        "/usr/bin/python3 -c 'import openpyxl,sys; openpyxl.load_workbook(sys.argv[1])' " + d.file("r.xlsx") + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << "the workbook is not well-formed";
    EXPECT_FALSE(testsupport::file_exists(d.file(odd)));
}

// From the moment the command line is read, an interrupt writes the files
// it names, with status interrupted, however early it comes.
TEST(ResultsNames, AnEarlyInterruptStillWritesTheFiles) {
    int written = 0;
    for (int ms : {1, 10, 20, 40, 80, 120, 250}) {
        SCOPED_TRACE(ms);
        ScratchDir d;
        RunResult r = testsupport::run(
            TAMVEL_BIN, {"-t", "4", "-s", "256m", "-r", "64", "-i", "0", "--json", "g.json", "--csv", "g.csv"},
            d.path(), 60, {}, testsupport::Interrupt{SIGINT, ms, "", ""});
        // Only a signal before the program has read its command line ends it
        // the default way.
        if (r.signaled) {
            EXPECT_FALSE(testsupport::file_exists(d.file("g.json")));
            continue;
        }
        // The abort path ends an interrupted run with 128 + the signal too.
        ASSERT_EQ(r.status, 128 + SIGINT) << r.out;
        ASSERT_TRUE(testsupport::file_exists(d.file("g.json"))) << r.out;
        const json doc = json::parse(testsupport::read_file(d.file("g.json")));
        EXPECT_EQ(doc["status"], "interrupted");
        EXPECT_EQ(doc["signal"], "SIGINT");
        EXPECT_TRUE(testsupport::file_exists(d.file("g.csv")));
        for (const std::string &e : d.entries()) EXPECT_TRUE(e == "g.json" || e == "g.csv") << e << " left behind";
        written++;
    }
    // A sanitizer build takes tens of milliseconds to start: the later
    // moments still come after the command line is read.
    EXPECT_GE(written, 2);
}

}  // namespace
