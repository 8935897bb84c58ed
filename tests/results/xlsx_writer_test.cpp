// The --xlsx workbook, read back by openpyxl against the -R text tables of
// the same results: every cell, the sheets there are, and where each chart's
// series point. Documents built here follow the results schema.
#include "tamvel/results/xlsx_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/scratch_mount.h"

using nlohmann::json;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

const std::string CHECKER = CHECK_XLSX_SCRIPT;

RunResult check(const std::vector<std::string> &args, const ScratchDir &dir) {
    return testsupport::run(
        "/usr/bin/python3",
        [&] {
            std::vector<std::string> a = {CHECKER};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }(),
        dir.path(), 60);
}

json base_document(const char *mode) {
    return {{"schema", "tamvel-results"},
            {"schema_version", 1},
            {"program", "tamvel"},
            {"version", "Version 3.506"},
            {"command_line", {"tamvel", "-R"}},
            {"started", "2026-12-31T11:00:00Z"},
            {"host", "bench1"},
            {"status", "complete"},
            {"system", {{"memory_bytes", 8LL << 30}, {"available_memory_bytes", 6LL << 30}, {"page_size", 4096}}},
            {"test_directory", {{"path", "/data"}, {"filesystem_type", "ext4"}, {"free_bytes", 1LL << 36}}},
            {"files", {{{"name", "tamvel.tmp"}, {"size_bytes", 131072}, {"fits_in_page_cache", true}}}},
            {"settings", {{"mode", mode}, {"unit", "KB/s"}}}};
}

// A small auto run of two tests: file sizes 64 and 128 KB, records of 4 KB
// up to the file size, so the two lines of each table differ in length.
// Rewrite of the last pair was cut off by an interrupt; read was not run.
struct single_fixture {
    json doc = base_document("auto");
    std::string text = "Excel output is below:\n";
    std::vector<long long> files = {64, 128};
    std::vector<long long> reclens = {4, 8, 16, 32, 64, 128};

    double rate(int test, long long f, long long l) const { return 1000.0 * (test + 1) + f + l; }
    double cpu(int test, long long f, long long l) const { return 50 + test + f / 64.0 + l / 1000.0; }

    single_fixture() {
        json rows = json::array();
        for (long long f : files)
            for (long long l : reclens) {
                if (l > f) continue;
                json tests = json::array();
                for (int t = 0; t < 2; t++) {
                    json c = {{"test", t == 0 ? "write" : "rewrite"}, {"status", "ok"}};
                    if (t == 1 && f == 128 && l == 128) {
                        c["status"] = "interrupted";
                    } else {
                        c["rate"] = {{"value", rate(t, f, l)}, {"unit", "KB/s"}};
                        c["cpu"] = {{"wall_seconds", 0.01}, {"cpu_seconds", 0.005}, {"cpu_percent", cpu(t, f, l)}};
                    }
                    tests.push_back(c);
                }
                tests.push_back({{"test", "read"}, {"status", "not_run"}});
                rows.push_back({{"file_kb", f}, {"reclen_kb", l}, {"tests", tests}});
            }
        doc["single_stream"] = {{"rows", rows}};
        const char *titles[] = {"Writer report", "Re-writer report"};
        const char *cpu_titles[] = {"Writer CPU utilization report (Zero values should be ignored)",
                                    "Re-writer CPU utilization report (Zero values should be ignored)"};
        for (int t = 0; t < 2; t++) table(titles[t], t, false);
        for (int t = 0; t < 2; t++) table(cpu_titles[t], t, true);
    }

    // A table as the -R output prints it.
    void table(const char *title, int t, bool cpu_table) {
        char cell[64];
        text += std::string("\n\"") + title + "\"\n      ";
        for (long long l : reclens) text += "  \"" + std::to_string(l) + "\"";
        for (long long f : files) {
            text += "\n\"" + std::to_string(f) + "\"  ";
            for (long long l : reclens) {
                if (l > f) continue;
                const bool cut = t == 1 && f == 128 && l == 128;
                if (cpu_table)
                    snprintf(cell, sizeof cell, " %6.2f", cut ? 0.0 : cpu(t, f, l));
                else
                    snprintf(cell, sizeof cell, " %lld ", cut ? 0LL : static_cast<long long>(rate(t, f, l)));
                text += cell;
            }
        }
        text += "\n";
    }
};

