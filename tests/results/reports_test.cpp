// The end-of-run tables: exact layout, test selection, CPU tables, and the
// tables of a run cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"
#include "tests/results/report_fixture.h"

namespace {

using results_test::kCpuTables;
using results_test::kTables;
using results_test::lines_of;

class Reports : public results_test::ReportFixture {};

std::vector<long long> results_from(long long first) {
    std::vector<long long> v;
    for (int c = 0; c < 13; c++) v.push_back(first + c);
    return v;
}

// The quoted titles among the printed lines.
std::vector<std::string> titles_in(const std::string &out) {
    std::vector<std::string> t;
    for (const std::string &l : lines_of(out))
        if (l.size() > 2 && l.front() == '"' && l.back() == '"' && l.find("\"  ") == std::string::npos)
            t.push_back(l.substr(1, l.size() - 2));
    return t;
}

TEST_F(Reports, SingleRunPrintsThirteenOneValueTables) {
    // -R -s 64 -r 4
    store_row(64, 4, results_from(1002));
    std::string expected = "Excel output is below:\n";
    for (const auto &[title, column] : kTables)
        expected += "\n\"" + title + "\"\n        \"4\"\n\"64\"   " + std::to_string(1000 + column) + " \n";
    EXPECT_EQ(capture(dump_excel), expected);
}

TEST_F(Reports, SizesDownRecordLengthsAcrossWithPlaceholders) {
    set_record_walk(4, 8);
    store_row(64, 4, results_from(11));
    store_row(64, 8, results_from(21));
    store_placeholder(128, 4);
    store_row(128, 8, results_from(31));
    std::string out = capture([] { dump_report(2); });
    EXPECT_EQ(out,
              "        \"4\"  \"8\"\n"
              "\"64\"   11  21 \n"
              "\"128\"   0  31 \n");
}

TEST_F(Reports, AutomaticRunLayout) {
    // -R -a
    store_auto_run();
    std::string heading = "      ";
    for (long long rec = 4; rec <= 16384; rec *= 2) heading += "  \"" + std::to_string(rec) + "\"";
    std::string out = capture(dump_excel);
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(titles_in(out).size(), kTables.size());
    size_t i = 1;
    for (const auto &[title, column] : kTables) {
        SCOPED_TRACE(title);
        ASSERT_LT(i + 2, lines.size());
        EXPECT_EQ(lines[i], "");
        EXPECT_EQ(lines[i + 1], "\"" + title + "\"");
        EXPECT_EQ(lines[i + 2], heading);
        i += 3;
        for (long long kb = 64; kb <= 524288; kb *= 2) {
            std::string want = "\"" + std::to_string(kb) + "\"  ";
            for (long long rec = 4; rec <= 16384 && rec <= kb; rec *= 2) {
                bool placeholder = kb > 16384 && rec < 64;
                want += " " + std::to_string(placeholder ? 0 : kb + rec + column) + " ";
            }
            ASSERT_LT(i, lines.size());
            EXPECT_EQ(lines[i++], want);
        }
    }
    EXPECT_EQ(i, lines.size());
    // The lines the examples name: 5 values for 64 KB, 13 for 32 MB.
    EXPECT_EQ(lines[4], "\"64\"   70  74  82  98  130 ");
    EXPECT_EQ(lines[4 + 9],
              "\"32768\"   0  0  0  0  32834  32898  33026  33282  33794  34818  "
              "36866  40962  49154 ");
}

TEST_F(Reports, OnlySelectedTestsHaveTables) {
    // -R -a -i 0 -i 1: the other columns hold zeros but get no table.
    store_auto_run();
    include_tflag = 1;
    include_mask = (1 << 0) | (1 << 1);
    EXPECT_EQ(titles_in(capture(dump_excel)),
              (std::vector<std::string>{"Writer report", "Re-writer report", "Reader report", "Re-Reader report"}));
    include_mask = (1 << 3) | (1 << 8);  // test 8 has no table
    cpuutilflag = 1;
    EXPECT_EQ(titles_in(capture(dump_excel)),
              (std::vector<std::string>{"Backward read report",
                                        "Backward read CPU utilization report (Zero values should be ignored)"}));
}

TEST_F(Reports, CpuTablesFollowWithTwoDecimals) {
    // -R -+u
    cpuutilflag = 1;
    store_row(64, 4, results_from(1002), 12.5f);
    runtimes[14][0].cpuutil = 100.0f;
    std::string out = capture(dump_excel);
    std::string cpu_part = out.substr(out.find("\n\"Writer CPU"));
    std::string expected;
    for (const auto &[title, column] : kCpuTables)
        expected += "\n\"" + title + "\"\n        \"4\"\n\"64\"  " + (column == 14 ? " 100.00" : "  12.50") + "\n";
    EXPECT_EQ(cpu_part, expected);
    EXPECT_EQ(titles_in(out).size(), 26u);
}

TEST_F(Reports, SilentPrintsNothing) {
    store_row(64, 4, results_from(1));
    cpuutilflag = 1;
    silent = 1;
    EXPECT_EQ(capture(dump_excel), "");
}

TEST_F(Reports, RunCutShortShowsTheRowsStoredSoFar) {
    set_record_walk(4, 8);
    store_row(64, 4, results_from(11));
    // Interrupted in the second row after the write test.
    store_value(64);
    store_value(8);
    store_value(500);
    store_value(501);
    std::string out = capture(dump_excel);
    EXPECT_NE(out.find("\"Writer report\"\n        \"4\"  \"8\"\n\"64\"   11  500 \n"), std::string::npos);
    EXPECT_NE(out.find("\"Reader report\"\n        \"4\"  \"8\"\n\"64\"   13  0 \n"), std::string::npos);
}

TEST_F(Reports, HeadingIsTheWholeWalkAndTheLiveListIsLeftAlone) {
    // Automatic mode has cut the live list to 64 KB records and up (the
    // cross-over rule), and the run stops there: the abort path may have
    // stopped the driver in the middle of that list, so the tables must
    // neither read nor rebuild it.
    set_record_walk(4, 64);
    store_row(64, 4, results_from(11));
    store_row(64, 64, results_from(21));
    del_record_sizes();
    init_record_sizes(65536, 65536);
    const size_entry *live = rec_size_list;
    ASSERT_NE(live, nullptr);
    cpuutilflag = 1;
    include_tflag = 1;
    include_mask = 1 << 0;
    std::string out = capture(dump_excel);
    const std::string heading = "        \"4\"  \"8\"  \"16\"  \"32\"  \"64\"\n";
    EXPECT_NE(out.find("\"Writer report\"\n" + heading + "\"64\"   11  21 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("(Zero values should be ignored)\"\n" + heading), std::string::npos) << out;
    EXPECT_EQ(rec_size_list, live);
    EXPECT_EQ(live->size, 65536);
    EXPECT_EQ(live->next, nullptr);
}

TEST_F(Reports, RecordLengthsGivenOnTheCommandLineHeadTheTable) {
    // -r 8 -r 4 -r 16: the walk skips a length not larger than the one
    // before it, as the driver's walk does.
    r_count = 3;
    r_range[0] = 8192;
    r_range[1] = 4096;
    r_range[2] = 16384;
    orig_min_rec_size = 8192;
    orig_max_rec_size = 16384;
    store_row(64, 8, results_from(11));
    store_row(64, 16, results_from(21));
    EXPECT_EQ(capture([] { dump_report(2); }), "        \"8\"  \"16\"\n\"64\"   11  21 \n");
    // -r 4 -r 16 -r 8: the last length given is not the largest walked.
    r_range[0] = 4096;
    r_range[1] = 16384;
    r_range[2] = 8192;
    orig_min_rec_size = 4096;
    orig_max_rec_size = 8192;
    EXPECT_EQ(capture([] { dump_report(2); }), "        \"4\"  \"16\"\n\"64\"   11  21 \n");
}

TEST_F(Reports, RunStoppedRightAfterPlaceholderRowsShowsNoEmptyRow) {
    // Automatic mode raises max_y to the row after its placeholder rows
    // before that row's first value is stored.
    set_record_walk(4, 8);
    store_row(64, 4, results_from(11));
    store_row(64, 8, results_from(21));
    store_placeholder(128, 4);
    max_y = current_y;
    const std::string table =
        "\"Writer report\"\n        \"4\"  \"8\"\n"
        "\"64\"   11  21 \n"
        "\"128\"   0 \n\n";
    EXPECT_NE(capture(dump_excel).find(table), std::string::npos);
    // Once the driver has stored the row's file size, the row is shown.
    store_value(128);
    EXPECT_NE(capture(dump_excel).find("\"128\"   0  0 \n"), std::string::npos);
}

TEST_F(Reports, NothingStoredYetPrintsHeadingsOnly) {
    set_record_walk(4, 8);
    std::string out = capture([] { dump_report(2); });
    EXPECT_EQ(out, "        \"4\"  \"8\"\n\n");
}

}  // namespace
