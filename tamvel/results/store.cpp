// The store of single-stream results: one row per pair of file size and
// record length, one column per result, with the times beside each result.
#include "tamvel/results/store.h"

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

// A row beyond the table is never written.
void check_row() {
    if (current_y < 0 || current_y >= MAX_Y) {
        printf("\nMAX_Y too small\n");
        exit(EXIT_MAX_Y);
    }
}

}  // namespace

void store_value(long long value) {
    check_row();
    if (current_x < 0 || current_x >= MAX_X) {
        printf("\nMAX_X too small\n");
        exit(EXIT_MAX_X);
    }
    report_array[current_x][current_y] = value;
    current_x++;
    if (current_x > max_x) max_x = current_x;
    if (current_y > max_y) max_y = current_y;
    if (current_x >= MAX_X) {
        printf("\nMAX_X too small\n");
        exit(EXIT_MAX_X);
    }
}

void store_times(double walltime, double cputime) {
    check_row();
    if (current_x < 0 || current_x >= MAX_X) {
        printf("\nMAX_X too small\n");
        exit(EXIT_MAX_X);
    }
    runtime_cell &cell = runtimes[current_x][current_y];
    cell.walltime = static_cast<float>(walltime);
    cell.cputime = static_cast<float>(cputime);
    cell.cpuutil = static_cast<float>(cpu_util(cputime, walltime));
}
