// The spreadsheet file of -b read back by an independent reader (Debian's
// python3-xlrd) and compared, cell by cell, with the tables printed by the
// same run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tests/results/report_fixture.h"
#include "tests/results/xls_reader.h"
#include "tests/support/run_program.h"

namespace {

using namespace results_test;

class XlsReadback : public results_test::ReportFixture {
  protected:
    void SetUp() override {
        if (!reader_available()) GTEST_SKIP() << "needs /usr/bin/python3 with xlrd (Debian package python3-xlrd)";
        ReportFixture::SetUp();
    }
};

TEST_F(XlsReadback, EveryCellMatchesThePrintedTables) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("results.xls");
    set_record_walk(4, 64);
    long long v = 1000;
    for (long long kb : {64, 128}) {
        for (long long rec = 4; rec <= 64 && rec <= kb; rec *= 2) {
            std::vector<long long> r;
            for (int c = 0; c < 13; c++) r.push_back(v++ * 37);
            store_row(kb, rec, r, static_cast<float>(v % 100) + 0.25f);
        }
    }
    // A large file: placeholder rows, then only 64 KB records.
    for (long long m = 4; m < 64; m *= 2) store_placeholder(32768, m);
    store_row(32768, 64, std::vector<long long>(13, 123456789), 99.99f);

    bif_flag = 1;
    cpuutilflag = 1;
    snprintf(bif_filename, sizeof bif_filename, "%s", path.c_str());
    snprintf(command_line, sizeof command_line, "tamvel -R -b %s -+u", path.c_str());
    std::string printed = capture(dump_excel);

    std::string version;
    Sheet sheet = read_sheet(path, version);
    EXPECT_EQ(version, "biff 20 sheets 1");
    size_t checked = compare(printed, sheet, command_line);
    EXPECT_EQ(checked, sheet.size()) << "cells in the file that were not printed";
    // 3 header labels; 26 tables of a title, 5 headings and 3 lines.
    EXPECT_EQ(checked, 3u + 26 * (1 + 5 + 3 + 3 * 5));
}

TEST_F(XlsReadback, FileWithoutPrintedTablesStillHoldsThem) {
    // -b alone prints the tables too; with -+s only the file is written.
    testsupport::ScratchDir dir;
    std::string path = dir.file("quiet.xls");
    store_row(64, 4, std::vector<long long>(13, 5));
    std::string printed = capture(dump_excel);  // what a loud run prints
    bif_flag = 1;
    silent = 1;
    snprintf(bif_filename, sizeof bif_filename, "%s", path.c_str());
    EXPECT_EQ(capture(dump_excel), "");
    std::string version;
    Sheet sheet = read_sheet(path, version);
    EXPECT_EQ(compare(printed, sheet, command_line), sheet.size());
}

}  // namespace