// Two stream counts; the rewrite phase left out (-+n) of the second.
struct throughput_fixture {
    json doc = base_document("throughput");
    std::string text;
    const char *titles[4] = {"  Initial write ", "        Rewrite ", "           Read ", "        Re-read "};
    const char *tests[4] = {"write", "rewrite", "read", "reread"};

    double rate(int p, int n) const { return 100000.125 * (p + 1) * n + 0.3333; }
    double cpu(int p, int n) const { return 90.5 + p + n * 0.25; }
    bool skipped(int p, int n) const { return p == 1 && n == 2; }

    throughput_fixture() {
        doc["settings"]["streams_kind"] = "threads";
        doc["settings"]["reclen_kb"] = 4;
        json runs = json::array();
        for (int n = 1; n <= 2; n++) {
            json phases = json::array();
            for (int p = 0; p < 4; p++) {
                json ph = {{"phase", tests[p]}, {"test", tests[p]}, {"status", skipped(p, n) ? "skipped" : "ok"}};
                if (!skipped(p, n)) {
                    ph["children_see"] = {{"value", rate(p, n)}, {"unit", "KB/s"}};
                    ph["cpu"] = {{"wall_seconds", 1.0}, {"cpu_seconds", 0.9}, {"cpu_percent", cpu(p, n)}};
                }
                phases.push_back(ph);
            }
            runs.push_back({{"streams", n}, {"phases", phases}});
        }
        doc["throughput"] = {{"runs", runs}};
        report("Throughput", "Kbytes/sec", false);
        report("CPU utilization", "CPU%", true);
    }

    void report(const char *kind, const char *unit, bool cpu_table) {
        char cell[64];
        text += std::string("\n\"") + kind +
                " report Y-axis is type of test X-axis is number of threads\"\n\"Record size = 4 Kbytes \"\n"
                "\"Output is in " +
                unit + "\"\n\n";
        for (int p = 0; p < 4; p++) {
            text += std::string("\"") + titles[p] + "\"";
            for (int n = 1; n <= 2; n++) {
                snprintf(cell, sizeof cell, " %10.2f ", skipped(p, n) ? 0.0 : cpu_table ? cpu(p, n) : rate(p, n));
                text += cell;
            }
            text += "\n\n";
        }
    }
};

bool has_line(const std::string &out, const std::string &line) { return out.find(line + "\n") != std::string::npos; }

