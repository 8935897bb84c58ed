// The store of single-stream results: one cell per test and size, read by
// the end-of-run reports.
#pragma once

#include <cstdint>

constexpr int MAX_X = 100;  // columns
constexpr int MAX_Y = 512;  // rows

enum ResultsExit {
    EXIT_MAX_X = 117,
    EXIT_MAX_Y = 118,
};

struct runtime_cell {
    float walltime;
    float cputime;
    float cpuutil;
};

extern long long report_array[MAX_X][MAX_Y];  // [column][row]
extern runtime_cell runtimes[MAX_X][MAX_Y];
extern int16_t current_x, current_y;
extern long long max_x, max_y;

// Writes value into the cell (current_x, current_y) and moves to the next
// column. A 100th value in a row exits with 117, a row past 511 with 118.
void store_value(long long value);
// The times of the cell that the next store_value fills (-+u).
void store_times(double walltime, double cputime);
