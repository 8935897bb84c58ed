// The end-of-run tables and the spreadsheet file of a whole tamvel run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/results/report_fixture.h"
#include "tests/results/xls_reader.h"
#include "tests/support/run_program.h"

namespace {

using namespace results_test;

// What follows the completion line: the tables.
std::string tables_of(const testsupport::RunResult &r) {
    // The newline at the front means the phrase must start a line, and the one at the end leaves
    // the returned text starting with the first line of the tables.
    const std::string done = "\ntamvel test complete.\n";
    size_t at = r.out.find(done);
    // ASSERT_NE cannot be used in a function that returns a value, so a missing phrase is only
    // recorded here. The empty string returned below then fails the line count in the caller,
    // where npos plus a length would wrap round to a small offset.
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? "" : r.out.substr(at + done.size());
}

// The saved command line: every word followed by one blank.
std::string command_line_of(const std::string &out) {
    const std::string tag = "\tCommand line used: ";
    size_t at = out.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    // The blank added at the end gives the last word the same form as the others, so that a search
    // such as " -i 0 -i 1 " also matches at the end of the line.
    return out.substr(at, out.find('\n', at) - at) + " ";
}

// The number of values in a table line of the file size kb (each printed as
// " %lld "), or -1 when the line has another form. With positive set, every
// value must be above zero.
int values_in_line(const std::string &line, long long kb, bool positive) {
    // Two blanks belong to the size itself; the leading blank of the first value comes on top.
    // With kb 64, the line "64" followed by three blanks, 900, two blanks, 800 and one blank
    // therefore counts as 2.
    const std::string head = "\"" + std::to_string(kb) + "\"  ";
    if (line.compare(0, head.size(), head) != 0) return -1;
    int count = 0;
    size_t i = head.size();
    while (i < line.size()) {
        if (line[i] != ' ') return -1;
        size_t j = i + 1;
        while (j < line.size() && isdigit(static_cast<unsigned char>(line[j]))) j++;
        // A blank without digits after it, a minus sign, or a number that lacks its closing blank
        // makes the whole line invalid.
        if (j == i + 1 || j >= line.size() || line[j] != ' ') return -1;
        // %lld prints no leading zeros, so a first digit of 0 can only be the value zero.
        if (positive && line[i + 1] == '0') return -1;
        count++;
        i = j + 1;
    }
    // A line that ends right after the size yields 0, which callers can tell from the -1 of a
    // malformed line.
    return count;
}

// The layout of a run of one 64 KB file with 4 KB records: each table has
// the quoted 4 as heading and one line with the quoted 64 and one value.
void expect_one_row_layout(const std::string &tables, const std::vector<std::string> &titles) {
    std::vector<std::string> lines = lines_of(tables);
    // Each table takes four lines: a blank one, the title, the heading and the values. Four titles
    // make 1 + 4 * 4 = 17 lines. The assertion also guards the indexing below, but it leaves only
    // this helper; the calling test carries on.
    ASSERT_EQ(lines.size(), 1 + 4 * titles.size()) << tables;
    EXPECT_EQ(lines[0], "Excel output is below:");
    for (size_t t = 0; t < titles.size(); t++) {
        EXPECT_EQ(lines[1 + 4 * t], "");
        EXPECT_EQ(lines[2 + 4 * t], "\"" + titles[t] + "\"");
        EXPECT_EQ(lines[3 + 4 * t], "        \"4\"");
        EXPECT_EQ(values_in_line(lines[4 + 4 * t], 64, true), 1) << lines[4 + 4 * t];
    }
}

TEST(BinaryReport, WriteAndReadTablesAndTheirFile) {
    if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-xlrd";
    testsupport::ScratchDir dir;
    testsupport::RunResult r =
        testsupport::run_tamvel({"-R", "-b", "f.xls", "-s", "64", "-r", "4", "-i", "0", "-i", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string tables = tables_of(r);
    expect_one_row_layout(tables, {"Writer report", "Re-writer report", "Reader report", "Re-Reader report"});
    std::string version;
    Sheet sheet = read_sheet(dir.file("f.xls"), version);
    EXPECT_EQ(version, "biff 20 sheets 1");
    std::string cmdline = command_line_of(r.out);
    EXPECT_NE(cmdline.find(" -R -b f.xls -s 64 -r 4 -i 0 -i 1 "), std::string::npos);
    size_t checked = compare(tables, sheet, cmdline);
    // Equal counts mean that the sheet holds no cell beyond those matched against the printed
    // tables.
    EXPECT_EQ(checked, sheet.size());
    EXPECT_EQ(checked, 3u + 4 * 4);  // header labels; title, heading, size, value
    // The spreadsheet must be the only thing left behind, so a forgotten work file fails here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.xls"});
}

// A CPU table's line for a 64 KB file: one value printed with " %6.2f".
bool cpu_line_ok(const std::string &line) {
    const std::string head = "\"64\"  ";
    if (line.compare(0, head.size(), head) != 0) return false;
    std::string rest = line.substr(head.size());
    size_t first = rest.find_first_not_of(' ');
    // At least one blank must come first, the one written in the format ahead of the number's
    // field.
    if (first == std::string::npos || first < 1) return false;
    std::string number = rest.substr(first);
    size_t dot = number.find('.');
    // Exactly two characters may follow the dot, which also rules out anything after the number.
    if (dot == std::string::npos || dot == 0 || number.size() != dot + 3) return false;
    for (size_t i = 0; i < number.size(); i++)
        if (i != dot && !isdigit(static_cast<unsigned char>(number[i]))) return false;
    // The field is padded to six characters but grows for longer numbers: 25.00 and 100.00 both
    // give 7 characters with the leading blank, 1234.56 gives 8.
    return rest.size() == 1 + std::max<size_t>(6, number.size());
}

// The order is that of the printed tables, since the checks compare by index. Every title must end
// in "report", because the CPU test swaps those last six letters for its own ending.
const std::vector<std::string> kAllTitles = {
    "Writer report",       "Re-writer report",     "Reader report",         "Re-Reader report",   "Random read report",
    "Random write report", "Backward read report", "Record rewrite report", "Stride read report", "Fwrite report",
    "Re-Fwrite report",    "Fread report",         "Re-Fread report"};

TEST(BinaryReport, SingleRunPrintsAllThirteenTables) {
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel({"-R", "-s", "64", "-r", "4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_one_row_layout(tables_of(r), kAllTitles);
}

TEST(BinaryReport, CpuTablesWithTwoDecimals) {
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel({"-R", "-s", "64", "-r", "4", "-+u"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string tables = tables_of(r);
    // The match starts at the newline of the blank line before the first CPU title. Cutting there
    // leaves the throughput tables in the usual layout, and the CPU part starts one character
    // later, directly with its title.
    const std::string first_cpu = "\n\"Writer CPU utilization";
    size_t at = tables.find(first_cpu);
    ASSERT_NE(at, std::string::npos) << tables;
    expect_one_row_layout(tables.substr(0, at), kAllTitles);
    std::vector<std::string> lines = lines_of(tables.substr(at + 1));
    // Thirteen tables of four lines, less the blank line that the cut above took from the first
    // one: 51 lines.
    ASSERT_EQ(lines.size(), 4u * 13 - 1) << tables;
    for (size_t t = 0; t < 13; t++) {
        std::string title = kAllTitles[t];
        title.replace(title.size() - 6, 6, "CPU utilization report (Zero values should be ignored)");
        EXPECT_EQ(lines[4 * t], "\"" + title + "\"");
        EXPECT_EQ(lines[4 * t + 1], "        \"4\"");
        EXPECT_TRUE(cpu_line_ok(lines[4 * t + 2])) << lines[4 * t + 2];
        // The blank line belongs to the next table, so none follows the thirteenth.
        if (t < 12) {
            EXPECT_EQ(lines[4 * t + 3], "");
        }
    }
}

TEST(BinaryReport, FileOptionAlonePrintsTheTablesToo) {
    if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-xlrd";
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel({"-b", "g.xls", "-s", "64", "-r", "4", "-i", "0"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string tables = tables_of(r);
    expect_one_row_layout(tables, {"Writer report", "Re-writer report"});
    std::string version;
    Sheet sheet = read_sheet(dir.file("g.xls"), version);
    EXPECT_EQ(compare(tables, sheet, command_line_of(r.out)), sheet.size());
    EXPECT_EQ(sheet.size(), 3u + 2 * 4);
}

// Said before the first test, so a long run never ends in it after hours.
TEST(BinaryReport, UncreatableFileEndsTheRunWith255BeforeAnyTest) {
    // The first name lies in a directory that does not exist; the second is itself a directory,
    // which must survive the attempt.
    for (const char *name : {"missing/dir/f.xls", "adir"}) {
        testsupport::ScratchDir dir;
        ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
        testsupport::RunResult r = testsupport::run_tamvel({"-b", name, "-s", "64", "-r", "4", "-i", "0"}, dir.path());
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_NE(r.out.find(std::string("\nError opening file ") + name + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("reclen"), std::string::npos) << name << ": a test ran first";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"adir"}) << name;
    }
}

TEST(BinaryReport, InterruptedRunReportsTheRowsFinishedSoFar) {
    if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-xlrd";
    testsupport::ScratchDir dir;
    std::string out_path = dir.file("out.txt");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child moves into the scratch directory so that the relative name cut.xls ends up
        // there. It leaves by _exit on failure, which skips the exit handlers and stdio buffers
        // inherited from the test process; 126 or 127 then fails the status check below.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int fd = open(out_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // Both streams go to a file, which the parent can read again and again while the run is
        // still going.
        dup2(fd, 1);
        dup2(fd, 2);
        execl(TAMVEL_BIN, TAMVEL_BIN, "-R", "-b", "cut.xls", "-a", "-i", "0", nullptr);
        _exit(127);
    }
    // Interrupt once the 64 KB rows are done and the 128 KB ones are under way.
    const std::string second_size = "\n             128       8";
    // Waits about 20 seconds at least before giving up. The signal is sent in either case, and a
    // run that has already ended keeps its pid until waitpid collects it.
    for (int i = 0; i < 2000; i++) {
        if (testsupport::read_file(out_path).find(second_size) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The program has to catch the signal and exit by itself with 130; being killed by SIGINT
    // would already fail WIFEXITED.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    std::string out = testsupport::read_file(out_path);
    const std::string start = "\ntamvel: interrupted\n\n";
    size_t at = out.find(start);
    size_t end = out.find("\nexiting tamvel\n");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    std::string tables = out.substr(at + start.size(), end - at - start.size());
    std::vector<std::string> lines = lines_of(tables);
    ASSERT_GE(lines.size(), 5u) << tables;
    EXPECT_EQ(lines[2], "\"Writer report\"");
    // A 64 KB file has five record sizes: 4, 8, 16, 32 and 64 KB.
    EXPECT_EQ(values_in_line(lines[4], 64, true), 5) << lines[4];
    // A 128 KB file has six record sizes, up to 128 KB, and how many were reached depends on when
    // the signal arrived. Zeros are allowed because the last row may have been cut before its
    // result was stored.
    int partial = values_in_line(lines[5], 128, false);
    EXPECT_GE(partial, 1) << lines[5];
    EXPECT_LE(partial, 6) << lines[5];
    std::string version;
    Sheet sheet = read_sheet(dir.file("cut.xls"), version);
    EXPECT_EQ(compare(tables, sheet, command_line_of(out)), sheet.size());
    // An interrupted run must still remove its work file.
    EXPECT_FALSE(testsupport::file_exists(dir.file("tamvel.tmp")));
}

}  // namespace
