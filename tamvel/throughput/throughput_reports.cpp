// The throughput report: one row per phase of a run, one column per stream
// count, printed and, with -b, written into the spreadsheet file; with -+u
// the CPU utilisation of the same cells follows.
#include <cstdio>
#include <cstdlib>

#include "tamvel/result_store/ledgra/ledgra.h"
#include "tamvel/result_store/store.h"
#include "tamvel/results/reports.h"
#include "tamvel/ground/config.h"
#include "tamvel/throughput/throughput.h"

// Collects throughput figures in a grid and prints them as a table. store_dvalue fills the cell at
// current_x and current_y and steps down one row, while max_x and max_y record how far the grid is
// filled. dump_throughput then writes the headings and has rows print the cells, and
// dump_throughput_cpu uses rows again for the CPU figures. They share the sheet position in
// bif_row and bif_column, so the order of calls is the order on the sheet.
double report_darray[MAX_X][MAXSTREAMS];  // [phase row][stream-count column]
char toutput[20][20];                     // row titles of the current run
int toutputindex;                         // index of the last title written

const char *const throughput_tests[16] = {
    "Initial write",
    "Rewrite",
    "Read",
    "Re-read",
    "Reverse Read",
    "Stride read",
    "Random read",
    "Mixed workload",
    "Random write",
    "Pwrite",
    "Pread",
    "",
    "",
    "",
    "",
    "",
};

namespace {

const char *axis_word() { return use_thread ? "threads" : "processes"; }

// bif_column stays put, so successive headings stack in one column.
void label(const char *text) {
    do_label(bif_fd, text, bif_row, bif_column);
    bif_row++;
}

// Rows 0 to last_row: the title right-aligned in 15 characters, an empty
// cell, then one value per stream-count column.
void rows(long long last_row, bool cpu) {
    // last_row is inclusive; 20 is the number of titles toutput holds.
    for (long long r = 0; r <= last_row && r < 20; r++) {
        if (!silent) printf("\"%15s \"", toutput[r]);
        if (bif_flag) {
            char text[40];
            snprintf(text, sizeof text, "%15s ", toutput[r]);
            do_label(bif_fd, text, bif_row, bif_column);
            // The title takes one cell and the next stays empty: from column 0, the values start
            // at column 2.
            bif_column += 2;
        }
        // max_y is the highest column index used, not a count: with max_y 2, columns 0, 1 and 2
        // are printed.
        for (long long c = 0; c <= max_y && c < MAXSTREAMS; c++) {
            double value = cpu ? runtimes[r][c].cpuutil : report_darray[r][c];
            if (bif_flag) {
                do_float(bif_fd, value, bif_row, bif_column);
                bif_column++;
            }
            if (!silent) printf(" %10.2f ", value);
        }
        if (!silent) printf("\n\n");
        if (bif_flag) {
            bif_column = 0;
            bif_row++;
        }
    }
}

}  // namespace

void store_dvalue(double value) {
    if (current_y >= MAXSTREAMS) {
        printf("\nMAXSTREAMS too small\n");
        exit(EXIT_MAXSTREAMS_SMALL);
    }
    report_darray[current_x][current_y] = value;
    current_x++;
    // max_x is a row count while max_y is an index: a first value stored at row 0, column 2 leaves
    // max_x 1 and max_y 2.
    if (current_x > max_x) max_x = current_x;
    if (current_y > max_y) max_y = current_y;
    // Tested after the step down, so filling row MAX_X - 1 already ends the run, before a later
    // call could write past the array.
    if (max_x >= MAX_X) {
        printf("\nMAX_X too small\n");
        exit(EXIT_MAX_X_SMALL);
    }
}

void dump_throughput() {
    char text[128];
    if (!silent) printf("\n\"Throughput report Y-axis is type of test X-axis is number of %s\"\n", axis_word());
    if (bif_flag) {
        bif_row = 0;
        bif_column = 0;
        bif_fd = create_xls(bif_filename);
        label(command_line);
        snprintf(text, sizeof text, "Throughput report Y-axis is type of test X-axis is number of %s", axis_word());
        label(text);
    }
    if (!silent) {
        printf("\"Record size = %lld Kbytes \"\n", reclen / 1024);
        printf("\"Output is in %s\"\n\n", OPS_flag ? "ops/sec" : "Kbytes/sec");
    }
    if (bif_flag) {
        snprintf(text, sizeof text, "Record size = %lld Kbytes", reclen / 1024);
        label(text);
        snprintf(text, sizeof text, "Output is in %s", OPS_flag ? "ops/sec" : "Kbytes/sec");
        label(text);
    }
    rows(toutputindex, false);
    // Must come before the close, since it goes on writing to the same bif_fd below the last row.
    if (cpuutilflag) dump_throughput_cpu();
    if (bif_flag) close_xls(bif_fd);
}

void dump_throughput_cpu() {
    char text[128];
    printf("\n\"CPU utilization report Y-axis is type of test X-axis is number of %s\"\n", axis_word());
    if (bif_flag) {
        snprintf(text, sizeof text, "CPU utilization report Y-axis is type of test X-axis is number of %s",
                 axis_word());
        label(text);
    }
    if (!silent) {
        printf("\"Record size = %lld Kbytes \"\n", reclen / 1024);
        printf("\"Output is in CPU%%\"\n\n");
    }
    if (bif_flag) {
        snprintf(text, sizeof text, "Record size = %lld Kbytes", reclen / 1024);
        label(text);
        label("Output is in CPU%");
    }
    // As a count, max_x is one more than the last row's index.
    rows(max_x - 1, true);
}
