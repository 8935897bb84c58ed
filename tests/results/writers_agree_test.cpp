// tamvel and kestro write one schema and one CSV header: this runs both in
// one directory and holds every field they share to one form, so the two
// writers cannot drift apart.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Both programs pinned to one CPU, as taskset would: the document must say
// so beside the machine's count.
struct PinnedToOneCpu {
    cpu_set_t saved;
    bool ok = false;
    PinnedToOneCpu() {
        CPU_ZERO(&saved);
        if (sched_getaffinity(0, sizeof saved, &saved) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &one);
                break;
            }
        ok = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCpu() {
        if (ok) sched_setaffinity(0, sizeof saved, &saved);
    }
};

const json &at(const json &doc, const std::string &pointer) {
    static const json missing;
    const json::json_pointer p(pointer);
    return doc.contains(p) ? doc.at(p) : missing;
}

TEST(ResultsWriters, SharedFieldsHaveOneForm) {
    ScratchDir dir;
    RunResult t, k;
    {
        PinnedToOneCpu pin;
        ASSERT_TRUE(pin.ok);
        t = testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "--json", "t.json", "--csv", "t.csv"},
                                    dir.path());
        k = testsupport::run_kestro({"-f", "1", "--json", "k.json", "--csv", "k.csv"}, dir.path());
    }
    ASSERT_EQ(t.status, 0) << t.out;
    ASSERT_EQ(k.status, 0) << k.err;
    const json td = json::parse(testsupport::read_file(dir.file("t.json")));
    const json kd = json::parse(testsupport::read_file(dir.file("k.json")));
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    const std::regex number(R"(\d+\.\d+)");

    enum Rule { SAME, FORM, ONE_CPU, KERNEL, ABSOLUTE };
    struct Field {
        const char *pointer;
        Rule rule;
        const std::regex *form = nullptr;
    };
    const Field fields[] = {
        {"/schema", SAME},
        {"/schema_version", SAME},
        {"/host", SAME},
        {"/status", SAME},
        {"/started", FORM, &stamp},
        {"/ended", FORM, &stamp},
        {"/version_number", FORM, &number},
        {"/system/page_size", SAME},
        {"/system/cpus", SAME},
        {"/system/usable_cpus", ONE_CPU},
        {"/system/kernel", KERNEL},
        {"/test_directory/path", ABSOLUTE},
        {"/test_directory/filesystem_type", SAME},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.pointer);
        const json &a = at(td, f.pointer), &b = at(kd, f.pointer);
        ASSERT_FALSE(a.is_null()) << "tamvel has none";
        ASSERT_FALSE(b.is_null()) << "kestro has none";
        EXPECT_EQ(a.type(), b.type());
        switch (f.rule) {
            case SAME: EXPECT_EQ(a, b); break;
            case FORM:
                EXPECT_TRUE(std::regex_match(a.get<std::string>(), *f.form)) << a;
                EXPECT_TRUE(std::regex_match(b.get<std::string>(), *f.form)) << b;
                break;
            case ONE_CPU:
                EXPECT_EQ(a, 1);
                EXPECT_EQ(b, 1);
                break;
            case KERNEL:
                EXPECT_EQ(a, u.release);
                EXPECT_EQ(b, u.release);
                break;
            case ABSOLUTE:
                EXPECT_EQ(a.get<std::string>().rfind('/', 0), 0u) << a;
                EXPECT_EQ(a, b);
                break;
        }
    }
    // The memory figures are read at different moments; the machine's total
    // is not.
    EXPECT_EQ(td["system"]["memory_bytes"], kd["system"]["memory_bytes"]);
    EXPECT_EQ(td["version_number"], "3.311");
    EXPECT_EQ(kd["version_number"], "1.41");

    // One header, and RFC 4180 line ends throughout.
    for (const char *name : {"t.csv", "k.csv"}) {
        SCOPED_TRACE(name);
        const std::string text = testsupport::read_file(dir.file(name));
        // The same sixteen columns in every run of either program.
        const std::string header = text.substr(0, text.find("\r\n"));
        EXPECT_EQ(header,
                  "program,mode,file_kb,reclen_kb,streams,phase,stream,host,force,test,figure,status,value,unit,"
                  "repetition,start_s");
        size_t lines = 0;
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] == '\n') {
                EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line ends in LF alone at byte " << i;
                lines++;
            }
        EXPECT_GT(lines, 1u);
        EXPECT_EQ(text.back(), '\n');
    }
}

