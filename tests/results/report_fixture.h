// A result store filled the way the driver fills it, the report settings of
// a run, and standard output captured while a report prints.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace results_test {

// The titles of the result tables as printed, in order, and their columns.
extern const std::vector<std::pair<std::string, int>> kTables;
extern const std::vector<std::pair<std::string, int>> kCpuTables;

class ReportFixture : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Report settings of a plain run whose record lengths go from min_kb to
    // max_kb, doubling.
    void set_record_walk(long long min_kb, long long max_kb);
    // One row as the driver stores it: file size, record length and the 13
    // result columns; the next row starts afterwards.
    void store_row(long long kb, long long rec_kb, const std::vector<long long> &results, float cpu = 0.0f);
    // A placeholder row of the cross-over rule: size, record length, 20 zeros.
    void store_placeholder(long long kb, long long rec_kb);
    // The store of an automatic run with the defaults (-a): files of 64 KB to
    // 512 MB, records of 4 KB to 16 MB, the larger files from 64 KB records
    // after four placeholder rows. Result of column c: kb + rec_kb + c.
    void store_auto_run();

    // Runs fn with standard output going into a file and returns the text.
    std::string capture(const std::function<void()> &fn);
};

// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace results_test