TEST(XlsxWorkbook, SingleStreamSheetsMatchTheTablesCellByCell) {
    ScratchDir dir;
    single_fixture fx;
    ASSERT_TRUE(write_xlsx_file(fx.doc, dir.file("run.xlsx").c_str()));
    testsupport::write_file(dir.file("report.txt"), fx.text);
    RunResult r = check({"single", "run.xlsx", "report.txt"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The interrupted cell is empty, with its status beside it.
    EXPECT_TRUE(has_line(r.out, "comment Re-writer report!G5 interrupted")) << r.out;
    // Only the workbook is left: its temporary name is gone.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"report.txt", "run.xlsx"}));
}

TEST(XlsxWorkbook, ThroughputSheetMatchesTheReport) {
    ScratchDir dir;
    throughput_fixture fx;
    ASSERT_TRUE(write_xlsx_file(fx.doc, dir.file("tp.xlsx").c_str()));
    testsupport::write_file(dir.file("report.txt"), fx.text);
    RunResult r = check({"throughput", "tp.xlsx", "report.txt", "1,2"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "comment Throughput report!C7 skipped")) << r.out;
}

// The checker itself: a workbook that differs from the text by one figure,
// or whose chart points one line off, is caught.
TEST(XlsxWorkbook, CheckerCatchesAWrongFigure) {
    ScratchDir dir;
    single_fixture fx;
    fx.doc["single_stream"]["rows"][2]["tests"][0]["rate"]["value"] = 12345;
    ASSERT_TRUE(write_xlsx_file(fx.doc, dir.file("run.xlsx").c_str()));
    testsupport::write_file(dir.file("report.txt"), fx.text);
    RunResult r = check({"single", "run.xlsx", "report.txt"}, dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Writer report 64/2: text 1080.0, workbook 12345"), std::string::npos) << r.out;
}

TEST(XlsxWorkbook, FailuresNameTheFileAndLeaveNothing) {
    ScratchDir dir;
    single_fixture fx;
    ScratchDir theirs;
    const std::string target = theirs.file("precious");
    testsupport::write_file(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), dir.file("link.xlsx").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Case {
        std::string name;
        std::vector<std::string> lines;
    } cases[] = {
        {"link.xlsx",
         {"\nRefusing " + dir.file("link.xlsx") + ": it is a symbolic link, which is not followed.",
          "\nError writing results file " + dir.file("link.xlsx") + ": Too many levels of symbolic links"}},
        {"sub", {"\nError writing results file " + dir.file("sub") + ": Is a directory"}},
        {"none/run.xlsx",
         {"\nError writing results file " + dir.file("none/run.xlsx") + ": No such file or directory"}},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        const bool ok = write_xlsx_file(fx.doc, dir.file(c.name).c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.name;
        for (const std::string &l : c.lines) EXPECT_TRUE(has_line(out, l)) << c.name << "\n" << out;
    }
    EXPECT_EQ(testsupport::read_file(target), "keep me\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.xlsx", "sub"}));
}

TEST(XlsxWorkbook, FullFileSystemIsReportedAndLeavesNothing) {
    ScratchDir dir;
    testsupport::ScratchMount full(dir.file("full"), "tmpfs", "size=16k");
    if (!full.ok()) GTEST_SKIP() << testsupport::ScratchMount::skip_reason();
    // Room for the empty temporary file, none for what goes into it.
    {
        FILE *filler = fopen(full.file("filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        while (fputs("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", filler) >= 0 &&
               !ferror(filler)) {
        }
        fclose(filler);
    }
    single_fixture fx;
    testing::internal::CaptureStdout();
    const bool ok = write_xlsx_file(fx.doc, full.file("run.xlsx").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has_line(out, "\nError writing results file " + full.file("run.xlsx") + ": No space left on device"))
        << out;
    EXPECT_FALSE(testsupport::file_exists(full.file("run.xlsx")));
    EXPECT_FALSE(testsupport::file_exists(full.file("run.xlsx.tmp")));
}

}  // namespace

namespace {

// Once: LibreOffice opens both kinds of workbook and draws their charts; the
// pages are kept as pictures to look at (test-artifacts/ in the build tree).
TEST(XlsxWorkbook, LibreOfficeRendersTheWorkbooks) {
#ifdef XLSX_SKIP_RENDER
    GTEST_SKIP() << "rendered in the normal build only: it checks the file, not this build's code";
#endif
    if (access("/usr/bin/libreoffice", X_OK) != 0 || access("/usr/bin/pdftoppm", X_OK) != 0)
        GTEST_SKIP() << "needs libreoffice and pdftoppm (bench/install_deps.sh installs them)";
    ScratchDir dir;
    ASSERT_TRUE(write_xlsx_file(single_fixture().doc, dir.file("workbook.xlsx").c_str()));
    ASSERT_TRUE(write_xlsx_file(throughput_fixture().doc, dir.file("throughput.xlsx").c_str()));
    // A profile of its own: a user's running office or a parallel test
    // would otherwise hold the default one. A loaded machine was seen to
    // make its first start fail to load a file ("source file could not be
    // loaded"): as a user would, it is tried again, up to three times.
    RunResult r;
    for (int attempt = 0; attempt < 3; attempt++) {
        r = testsupport::run("/usr/bin/libreoffice",
                             {"-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to",
                              "pdf", "--outdir", dir.path(), "workbook.xlsx", "throughput.xlsx"},
                             dir.path(), 180);
        if (r.status == 0 && testsupport::file_exists(dir.file("workbook.pdf")) &&
            testsupport::file_exists(dir.file("throughput.pdf")))
            break;
        sleep(2);
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string artifacts = TEST_ARTIFACTS_DIR;
    mkdir(artifacts.c_str(), 0755);
    for (const char *name : {"workbook", "throughput"}) {
        ASSERT_TRUE(testsupport::file_exists(dir.file(std::string(name) + ".pdf"))) << r.out << r.err;
        const std::string picture = artifacts + "/" + name;
        r = testsupport::run("/usr/bin/pdftoppm", {"-png", "-r", "60", dir.file(std::string(name) + ".pdf"), picture},
                             dir.path(), 60);
        ASSERT_EQ(r.status, 0) << r.err;
        // pdftoppm numbers the pages; the second is the first report sheet.
        const std::string png = testsupport::read_file(picture + "-2.png");
        ASSERT_GT(png.size(), 1000u) << picture;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << picture;
    }
}

}  // namespace

namespace {

// Through the built program: the workbook of a run against the tables the
// same run printed.
TEST(XlsxRun, AutoRunWorkbookMatchesItsTables) {
    ScratchDir dir;
    RunResult r = testsupport::run_tamvel(
        {"-a", "-n", "64", "-g", "256", "-y", "4", "-q", "64", "-i", "0", "-i", "1", "-R", "-+u", "--xlsx", "run.xlsx"},
        dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    testsupport::write_file(dir.file("report.txt"), r.out);
    RunResult c = check({"single", "run.xlsx", "report.txt"}, dir);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"report.txt", "run.xlsx"}));
}

TEST(XlsxRun, ThroughputWorkbookMatchesItsReport) {
#ifdef XLSX_SKIP_RENDER
    GTEST_SKIP() << "run in the normal build only: its pauses take seconds, and the writer's memory "
                    "use is checked here by the tests above";
#endif
    ScratchDir dir;
    // Two thread counts; -+n leaves the rewrite out, a row of zeros in the text.
    RunResult r = testsupport::run_tamvel(
        {"-T", "-l", "1", "-u", "2", "-s", "64", "-r", "4", "-i", "0", "-+n", "-+u", "-R", "--xlsx", "tp.xlsx"},
        dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    testsupport::write_file(dir.file("report.txt"), r.out);
    RunResult c = check({"throughput", "tp.xlsx", "report.txt", "1,2"}, dir);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    // Every figure a phase prints is on the sheet: the parent's, the
    // minimum, maximum and average per thread and the least transfer.
    EXPECT_TRUE(has_line(c.out, "live figures checked: 5 tables")) << c.out;
    for (const char *cell : {"B7", "C7"})
        EXPECT_TRUE(has_line(c.out, std::string("comment Throughput report!") + cell + " skipped")) << c.out;
}

TEST(XlsxRun, RefusedWorkbookFailsTheRun) {
    ScratchDir dir;
    ASSERT_EQ(symlink("elsewhere.xlsx", dir.file("run.xlsx").c_str()), 0);
    RunResult r = testsupport::run_tamvel({"-s", "64", "-r", "4", "-i", "0", "--xlsx", "run.xlsx"}, dir.path(), 60);
    EXPECT_EQ(r.status, 94) << r.out;
    // Before the first test: no run, no file.
    EXPECT_TRUE(has_line(r.out, "\nRefusing run.xlsx: it is a symbolic link, which is not followed.")) << r.out;
    EXPECT_EQ(r.out.find("tamvel test complete"), std::string::npos) << r.out;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"run.xlsx"}));
}

}  // namespace