// Where no mount of /proc/self/mountinfo names the test directory's file
// system, each program falls back on its magic number. Both must give it
// one name: here /sys, whose magic number only one of two tables once knew,
// read with mountinfo hidden under an empty /proc in a mount namespace of
// the test's own. Both runs fail (nothing can be written there), and both
// documents still describe the directory.
TEST(ResultsWriters, TheFileSystemOfNoMountHasOneName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
    ScratchDir dir;
    const std::string script = std::string("mount --make-rprivate / && mount -t tmpfs none /proc && ") + TAMVEL_BIN +
                               " -s 64 -r 4 -i 0 -f /sys/tamvel.tmp --json t.json >t.out 2>&1; " + KESTRO_BIN +
                               " -f 1 -d /sys --json k.json >k.out 2>&1; exit 0";
    const RunResult r = testsupport::run("/usr/bin/unshare", {"-m", "sh", "-c", script}, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    const json td = json::parse(testsupport::read_file(dir.file("t.json")));
    const json kd = json::parse(testsupport::read_file(dir.file("k.json")));
    EXPECT_EQ("failed", td["status"]);
    EXPECT_EQ("failed", kd["status"]);
    EXPECT_EQ("sysfs", td["test_directory"]["filesystem_type"]);
    EXPECT_EQ(td["test_directory"]["filesystem_type"], kd["test_directory"]["filesystem_type"]);
}

}  // namespace

// --csv-append: three runs of the two programs into one table, which pandas
// reads as one, with every run's rows; a table of another header is
// refused before either program runs, both headers named, the file as it
// was and nothing left behind.
TEST(ResultsWriters, TablesOfManyRunsAppendIntoOne) {
    testsupport::ScratchDir dir;
    const std::vector<std::vector<std::string>> tamvel_runs = {
        {"-s", "64", "-r", "4", "-i", "0", "--quiet-warnings"},
        {"-t", "2", "-s", "64", "-r", "4", "-i", "0", "-+n", "--quiet-warnings"}};
    size_t rows = 0;
    auto rows_of = [](const std::string &text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n - 1;  // the header
    };
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const std::string own = "own" + std::to_string(k) + ".csv";
        for (const std::string &table : {own, std::string("all.csv")}) {
            const char *opt = table == "all.csv" ? "--csv-append" : "--csv";
            testsupport::RunResult r =
                k < 2 ? testsupport::run_tamvel(
                            [&] {
                                std::vector<std::string> a = tamvel_runs[k];
                                a.insert(a.end(), {opt, table});
                                return a;
                            }(),
                            dir.path())
                      : testsupport::run_kestro({"-f", "2", "--repeat", "2", opt, table}, dir.path());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        rows += rows_of(testsupport::read_file(dir.file(own)));
    }
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    testsupport::RunResult py =
        testsupport::run("/usr/bin/python3",
                         {"-c",
                          "import pandas as pd, sys\n"
                          "d = pd.read_csv(sys.argv[1])\n"
                          "print(len(d.columns), len(d), ' '.join(sorted(d['program'].unique())), "
                          "' '.join(str(int(r)) for r in sorted(d['repetition'].dropna().unique())))\n",
                          dir.file("all.csv")},
                         dir.path());
    if (py.err.find("No module named 'pandas'") != std::string::npos) GTEST_SKIP() << "pandas is not installed";
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "16 " + std::to_string(rows) + " kestro tamvel 1 2\n");

    const std::string other = "program,mode,value\r\ntamvel,single,1\r\n";
    testsupport::write_file(dir.file("other.csv"), other);
    const std::vector<std::string> before = dir.entries();
    testsupport::RunResult t =
        testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "--csv-append", "other.csv"}, dir.path());
    testsupport::RunResult k = testsupport::run_kestro({"-f", "2", "--csv-append", "other.csv"}, dir.path());
    EXPECT_EQ(t.status, 94);
    EXPECT_EQ(k.status, 1);
    for (const std::string &said : {t.out, k.err})
        EXPECT_NE(said.find(" --csv-append other.csv: its header is not this version's; nothing is added\n"
                            "\tits header:  program,mode,value\n"
                            "\tthis one's:  program,mode,file_kb,reclen_kb,streams,phase,stream,host,force,test,"
                            "figure,status,value,unit,repetition,start_s\n"),
                  std::string::npos)
            << said;
    EXPECT_EQ(t.out.find("KB  reclen"), std::string::npos) << "refused before the run";
    EXPECT_EQ(testsupport::read_file(dir.file("other.csv")), other);
    EXPECT_EQ(dir.entries(), before);
}
