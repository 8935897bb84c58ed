/*
 * Puts the result store and the option globals into a known state, so that report code can run
 * inside the test process without a real measurement. Rows go in through store_value, as single
 * values at the shared cursor, and the title tables say which column of the store belongs to which
 * report. The reports print to standard output, so their text is caught by redirecting descriptor
 * 1 to a file and is then split into lines for comparison.
 */
#include "tests/results/report_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/run_control/driver.h"
#include "tests/support/run_program.h"

namespace results_test {

// Each title is paired with its column in report_array. Results start at column 2, because
// store_row puts the file size in column 0 and the record size in column 1.
const std::vector<std::pair<std::string, int>> kTables = {
    {"Writer report", 2},       {"Re-writer report", 3},    {"Reader report", 4},        {"Re-Reader report", 5},
    {"Random read report", 6},  {"Random write report", 7}, {"Backward read report", 8}, {"Record rewrite report", 9},
    {"Stride read report", 10}, {"Fwrite report", 11},      {"Re-Fwrite report", 12},    {"Fread report", 13},
    {"Re-Fread report", 14},
};

namespace {
std::vector<std::pair<std::string, int>> cpu_titles() {
    const char *names[] = {"Writer",       "Re-writer",     "Reader",         "Re-Reader",   "Random read",
                           "Random write", "Backward read", "Record rewrite", "Stride read", "Fwrite",
                           "Re-Fwrite",    "Fread",         "Re-Fread"};
    std::vector<std::pair<std::string, int>> t;
    for (int i = 0; i < 13; i++)
        t.push_back({std::string(names[i]) + " CPU utilization report (Zero values should be ignored)", i + 2});
    return t;
}
}  // namespace

const std::vector<std::pair<std::string, int>> kCpuTables = cpu_titles();

// The globals outlive a single test, so each one that matters is set again here; otherwise rows or
// options of an earlier test would show up in the next.
void ReportFixture::SetUp() {
    memset(report_array, 0, sizeof report_array);
    memset(runtimes, 0, sizeof runtimes);
    current_x = current_y = 0;
    max_x = max_y = 0;
    bif_fd = bif_row = bif_column = 0;
    silent = 0;
    include_tflag = 0;
    include_mask = 0;
    bif_flag = 0;
    bif_filename[0] = '\0';
    Rflag = 1;
    cpuutilflag = 0;
    r_count = 0;
    multiplier = 2;
    snprintf(command_line, sizeof command_line, "tamvel -R");
    set_record_walk(4, 4);
}

void ReportFixture::TearDown() { bif_flag = 0; }

// Takes kilobytes and passes on bytes, so 4 becomes 4096. SetUp has already made one walk, hence
// the delete before sizes are set up again.
void ReportFixture::set_record_walk(long long min_kb, long long max_kb) {
    orig_min_rec_size = min_kb * 1024;
    orig_max_rec_size = max_kb * 1024;
    del_record_sizes();
    init_record_sizes(orig_min_rec_size, orig_max_rec_size);
}

void ReportFixture::store_row(long long kb, long long rec_kb, const std::vector<long long> &results, float cpu) {
    current_x = 0;
    store_value(kb);
    store_value(rec_kb);
    for (long long v : results) {
        // This must come before store_value, which moves current_x on to the next column.
        runtimes[current_x][current_y].cpuutil = cpu;
        store_value(v);
    }
    current_x = 0;
    current_y++;
}

void ReportFixture::store_placeholder(long long kb, long long rec_kb) {
    // Twenty zeros reach past column 14, the last one with a report, so every result of the row
    // reads as zero.
    store_row(kb, rec_kb, std::vector<long long>(20, 0));
}

void ReportFixture::store_auto_run() {
    set_record_walk(4, 16384);
    for (long long kb = 64; kb <= 524288; kb *= 2) {
        long long first = 4;
        // Files above 16384 KB get placeholders for records of 4 to 32 KB and real rows from 64 KB
        // on.
        if (kb > 16384) {
            for (long long m = 4; m < 64; m *= 2) store_placeholder(kb, m);
            first = 64;
        }
        for (long long rec = first; rec <= 16384 && rec <= kb; rec *= 2) {
            std::vector<long long> results;
            // Neighbouring columns differ by one, so a report that reads the wrong one is noticed:
            // 64 KB with 4 KB records gives 70 in column 2 and 71 in column 3.
            for (int c = 2; c <= 14; c++) results.push_back(kb + rec + c);
            store_row(kb, rec, results);
        }
    }
}

std::string ReportFixture::capture(const std::function<void()> &fn) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("stdout");
    // Text still buffered from before belongs to the real output. The second flush, after fn, has
    // to happen before descriptor 1 is restored, or the end of the captured text would go to the
    // wrong place.
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return testsupport::read_file(path);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // Keeps a last line that has no newline. A final newline adds no empty entry, while blank
        // lines in between are kept.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace results_test
