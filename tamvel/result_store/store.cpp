// The store of single-stream results: one row per pair of file size and
// record length, one column per result, with the times beside each result.
#include "tamvel/result_store/store.h"

#include <cstdio>
#include <cstdlib>

#include "tamvel/measure/clocks.h"

long long report_array[MAX_X][MAX_Y];  // results, [column][row]
runtime_cell runtimes[MAX_X][MAX_Y];   // wall time, CPU time, CPU % per cell
int16_t current_x = 0;                 // column of the next cell
int16_t current_y = 0;                 // row of the next cell
long long max_x = 0;                   // highest column reached plus one
long long max_y = 0;                   // highest row stored

namespace {

void check_column() {
    if (current_x < 0 || current_x >= MAX_X) {
        printf("\nMAX_X too small\n");
        exit(EXIT_MAX_X);
    }
}

// A cell outside the table is never written.
void check_cell() {
    if (current_y < 0 || current_y >= MAX_Y) {
        printf("\nMAX_Y too small\n");
        exit(EXIT_MAX_Y);
    }
    check_column();
}

}  // namespace

void store_value(long long value) {
    check_cell();
    report_array[current_x][current_y] = value;
    current_x++;
    if (current_x > max_x) max_x = current_x;
    if (current_y > max_y) max_y = current_y;
    // A row holds 99 values: the 100th is kept, then the run ends.
    check_column();
}

void store_times(double walltime, double cputime) {
    check_cell();
    runtime_cell &cell = runtimes[current_x][current_y];
    cell.walltime = static_cast<float>(walltime);
    cell.cputime = static_cast<float>(cputime);
    cell.cpuutil = static_cast<float>(cpu_util(cputime, walltime));
}
