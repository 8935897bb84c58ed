// The end-of-run tables and the spreadsheet file of a whole tamvel run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/results/report_fixture.h"
#include "tests/results/xls_reader.h"
#include "tests/support/run_program.h"

namespace {

using namespace results_test;

// What follows the completion line: the tables.
std::string tables_of(const testsupport::RunResult &r) {
    const std::string done = "\ntamvel test complete.\n";
    size_t at = r.out.find(done);
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? "" : r.out.substr(at + done.size());
}

// The saved command line: every word followed by one blank.
std::string command_line_of(const std::string &out) {
    const std::string tag = "\tCommand line used: ";
    size_t at = out.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    return out.substr(at, out.find('\n', at) - at) + " ";
}

// The layout of a run of one 64 KB file with 4 KB records: each table has
// the quoted 4 as heading and one line with the quoted 64 and one value.
std::string one_row_layout(const std::vector<std::string> &titles, const std::string &value) {
    std::string re = "Excel output is below:\n";
    for (const std::string &t : titles) re += "\n\"" + t + "\"\n        \"4\"\n\"64\"  " + value + "\n";
    return re;
}

TEST(BinaryReport, WriteAndReadTablesAndTheirFile) {
    if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-xlrd";
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel(
        {"-R", "-b", "f.xls", "-s", "64", "-r", "4", "-i", "0", "-i", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string tables = tables_of(r);
    EXPECT_TRUE(std::regex_match(
        tables, std::regex(one_row_layout({"Writer report", "Re-writer report", "Reader report",
                                           "Re-Reader report"},
                                          " [1-9][0-9]* "))))
        << tables;
    std::string version;
    Sheet sheet = read_sheet(dir.file("f.xls"), version);
    EXPECT_EQ(version, "biff 20 sheets 1");
    std::string cmdline = command_line_of(r.out);
    EXPECT_NE(cmdline.find(" -R -b f.xls -s 64 -r 4 -i 0 -i 1 "), std::string::npos);
    size_t checked = compare(tables, sheet, cmdline);
    EXPECT_EQ(checked, sheet.size());
    EXPECT_EQ(checked, 3u + 4 * 4);  // header labels; title, heading, size, value
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f.xls"});
}

TEST(BinaryReport, FileOptionAlonePrintsTheTablesToo) {
    if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-xlrd";
    testsupport::ScratchDir dir;
    testsupport::RunResult r =
        testsupport::run_tamvel({"-b", "g.xls", "-s", "64", "-r", "4", "-i", "0"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string tables = tables_of(r);
    EXPECT_TRUE(std::regex_match(
        tables,
        std::regex(one_row_layout({"Writer report", "Re-writer report"}, " [1-9][0-9]* "))))
        << tables;
    std::string version;
    Sheet sheet = read_sheet(dir.file("g.xls"), version);
    EXPECT_EQ(compare(tables, sheet, command_line_of(r.out)), sheet.size());
    EXPECT_EQ(sheet.size(), 3u + 2 * 4);
}

TEST(BinaryReport, UncreatableFileEndsTheRunWith255) {
    testsupport::ScratchDir dir;
    testsupport::RunResult r = testsupport::run_tamvel(
        {"-b", "missing/dir/f.xls", "-s", "64", "-r", "4", "-i", "0"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\ntamvel test complete.\nError opening file missing/dir/f.xls\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
